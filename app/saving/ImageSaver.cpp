#include "ImageSaver.h"

#include "ApplicationDefaults.h"
#include "FileNaming.h"
#include "NewFileWriter.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <sys/stat.h>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcSaving, "glimmerbox.saving")

QString key(const char* name) {
    return QLatin1String(name);
}

// Another program may take a name between the choice and the move into place; a new
// name is then chosen, a bounded number of times.
constexpr int kNameAttempts = 16;
} // namespace

// A "SaveFolder" at which nothing exists (also a link that points nowhere) is
// dropped, so that the registered folder applies.
void ImageSaver::dropMissingSaveFolder() {
    struct stat info;
    if (::stat(QFile::encodeName(m_defaults.stringForKey(key(kSaveFolderKey))).constData(),
               &info) != 0)
        m_defaults.removeValue(key(kSaveFolderKey));
}

ImageSaver::ImageSaver(UserDefaults& defaults, const QString& temporaryDirectory, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_temporaryDirectory(temporaryDirectory) {}

QString ImageSaver::pathForImageWithIndex(quint64 index, const QString& suffix,
                                          const QString& extension, bool inTemporaryFolder) {
    dropMissingSaveFolder();

    const int format = m_defaults.integerForKey(key(kSaveFormatKey));
    // No security-scoped bookmarks here: "SaveFolder" names the folder.
    const QString folder =
        inTemporaryFolder ? m_temporaryDirectory : m_defaults.stringForKey(key(kSaveFolderKey));
    if (!inTemporaryFolder && !pathIsTaken(folder))
        QDir().mkpath(folder);
    const QString stem = m_defaults.stringForKey(key(kSaveFilenameKey));
    return freeImagePath(format, folder, stem, index, suffix, extension);
}

QString ImageSaver::saveFolder() {
    dropMissingSaveFolder();
    const QString folder = m_defaults.stringForKey(key(kSaveFolderKey));
    if (!pathIsTaken(folder))
        QDir().mkpath(folder);
    return folder;
}

ImageSaver::ShotPlan ImageSaver::planShot() {
    ShotPlan plan;
    plan.number = m_defaults.value(key(kSaveIndexKey)).toULongLong();
    if (!m_doBracketing)
        m_defaults.setValue(key(kSaveIndexKey), plan.number + 1);
    else
        plan.suffix = QStringLiteral("BKT%1").arg(++m_seriesShots, 2, 10, QLatin1Char('0'));
    const int application = m_defaults.integerForKey(key(kImportApplicationNameKey));
    plan.importing = m_importQueue != nullptr && !m_temporaryDirectory.isEmpty() &&
                     m_importQueue->isValidApplication(application) &&
                     m_importQueue->isApplicationInstalled(application);
    plan.mergeOnly = m_doBracketing &&
                     m_defaults.boolForKey(key(kCreateHighDynamicRangeImageKey)) &&
                     m_defaults.boolForKey(key(kDeleteOriginalFilesKey));
    return plan;
}

ImageSaver::Target ImageSaver::writeFile(const ShotPlan& plan, const QByteArray& data,
                                         const QString& extension) {
    const bool inTemporary = (plan.importing || plan.mergeOnly) && !m_temporaryDirectory.isEmpty();
    Target target;
    QString error;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        target.path = pathForImageWithIndex(plan.number, plan.suffix, extension, inTemporary);
        target.finalPath = pathForImageWithIndex(plan.number, plan.suffix, extension, false);
        const NewFileResult result = writeNewFile(target.path, data, &error);
        if (result == NewFileResult::Written) {
            target.written = true;
            return target;
        }
        if (result == NewFileResult::Failed)
            break;
        error = QStringLiteral("every file name tried was taken");
    }
    const QString rescued = writeToUnsavedFolder(plan, data, extension);
    qCCritical(lcSaving).noquote() << "Could not save" << target.path << "-" << error << "-"
                                   << (rescued.isEmpty() ? QStringLiteral("saved nowhere")
                                                         : QStringLiteral("saved as ") + rescued);
    emit saveFailed(target.path, error, rescued, data.size());
    target.rescuedPath = rescued;
    return target;
}

