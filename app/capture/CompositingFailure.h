#pragma once
// What the alert of a failed HDR merge says: why, in a photographer's words where
// the HDR tool's report shows it, and what to change, followed by the tool's own
// words.

#include <QString>

namespace glimmerbox {

// The alert's message for a merge that failed, given what the tool reported
// (HDRIBracketing::toolMessage(); empty when it said nothing or never ran).
QString compositingFailureMessage(const QString& toolMessage);

} // namespace glimmerbox
