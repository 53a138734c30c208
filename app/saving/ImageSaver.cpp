#include "ImageSaver.h"

#include "ApplicationDefaults.h"
#include "FileMove.h"
#include "FileNaming.h"
#include "NewFileWriter.h"
#include "SaveFolderMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sys/stat.h>

#include <utility>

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

ImageSaver::ImageSaver(UserDefaults& defaults, const QString& temporaryDirectory, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_temporaryDirectory(temporaryDirectory) {
    // A folder just chosen is taken as it is now, mounted or not.
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& changed) {
        if (changed == key(kSaveFolderKey))
            m_defaults.setValue(key(kSaveFolderMountKey),
                                mountPointOf(m_defaults.stringForKey(changed)));
    });
}

// A folder at which nothing exists (also a link that points nowhere) is missing, and so
// is one whose file system is no longer mounted where it was when the folder was chosen
// or last written to (an empty mount point, or a folder under the bare mount point).
// The user's own folder is never made here: on a disk that was unplugged that would put
// the pictures on the disk that held its mount point, where nobody looks for them.
// A folder that a file system was mounted on since is the user's new disk: it is taken,
// and its mount is remembered from then on.
QString ImageSaver::currentSaveFolder() {
    const QString folderKey = key(kSaveFolderKey);
    const QString chosen = m_defaults.stringForKey(folderKey);
    const QString registered = m_defaults.registeredValue(folderKey).toString();
    struct stat info;
    const bool userFolder = m_defaults.hasUserValue(folderKey) && chosen != registered;
    const bool exists = ::stat(QFile::encodeName(chosen).constData(), &info) == 0 &&
                        !(userFolder && mountIsGone(chosen, m_defaults.stringForKey(
                                                                key(kSaveFolderMountKey))));
    if (exists && userFolder)
        m_defaults.setValue(key(kSaveFolderMountKey), mountPointOf(chosen));
    if (exists || !userFolder) {
        const QString missing = std::exchange(m_missingSaveFolder, QString());
        if (exists && !missing.isEmpty() && missing == chosen) {
            qCInfo(lcSaving).noquote() << "The save folder" << chosen << "is back";
            emit saveFolderReturned(chosen);
        }
        return chosen;
    }
    if (m_missingSaveFolder != chosen) {
        m_missingSaveFolder = chosen;
        qCWarning(lcSaving).noquote()
            << "The save folder" << chosen << "is missing; saving into" << registered;
        emit saveFolderMissing(chosen, registered);
    }
    return registered;
}

QString ImageSaver::pathForImageWithIndex(quint64 index, const QString& suffix,
                                          const QString& extension, bool inTemporaryFolder) {
    const int format = m_defaults.integerForKey(key(kSaveFormatKey));
    // No security-scoped bookmarks here: "SaveFolder" names the folder.
    // The save folder is looked at also for the temporary folder: its going missing
    // is told as soon as a picture is named.
    QString folder = saveFolder();
    if (inTemporaryFolder)
        folder = m_temporaryDirectory;
    const QString stem = m_defaults.stringForKey(key(kSaveFilenameKey));
    return freeImagePath(format, folder, stem, index, suffix, extension);
}

QString ImageSaver::saveFolder() {
    const QString folder = currentSaveFolder();
    if (!pathIsTaken(folder))
        QDir().mkpath(folder);
    return folder;
}

QString ImageSaver::placeInSaveFolder(const QString& finalPath) {
    const QFileInfo final(finalPath);
    const QString folder = QDir::cleanPath(final.absolutePath());
    const QString current = saveFolder();
    if (folder == QDir::cleanPath(current))
        return finalPath;
    const QString chosen = QDir::cleanPath(m_defaults.stringForKey(key(kSaveFolderKey)));
    if (folder != chosen && pathIsTaken(folder))
        return finalPath;
    return current + QLatin1Char('/') + final.fileName();
}

quint64 ImageSaver::takeImageNumber() {
    const quint64 number = m_defaults.value(key(kSaveIndexKey)).toULongLong();
    m_defaults.setValue(key(kSaveIndexKey), number + 1);
    // On disk before any file of the number is: a program killed while it writes
    // would otherwise give the number out again at its next start.
    m_defaults.synchronize();
    return number;
}

