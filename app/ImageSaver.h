#pragma once
// Saves the pictures received from camera control under numbered names: takes the
// image number, picks the folder (the save folder, or the application's temporary
// folder for files that wait for an import or serve only an HDR merge), writes the
// file without ever replacing another, and says which file to show. A picture
// that cannot be written there goes to the rescue folder instead, and is neither
// shown nor counted in the running series.
//
// Main thread only.

#include "UserDefaults.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

namespace glimmerbox {

// Where imports into a photo application are queued. Not owned.
class ImportQueue {
public:
    virtual ~ImportQueue() = default;
    virtual bool isValidApplication(int application) const = 0;
    // Queues the import of the file at `path`; `finalPath` is where the file belongs
    // in the save folder should the import fail.
    virtual void exportImageAtPath(const QString& path, int application, const QString& project,
                                   bool launchApplicationIfNotRunning,
                                   bool createProjectIfNotExists, const QString& finalPath) = 0;
};

class ImageSaver : public QObject {
    Q_OBJECT
public:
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

    // A bracketing series runs: its shots share one number and get "BKT%02d" suffixes.
    bool doBracketing() const { return m_doBracketing; }
    void setDoBracketing(bool value) { m_doBracketing = value; }
    // The files saved during the running series.
    const QStringList& filenames() const { return m_filenames; }
    void clearFilenames() { m_filenames.clear(); }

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
    // The saved file to show (only when "DisplayAfterCapture" is on).
    void showFile(const QString& path);
    // A file could not be written at `path`; `reason` says why. `rescuedPath` is
    // where its bytes went instead, empty when they could be saved nowhere. Emitted
    // once per file, after one log line.
    void saveFailed(const QString& path, const QString& reason, const QString& rescuedPath);
    // A capture was written at `path` (of a RAW+JPEG pair, the RAW file), after its
    // import was queued. Not emitted when the write failed.
    void captureSaved(const QString& path);

private:
    struct Target {
        QString path;
        QString finalPath;
        bool written = false;
    };
    struct ShotPlan {
        quint64 number = 0;
        QString suffix;
        bool importing = false;
        bool mergeOnly = false;
    };

    ShotPlan planShot();
    Target writeFile(const ShotPlan& plan, const QByteArray& data, const QString& extension);
    QString writeToUnsavedFolder(const ShotPlan& plan, const QByteArray& data,
                                 const QString& extension);
    void queueImport(const Target& target);

    UserDefaults& m_defaults;
    QString m_temporaryDirectory;
    bool m_doBracketing = false;
    QStringList m_filenames;
    ImportQueue* m_importQueue = nullptr;
    QString m_unsavedFolder;
};

} // namespace glimmerbox
