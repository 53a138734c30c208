#pragma once
// The application's temporary folder, where captures wait for an import or an HDR
// merge: this process's own private folder inside the user's
// "org.glimmerbox.Glimmerbox" folder in the temporary location. Made, locked and
// removed by tonalith::ProcessTemporaryFolder; what it holds is rescued into the
// save folder before it goes (CaptureRescue.h).

namespace glimmerbox {

// Names the user's per-user temporary folder.
inline constexpr char kApplicationIdentifier[] = "org.glimmerbox.Glimmerbox";

} // namespace glimmerbox