ImageSaver::ShotPlan ImageSaver::planShot() {
    ShotPlan plan;
    if (m_doBracketing) {
        if (!m_seriesNumber)
            m_seriesNumber = takeImageNumber();
        plan.number = *m_seriesNumber;
        plan.suffix = QStringLiteral("BKT%1").arg(++m_seriesShots, 2, 10, QLatin1Char('0'));
    } else {
        plan.number = takeImageNumber();
    }
    const int application = m_defaults.integerForKey(key(kImportApplicationNameKey));
    plan.importing = m_importQueue != nullptr && !m_temporaryDirectory.isEmpty() &&
                     m_importQueue->isValidApplication(application) &&
                     m_importQueue->isApplicationInstalled(application);
    plan.mergeOnly = m_doBracketing &&
                     m_defaults.boolForKey(key(kCreateHighDynamicRangeImageKey)) &&
                     m_defaults.boolForKey(key(kDeleteOriginalFilesKey));
    return plan;
}

// A series keeps the counter its first shot found free for the whole series; a shot
// whose name was taken since (a file put there meanwhile) takes the next name free
// for all its files.
ImageSaver::ShotNames ImageSaver::nameShot(const ShotPlan& plan, const QList<ShotFile>& files) {
    const bool inTemporary = (plan.importing || plan.mergeOnly) && !m_temporaryDirectory.isEmpty();
    ShotNames names;
    names.finalFolder = saveFolder();
    names.folder = inTemporary ? m_temporaryDirectory : names.finalFolder;
    for (const ShotFile& file : files)
        names.extensions.append(file.extension);
    const int format = m_defaults.integerForKey(key(kSaveFormatKey));
    const QString stem = m_defaults.stringForKey(key(kSaveFilenameKey));
    QStringList folders{names.folder};
    if (inTemporary)
        folders.append(names.finalFolder);

    if (m_doBracketing) {
        if (m_seriesCounter < 0)
            m_seriesCounter =
                freeSeriesCounter(format, folders, stem, plan.number, QStringLiteral("BKT"));
        bool taken = false;
        for (const QString& folder : std::as_const(folders)) {
            for (const QString& extension : std::as_const(names.extensions))
                taken =
                    taken || pathIsTaken(formatImagePath(format, folder, stem, plan.number,
                                                         plan.suffix, m_seriesCounter, extension));
        }
        if (!taken) {
            names.counter = names.finalCounter = m_seriesCounter;
            return names;
        }
    }
    names.counter =
        freeImageCounter(format, {names.folder}, stem, plan.number, plan.suffix, names.extensions);
    names.finalCounter = inTemporary ? freeImageCounter(format, {names.finalFolder}, stem,
                                                        plan.number, plan.suffix, names.extensions)
                                     : names.counter;
    return names;
}

