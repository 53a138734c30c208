#pragma once
// Saves the pictures received from camera control under numbered names: takes the
// image number (stored before any file is written, so that a killed program never
// gives it out again), picks the folder (the save folder, or the application's
// temporary folder for files that wait for an import or serve only an HDR merge),
// writes the files without ever replacing another, and says which file to show. The
// files of one shot share one name, and a bracketing series stays under one name. A
// picture that cannot be written there goes to the rescue folder instead, is shown
// there, and does not join the running series.
//
// Main thread only.

#include "UserDefaults.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace glimmerbox {

// Where imports into a photo application are queued. Not owned.
class ImportQueue {
public:
    virtual ~ImportQueue() = default;
    virtual bool isValidApplication(int application) const = 0;
    // Whether the application can be found here to import into; a valid application
    // that is not installed means no import. Queues that cannot tell answer true.
    virtual bool isApplicationInstalled(int /*application*/) const { return true; }
    // Queues the import of the file at `path`; `finalPath` is where the file belongs
    // in the save folder should the import fail.
    virtual void exportImageAtPath(const QString& path, int application, const QString& project,
                                   bool launchApplicationIfNotRunning,
                                   bool createProjectIfNotExists, const QString& finalPath) = 0;
};

class ImageSaver : public QObject {
    Q_OBJECT
public:
    // One import request, with the settings read when its file was saved.
    struct Import {
        QString path;
        QString finalPath;
        int application = 0;
        QString project;
        bool launch = false;
        bool create = false;
    };
    // A file written during a bracketing series (RAW and JPEG files of a pair alike).
    struct SeriesFile {
        QString path;      // where it was written
        QString finalPath; // its place in the save folder
        // It waits in the temporary folder only for the merge ("DeleteOriginalFiles").
        bool mergeOnly = false;
        // Its import, held back until the series' merge has ended, so that the merge
        // finds its inputs whatever the import does with them.
        std::optional<Import> import;
    };

    // `defaults` must outlive the saver. Without a temporary folder (none could be
    // made) every file goes straight to the save folder and nothing is imported.
    ImageSaver(UserDefaults& defaults, const QString& temporaryDirectory,
               QObject* parent = nullptr);

    // A path at which nothing exists at the moment of the call, in the save folder
    // (saveFolder()) or in the temporary folder; creates the save folder when it is
    // missing.
    QString pathForImageWithIndex(quint64 index, const QString& suffix, const QString& extension,
                                  bool inTemporaryFolder);

    // One received file; `extension` is "nef", "jpg" or "tiff". True when the file is on
    // disk whole, where it belongs or in the rescue folder; false when it was saved nowhere.
    bool saveImage(const QByteArray& data, const QString& extension);
    // Both files of one RAW+JPEG shot under one name: the JPEG file is written first
    // (a kill during the long RAW write keeps it); the RAW file is the one shown. True
    // only when both files are on disk whole (where they belong or in the rescue folder).
    bool saveRAWAndJPEGImages(const QByteArray& raw, const QByteArray& jpeg);

    // Stores 0 as the next image number.
    void resetSaveCount();

    // A bracketing series runs: its shots share one number and get "BKT%02d" suffixes
    // counted by the shots taken (a shot that could not be saved keeps its number).
    // Starting a series takes its number (the next image number advances at once) and
    // starts the count anew.
    bool doBracketing() const { return m_doBracketing; }
    void setDoBracketing(bool value);
    // The number of the running or last series, until clearFilenames(); none when no
    // series was started since.
    std::optional<quint64> seriesNumber() const { return m_seriesNumber; }
    // Takes the next image number: "SaveIndex" is advanced and written to disk before
    // the number is used.
    quint64 takeImageNumber();
    // The files saved during the running series that the merge takes (of a RAW+JPEG
    // pair, the RAW file).
    const QStringList& filenames() const { return m_filenames; }
    // Every file saved during the running series.
    const QList<SeriesFile>& seriesFiles() const { return m_seriesFiles; }
    // Forgets the series' files, number and shot count (the caller has taken what it
    // needs).
    void clearFilenames();

    // Queues an import held back for a series.
    void queueImport(const Import& import);

