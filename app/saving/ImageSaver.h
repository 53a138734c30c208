#pragma once
// Saves the pictures received from camera control under numbered names: takes the
// image number, picks the folder (the save folder, or the application's temporary
// folder for files that wait for an import or serve only an HDR merge), writes the
// file without ever replacing another, and says which file to show. A picture
// that cannot be written there goes to the rescue folder instead, is shown there,
// and does not join the running series.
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

    // A path at which nothing exists at the moment of the call, in the save folder or
    // in the temporary folder; creates the save folder when it is missing. Drops the
    // user's "SaveFolder" when that folder no longer exists.
    QString pathForImageWithIndex(quint64 index, const QString& suffix, const QString& extension,
                                  bool inTemporaryFolder);

    // One received file; `extension` is "nef", "jpg" or "tiff".
    void saveImage(const QByteArray& data, const QString& extension);
    // Both files of one RAW+JPEG shot: one image number; the RAW file is the one shown.
    void saveRAWAndJPEGImages(const QByteArray& raw, const QByteArray& jpeg);

    // Stores 0 as the next image number.
    void resetSaveCount();

    // A bracketing series runs: its shots share one number and get "BKT%02d" suffixes
    // counted by the shots taken (a shot that could not be saved keeps its number).
    // Starting a series starts the count anew.
    bool doBracketing() const { return m_doBracketing; }
    void setDoBracketing(bool value);
    // The files saved during the running series that the merge takes (of a RAW+JPEG
    // pair, the RAW file).
    const QStringList& filenames() const { return m_filenames; }
    // Every file saved during the running series.
    const QList<SeriesFile>& seriesFiles() const { return m_seriesFiles; }
    // Forgets the series' files and shot count (the caller has taken what it needs).
    void clearFilenames();

    // Queues an import held back for a series.
    void queueImport(const Import& import);

    void setImportQueue(ImportQueue* queue) { m_importQueue = queue; }
    QString temporaryDirectory() const { return m_temporaryDirectory; }

    // The folder that "SaveFolder" names (the registered one when the user's is
    // gone), created when missing.
    QString saveFolder();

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

private:
    struct Target {
        QString path;
        QString finalPath;
        bool written = false;
        QString rescuedPath; // where it went instead when it could not be written
    };
    struct ShotPlan {
        quint64 number = 0;
        QString suffix;
        bool importing = false;
        bool mergeOnly = false;
    };

    void dropMissingSaveFolder();
    ShotPlan planShot();
    Target writeFile(const ShotPlan& plan, const QByteArray& data, const QString& extension);
    QString writeToUnsavedFolder(const ShotPlan& plan, const QByteArray& data,
                                 const QString& extension);
    Import importOf(const Target& target) const;
    // Records a written file of the running series; its import waits for the series.
    void addToSeries(const ShotPlan& plan, const Target& target);

    UserDefaults& m_defaults;
    QString m_temporaryDirectory;
    bool m_doBracketing = false;
    QStringList m_filenames;
    QList<SeriesFile> m_seriesFiles;
    int m_seriesShots = 0;
    ImportQueue* m_importQueue = nullptr;
    QString m_unsavedFolder;
};

} // namespace glimmerbox