QList<ImageSaver::Target> ImageSaver::writeShot(const ShotPlan& plan,
                                                const QList<ShotFile>& files) {
    ShotNames names = nameShot(plan, files);
    const int format = m_defaults.integerForKey(key(kSaveFormatKey));
    const QString stem = m_defaults.stringForKey(key(kSaveFilenameKey));
    const auto pathIn = [&](const QString& folder, int counter, const QString& extension) {
        return formatImagePath(format, folder, stem, plan.number, plan.suffix, counter, extension);
    };

    QList<Target> targets;
    for (const ShotFile& file : files) {
        Target target;
        QString error;
        NewFileResult result = NewFileResult::Failed;
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            target.path = pathIn(names.folder, names.counter, file.extension);
            target.finalPath = pathIn(names.finalFolder, names.finalCounter, file.extension);
            result = writeNewFile(target.path, file.data, &error);
            if (result != NewFileResult::AlreadyExists)
                break;
            error = QStringLiteral("every file name tried was taken");
            // Another program took the name since it was chosen: the shot moves on to
            // a name free for all its files, taking those already written with it.
            const bool inSaveFolder = names.folder == names.finalFolder;
            names.counter = freeImageCounter(format, {names.folder}, stem, plan.number, plan.suffix,
                                             names.extensions);
            if (inSaveFolder)
                names.finalCounter = names.counter;
            for (Target& written : targets) {
                if (!written.written)
                    continue;
                const QString extension = QFileInfo(written.path).suffix();
                const QString moved = pathIn(names.folder, names.counter, extension);
                if (tonalith::moveFileWithoutReplacing(written.path, moved) ==
                    tonalith::MoveResult::Moved) {
                    written.path = moved;
                    if (inSaveFolder)
                        written.finalPath = moved;
                }
            }
        }
        if (result == NewFileResult::Written) {
            target.written = true;
        } else {
            const QString rescued = writeToUnsavedFolder(plan, names, file);
            qCCritical(lcSaving).noquote()
                << "Could not save" << target.path << "-" << error << "-"
                << (rescued.isEmpty() ? QStringLiteral("saved nowhere")
                                      : QStringLiteral("saved as ") + rescued);
            emit saveFailed(target.path, error, rescued, file.data.size());
            target.rescuedPath = rescued;
        }
        targets.append(target);
    }
    return targets;
}

QString ImageSaver::writeToUnsavedFolder(const ShotPlan& plan, ShotNames& names,
                                         const ShotFile& file) {
    if (m_unsavedFolder.isEmpty() || !QDir().mkpath(m_unsavedFolder))
        return QString();
    const int format = m_defaults.integerForKey(key(kSaveFormatKey));
    const QString stem = m_defaults.stringForKey(key(kSaveFilenameKey));
    QString error;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (names.unsavedCounter < 0)
            names.unsavedCounter = freeImageCounter(format, {m_unsavedFolder}, stem, plan.number,
                                                    plan.suffix, names.extensions);
        const QString path = formatImagePath(format, m_unsavedFolder, stem, plan.number,
                                             plan.suffix, names.unsavedCounter, file.extension);
        switch (writeNewFile(path, file.data, &error)) {
        case NewFileResult::Written:
            return path;
        case NewFileResult::AlreadyExists:
            names.unsavedCounter = -1;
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
    if (value && !m_doBracketing) {
        m_seriesShots = 0;
        m_seriesCounter = -1;
        m_seriesNumber = takeImageNumber();
    }
    m_doBracketing = value;
}

void ImageSaver::clearFilenames() {
    m_filenames.clear();
    m_seriesFiles.clear();
    m_seriesShots = 0;
    m_seriesCounter = -1;
    m_seriesNumber.reset();
}

void ImageSaver::addToSeries(const ShotPlan& plan, const Target& target) {
    SeriesFile file{target.path, target.finalPath, plan.mergeOnly, std::nullopt};
    if (plan.importing && !plan.mergeOnly)
        file.import = importOf(target);
    m_seriesFiles.append(file);
}

// A file that could not be written joins no series; the one rescued in its stead is
// shown all the same.
bool ImageSaver::saveImage(const QByteArray& data, const QString& extension) {
    const ShotPlan plan = planShot();
    const Target target = writeShot(plan, {{extension, data}}).constFirst();
    const bool display = m_defaults.boolForKey(key(kDisplayAfterCaptureKey));
    if (!target.written) {
        if (display && !target.rescuedPath.isEmpty())
            emit showFile(target.rescuedPath);
        return target.onDisk();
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
    return true;
}

bool ImageSaver::saveRAWAndJPEGImages(const QByteArray& raw, const QByteArray& jpeg) {
    const ShotPlan plan = planShot();
    const QList<Target> targets =
        writeShot(plan, {{QStringLiteral("jpg"), jpeg}, {QStringLiteral("nef"), raw}});
    const Target& jpegTarget = targets[0];
    const Target& rawTarget = targets[1];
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
    return rawTarget.onDisk() && jpegTarget.onDisk();
}

void ImageSaver::resetSaveCount() {
    m_defaults.setValue(key(kSaveIndexKey), 0);
}

} // namespace glimmerbox
