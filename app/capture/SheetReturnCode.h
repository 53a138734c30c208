#pragma once
// The codes that end the application's sheets. The tens digit names the sheet family
// (1 bracketing, 2 interval, 3 HDR merge, 4 self-timer); the end-of-sheet handler opens
// the next sheet, or shows the merge-failure alert, by this code.

namespace glimmerbox {

enum SheetReturnCode : int {
    SheetReturnBracketingCancel = 10,
    SheetReturnBracketingStart = 11,
    SheetReturnBracketingStop = 12,
    SheetReturnBracketingDone = 13,
    SheetReturnBracketingDoneCompositing = 15,
    SheetReturnIntervalCancel = 20,
    SheetReturnIntervalStart = 21,
    SheetReturnIntervalStop = 22,
    SheetReturnCompositingStop = 32,
    SheetReturnCompositingDone = 33,
    SheetReturnCompositingFailed = 34,
    SheetReturnSelfTimerCancel = 40,
    SheetReturnSelfTimerStart = 41,
    SheetReturnSelfTimerStop = 42,
    SheetReturnSelfTimerDone = 43,
};

} // namespace glimmerbox
