#pragma once
// The application's temporary folder, where captures wait for an import or an HDR
// merge: this process's own private folder inside the user's
// "org.glimmerbox.Glimmerbox" folder, in the user's cache folder (where only the
// user makes names; tonalith::userPrivateBases()). Made, locked and removed by
// tonalith::ProcessTemporaryFolder; what it holds is rescued into the save folder
// before it goes (CaptureRescue.h), also by the next start after a kill.

namespace glimmerbox {

// Names the user's per-user temporary folder.
inline constexpr char kApplicationIdentifier[] = "org.glimmerbox.Glimmerbox";

} // namespace glimmerbox
