#pragma once
// What the compositor tells its owner about the end of a run. Every method is
// optional: the compositor asks respondsTo...() before calling the matching
// method and calls nothing a delegate does not answer. All calls arrive on the
// main thread.

#include "HDRIBracketingOptions.h"

#include <QString>

namespace tonalith {

class HDRIBracketing;

class HDRIBracketingDelegate {
public:
    virtual ~HDRIBracketingDelegate() = default;

    // The tool succeeded and its result now lies at `destination`: the path asked
    // for, a free name beside it when that was taken meanwhile ("DSC_0005 2.exr"),
    // or, when it could not be put there, the compositor's fallback folder
    // (resultMoveError() then says why).
    virtual bool respondsToDidCompositeFilestoFile() const { return false; }
    virtual void bracketingDidCompositeFilestoFile(HDRIBracketing* /*bracketing*/,
                                                   const QString& /*destination*/,
                                                   HDRIBracketingOptions /*options*/) {}

    // The tool failed, could not be started, or its result could be put nowhere
    // (neither at or beside destination nor in the fallback folder).
    virtual bool respondsToDidNotCompositeFilestoFile() const { return false; }
    virtual void bracketingDidNotCompositeFilestoFile(HDRIBracketing* /*bracketing*/,
                                                      const QString& /*destination*/,
                                                      HDRIBracketingOptions /*options*/) {}

    // The tool was ended by cancel().
    virtual bool respondsToDidCancelComposite() const { return false; }
    virtual void bracketingDidCancelComposite(HDRIBracketing* /*bracketing*/) {}

protected:
    HDRIBracketingDelegate() = default;
    HDRIBracketingDelegate(const HDRIBracketingDelegate&) = default;
    HDRIBracketingDelegate& operator=(const HDRIBracketingDelegate&) = default;
};

} // namespace tonalith