    void setImportQueue(ImportQueue* queue) { m_importQueue = queue; }
    QString temporaryDirectory() const { return m_temporaryDirectory; }

    // The folder pictures go to now, created when missing: the one that "SaveFolder"
    // names; while the user's choice is missing (a disk unplugged or unmounted), the
    // registered folder. The user's choice is kept, and used again as soon as it is
    // back.
    QString saveFolder();
    // Where a picture that belongs at `finalPath` (named earlier) goes at this moment:
    // there while its folder is the save folder and present, or another folder that
    // exists (the stand-in for a missing one); otherwise its file name in saveFolder(),
    // the missing save folder being said as for a shot. Never makes the user's folder.
    QString placeInSaveFolder(const QString& finalPath);

    // Where a picture goes when it cannot be written where it belongs, created
    // when first needed. Empty: such a picture is saved nowhere.
    QString unsavedFolder() const { return m_unsavedFolder; }
    void setUnsavedFolder(const QString& folder) { m_unsavedFolder = folder; }

signals:
    // The saved file to show (only when "DisplayAfterCapture" is on), also one saved
    // in the rescue folder. Emitted for every new file, also under a path shown before.
    void showFile(const QString& path);
    // A file of `size` bytes could not be written at `path`; `reason` says why.
    // `rescuedPath` is where its bytes went instead, empty when they could be saved
    // nowhere. Emitted once per file, after one log line.
    void saveFailed(const QString& path, const QString& reason, const QString& rescuedPath,
                    qint64 size);
    // A capture was written at `path` (of a RAW+JPEG pair, the RAW file), after its
    // import was queued. Not emitted when the write failed.
    void captureSaved(const QString& path);
    // The user's save folder `chosen` is missing (or its disk is no longer mounted);
    // pictures go to `fallback` until it is back. Emitted once each time it goes
    // missing, before a picture is named.
    void saveFolderMissing(const QString& chosen, const QString& fallback);
    // The missing save folder `folder` is back and pictures go there again. Emitted
    // before a picture is named there.
    void saveFolderReturned(const QString& folder);

private:
    struct Target {
        QString path;
        QString finalPath;
        bool written = false;
        QString rescuedPath; // where it went instead when it could not be written
        bool onDisk() const { return written || !rescuedPath.isEmpty(); }
    };
    struct ShotPlan {
        quint64 number = 0;
        QString suffix;
        bool importing = false;
        bool mergeOnly = false;
    };
    // One file of a shot: its extension and bytes.
    struct ShotFile {
        QString extension;
        QByteArray data;
    };
    // The one name of a shot's files: the collision counter in the folder written to,
    // in the save folder (the final paths) and, once needed, in the rescue folder.
    struct ShotNames {
        QString folder;
        QString finalFolder;
        QStringList extensions;
        int counter = 0;
        int finalCounter = 0;
        int unsavedCounter = -1;
    };

    // The user's save folder while it exists, else the registered one; says when the
    // user's goes missing and when it is back.
    QString currentSaveFolder();
    ShotPlan planShot();
    ShotNames nameShot(const ShotPlan& plan, const QList<ShotFile>& files);
    // Writes the files in order; the targets are in the same order.
    QList<Target> writeShot(const ShotPlan& plan, const QList<ShotFile>& files);
    QString writeToUnsavedFolder(const ShotPlan& plan, ShotNames& names, const ShotFile& file);
    Import importOf(const Target& target) const;
    // Records a written file of the running series; its import waits for the series.
    void addToSeries(const ShotPlan& plan, const Target& target);

    UserDefaults& m_defaults;
    QString m_temporaryDirectory;
    bool m_doBracketing = false;
    QStringList m_filenames;
    QList<SeriesFile> m_seriesFiles;
    int m_seriesShots = 0;
    std::optional<quint64> m_seriesNumber;
    int m_seriesCounter = -1;    // the series' collision counter, chosen at its first shot
    QString m_missingSaveFolder; // the user's save folder while it is missing
    ImportQueue* m_importQueue = nullptr;
    QString m_unsavedFolder;
};

} // namespace glimmerbox