QString ImageSaver::writeToUnsavedFolder(const ShotPlan& plan, const QByteArray& data,
                                         const QString& extension) {
    if (m_unsavedFolder.isEmpty() || !QDir().mkpath(m_unsavedFolder))
        return QString();
    const int format = m_defaults.integerForKey(key(kSaveFormatKey));
    const QString stem = m_defaults.stringForKey(key(kSaveFilenameKey));
    QString error;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString path =
            freeImagePath(format, m_unsavedFolder, stem, plan.number, plan.suffix, extension);
        switch (writeNewFile(path, data, &error)) {
        case NewFileResult::Written:
            return path;
        case NewFileResult::AlreadyExists:
            continue;
        case NewFileResult::Failed:
            return QString();
        }
    }
    return QString();
}

ImageSaver::Import ImageSaver::importOf(const Target& target) const {
    return {target.path,
            target.finalPath,
            m_defaults.integerForKey(key(kImportApplicationNameKey)),
            m_defaults.stringForKey(key(kImportProjectNameKey)),
            m_defaults.boolForKey(key(kImportLaunchApplicationKey)),
            m_defaults.boolForKey(key(kImportCreateProjectKey))};
}

void ImageSaver::queueImport(const Import& import) {
    if (m_importQueue)
        m_importQueue->exportImageAtPath(import.path, import.application, import.project,
                                         import.launch, import.create, import.finalPath);
}

void ImageSaver::setDoBracketing(bool value) {
    if (value && !m_doBracketing)
        m_seriesShots = 0;
    m_doBracketing = value;
}

void ImageSaver::clearFilenames() {
    m_filenames.clear();
    m_seriesFiles.clear();
    m_seriesShots = 0;
}

void ImageSaver::addToSeries(const ShotPlan& plan, const Target& target) {
    SeriesFile file{target.path, target.finalPath, plan.mergeOnly, std::nullopt};
    if (plan.importing && !plan.mergeOnly)
        file.import = importOf(target);
    m_seriesFiles.append(file);
}

// A file that could not be written joins no series; the one rescued in its stead is
// shown all the same.
void ImageSaver::saveImage(const QByteArray& data, const QString& extension) {
    const ShotPlan plan = planShot();
    const Target target = writeFile(plan, data, extension);
    const bool display = m_defaults.boolForKey(key(kDisplayAfterCaptureKey));
    if (!target.written) {
        if (display && !target.rescuedPath.isEmpty())
            emit showFile(target.rescuedPath);
        return;
    }
    if (m_doBracketing) {
        m_filenames.append(target.path);
        addToSeries(plan, target);
    }
    if (display)
        emit showFile(target.path);
    if (plan.importing && !plan.mergeOnly && !m_doBracketing)
        queueImport(importOf(target));
    emit captureSaved(target.path);
}

void ImageSaver::saveRAWAndJPEGImages(const QByteArray& raw, const QByteArray& jpeg) {
    const ShotPlan plan = planShot();
    const Target rawTarget = writeFile(plan, raw, QStringLiteral("nef"));
    const Target jpegTarget = writeFile(plan, jpeg, QStringLiteral("jpg"));
    if (m_doBracketing) {
        if (rawTarget.written)
            m_filenames.append(rawTarget.path);
        for (const Target* target : {&rawTarget, &jpegTarget}) {
            if (target->written)
                addToSeries(plan, *target);
        }
    }
    if (m_defaults.boolForKey(key(kDisplayAfterCaptureKey))) {
        const QString shown = rawTarget.written ? rawTarget.path : rawTarget.rescuedPath;
        if (!shown.isEmpty())
            emit showFile(shown);
    }
    if (plan.importing && !plan.mergeOnly && !m_doBracketing) {
        if (rawTarget.written)
            queueImport(importOf(rawTarget));
        if (jpegTarget.written)
            queueImport(importOf(jpegTarget));
    }
    if (rawTarget.written)
        emit captureSaved(rawTarget.path);
}

void ImageSaver::resetSaveCount() {
    m_defaults.setValue(key(kSaveIndexKey), 0);
}

} // namespace glimmerbox
