#pragma once
// Every user-defaults key of the program and the value registered for it at start.
// "SaveFolderBookmark" is a key but is never registered: it is absent until the user
// picks a save folder.

#include "UserDefaults.h"

#include <QString>
#include <QVariant>

#include <vector>

namespace glimmerbox {

inline constexpr char kSaveFolderKey[] = "SaveFolder";
inline constexpr char kSaveFolderBookmarkKey[] = "SaveFolderBookmark";
// Where the file system that held the user's save folder was mounted when the folder
// was chosen or last written to; empty while not known. A save folder no longer on a
// file system mounted there (its disk was unmounted) counts as missing.
inline constexpr char kSaveFolderMountKey[] = "SaveFolderMount";
inline constexpr char kSaveFilenameKey[] = "SaveFilename";
inline constexpr char kSaveIndexKey[] = "SaveIndex";
inline constexpr char kSaveFormatKey[] = "SaveFormat";
inline constexpr char kHideExtensionKey[] = "HideExtension";
inline constexpr char kImportApplicationNameKey[] = "ImportApplicationName";
inline constexpr char kImportLaunchApplicationKey[] = "ImportLaunchApplication";
inline constexpr char kImportProjectNameKey[] = "ImportProjectName";
inline constexpr char kImportCreateProjectKey[] = "ImportCreateProject";
inline constexpr char kDisplayAfterCaptureKey[] = "DisplayAfterCapture";
inline constexpr char kCreateHighDynamicRangeImageKey[] = "CreateHighDynamicRangeImage";
inline constexpr char kAutomaticallyAlignImagesKey[] = "AutomaticallyAlignImages";
inline constexpr char kDeleteOriginalFilesKey[] = "DeleteOriginalFiles";
inline constexpr char kHighDynamicRangeImageFormatKey[] = "HighDynamicRangeImageFormat";
inline constexpr char kViewerBackgroundColorKey[] = "ViewerBackgroundColor";
inline constexpr char kSelfTimerDelayKey[] = "SelfTimerDelay";
inline constexpr char kSelfTimerShotsKey[] = "SelfTimerShots";
inline constexpr char kEnableLegacySupportKey[] = "EnableLegacySupport";
// Where the main window stood when the program last ended, "x,y,width,height"; empty
// before the first run.
inline constexpr char kMainWindowGeometryKey[] = "MainWindowGeometry";
// The last interval shooting started: its period.
inline constexpr char kIntervalHoursKey[] = "IntervalHours";
inline constexpr char kIntervalMinutesKey[] = "IntervalMinutes";
inline constexpr char kIntervalSecondsKey[] = "IntervalSeconds";
// The last bracketing series started: its two ends as the camera names the shutter
// speeds (empty: around the camera's current speed), its step (shutter speeds
// skipped) and its pause between shots in half seconds.
inline constexpr char kBracketingFromKey[] = "BracketingFrom";
inline constexpr char kBracketingToKey[] = "BracketingTo";
inline constexpr char kBracketingStepKey[] = "BracketingStep";
inline constexpr char kBracketingDelayKey[] = "BracketingDelay";

enum class DefaultType { String, Integer, Bool, Data };

struct RegisteredDefault {
    const char* key;
    DefaultType type;
    QVariant value;
};

// The one table of registered defaults. "SaveFolder" is "~/Pictures/Glimmerbox"
// with the tilde expanded to `homePath`.
std::vector<RegisteredDefault> registeredDefaults(const QString& homePath);

// Registers the table (home folder: QDir::homePath()) with `defaults`. Idempotent.
void registerApplicationDefaults(UserDefaults& defaults);

} // namespace glimmerbox
