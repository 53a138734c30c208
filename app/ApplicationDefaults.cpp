/*
 * Builds the table of every setting's key, value type and default, and registerApplicationDefaults
 * hands it to UserDefaults as one map. The save folder is the only default that depends on the
 * home path. registerApplicationDefaults passes the user's home, and a test can pass any other
 * path.
 */
#include "ApplicationDefaults.h"

#include <QColor>
#include <QDir>

namespace glimmerbox {

std::vector<RegisteredDefault> registeredDefaults(const QString& homePath) {
    using T = DefaultType;
    // Entries reach UserDefaults through a map keyed by name, so their order here does not matter.
    // The viewer colour is stored as the data produced by UserDefaults::archivedColor, not as a
    // QColor value.
    return {
        {kSaveFolderKey, T::String, QDir(homePath).filePath(QStringLiteral("Pictures/Glimmerbox"))},
        {kSaveFolderMountKey, T::String, QString()},
        {kSaveFilenameKey, T::String, QStringLiteral("DSC")},
        {kSaveIndexKey, T::Integer, 0},
        {kSaveFormatKey, T::Integer, 42},
        {kHideExtensionKey, T::Bool, false},
        {kImportApplicationNameKey, T::Integer, 0},
        {kImportLaunchApplicationKey, T::Bool, true},
        {kImportProjectNameKey, T::String, QStringLiteral("Glimmerbox")},
        {kImportCreateProjectKey, T::Bool, true},
        {kDisplayAfterCaptureKey, T::Bool, true},
        {kCreateHighDynamicRangeImageKey, T::Bool, false},
        {kAutomaticallyAlignImagesKey, T::Bool, true},
        {kDeleteOriginalFilesKey, T::Bool, false},
        {kHighDynamicRangeImageFormatKey, T::Integer, 0},
        // Calibrated white 0.1, opaque.
        {kViewerBackgroundColorKey, T::Data,
         UserDefaults::archivedColor(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f))},
        {kSelfTimerDelayKey, T::Integer, 10},
        {kSelfTimerShotsKey, T::Integer, 1},
        {kEnableLegacySupportKey, T::Bool, false},
        {kMainWindowGeometryKey, T::String, QString()},
        {kIntervalHoursKey, T::Integer, 0},
        {kIntervalMinutesKey, T::Integer, 0},
        {kIntervalSecondsKey, T::Integer, 10},
        {kBracketingFromKey, T::String, QString()},
        {kBracketingToKey, T::String, QString()},
        {kBracketingStepKey, T::Integer, 2},
        {kBracketingDelayKey, T::Integer, 0},
    };
}

void registerApplicationDefaults(UserDefaults& defaults) {
    // QVariantMap::insert replaces an existing key, so if a key were listed twice the later entry
    // would win.
    QVariantMap values;
    for (const RegisteredDefault& entry : registeredDefaults(QDir::homePath()))
        values.insert(QLatin1String(entry.key), entry.value);
    defaults.registerDefaults(values);
}

} // namespace glimmerbox
