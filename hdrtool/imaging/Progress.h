#pragma once
// Progress reporting of long steps: a label of at most 24 characters and a
// percentage. A return of 0 asks the caller to cancel.

namespace lumenforge {

using ProgressFunction = int (*)(const char* label, int percent);

}  // namespace lumenforge
