#pragma once
// The application's controller: owns camera control and the image saver, receives
// the pictures camera control delivers, and runs the start-up and shutdown steps.
//
// Main thread only. The objects of later features (compositor, remote listener,
// export manager, plug-ins) take their places in the constructor's creation order.

#include "ExportManager.h"
#include "ExportManagerDelegate.h"
#include "ImageSaver.h"
#include "UserDefaults.h"

#include "NikonControl.h"
#include "NikonControlDelegate.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>

class QMenu;
class QMenuBar;
class QMessageBox;

namespace tonalith {
class ProcessTemporaryFolder;
}

namespace glimmerbox {

class ExportPlugIn;

class ApplicationDelegate : public QObject,
                            public NikonControlDelegate,
                            public ExportManagerDelegate {
    Q_OBJECT
    // The file shown in the viewer; empty when none. Signals only on a change.
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)

public:
    // Registers the defaults with `defaults` (which must outlive the delegate), then
    // creates camera control (none when its modules cannot be loaded: the program then
    // runs without it), this process's private temporary folder and the saver.
    explicit ApplicationDelegate(UserDefaults& defaults, QObject* parent = nullptr);
    // Rescues and removes the temporary folder when termination has not.
    ~ApplicationDelegate() override;

    // Null when the camera modules could not be loaded.
    NikonControl* control() const { return m_control.get(); }
    // This process's own private folder (no separator at the end), fixed for the
    // delegate's life; empty when none could be made. Removed at termination.
    QString temporaryDirectory() const { return m_temporaryDirectory; }
    // Where a picture goes that cannot be saved where it belongs:
    // "<user data folder>/Glimmerbox/Unsaved".
    static QString defaultUnsavedFolder();
    ImageSaver& saver() { return *m_saver; }
    ExportManager* exportManager() const { return m_exportManager.get(); }
    // The export plug-ins in load order, loaded once by the constructor.
    const QList<ExportPlugIn*>& exportPlugIns() const { return m_exportPlugIns; }

    QString filePath() const { return m_filePath; }
    void setFilePath(const QString& path);

    // The window that failure alerts are modal to. Not owned.
    void setAlertWindow(QWidget* window) { m_alertWindow = window; }

    // Rescues the captures that ended runs of the program left in their temporary
    // folders into the save folder, removes those folders, and opens camera control.
    void applicationDidFinishLaunching();
    // Closes camera control, rescues the captures still waiting in the temporary
    // folder and removes it. Runs once; later calls do nothing.
    void applicationWillTerminate();

    // Moves every capture waiting in the temporary folder to the save folder: to the
    // final path that `finalPaths` gives for it (keyed by its path in the folder),
    // else to its own name there; never replacing a file. Returns true when the
    // folder holds no capture any more.
    bool rescueTemporaryCaptures(const QHash<QString, QString>& finalPaths = {});

    void resetSaveCount();

    // Once the main window's menu bar is built: adds the "Plug-Ins" menu at index 5
    // when a plug-in supplies a menu item. Returns the menu, or null when none.
    QMenu* buildPlugInsMenu(QMenuBar& menuBar);

    // How long an imported file stays in the temporary folder before it is removed
    // (60 s; tests shorten it).
    void setImportedFileRemovalDelay(std::chrono::milliseconds delay) {
        m_importedFileRemovalDelay = delay;
    }

    // Results of the imports. A file the photo application imported is removed after
    // the delay above; one it did not import is moved at once to its final path in the
    // save folder (the user info), or to a free name beside it when that is taken.
    bool respondsToDidExportImage() const override { return true; }
    void exportManagerDidExportImageAtPath(ExportManager* manager, const QString& path,
                                           int application, const QString& project,
                                           const QVariant& userInfo) override;
    bool respondsToDidNotExportImage() const override { return true; }
    void exportManagerDidNotExportImageAtPath(ExportManager* manager, const QString& path,
                                              int application, const QString& project,
                                              const QVariant& userInfo) override;

    bool answers(Method method) const override;
    void controlDidCaptureRAWImageWithData(NikonControl* control, const QByteArray& data) override;
    void controlDidCaptureJPEGImageWithData(NikonControl* control, const QByteArray& data) override;
    void controlDidCaptureTIFFImageWithData(NikonControl* control, const QByteArray& data) override;
    void controlDidCaptureRAWImageWithDataAndJPEGImageWithData(NikonControl* control,
                                                               const QByteArray& raw,
                                                               const QByteArray& jpeg) override;

signals:
    void filePathChanged();

private:
    void showSaveFailure(const QString& path, const QString& reason, const QString& rescuedPath);
    bool rescueFolder(const QString& folder, const QHash<QString, QString>& finalPaths);
    void removeImageAtPath(const QString& path);
    // Stops the export manager and removes the imported files that wait for removal.
    void endImports();

    UserDefaults& m_defaults;
    std::unique_ptr<NikonControl> m_control;
    QString m_filePath;
    std::unique_ptr<tonalith::ProcessTemporaryFolder> m_temporaryFolder;
    QString m_temporaryDirectory;
    bool m_terminated = false;
    ImageSaver* m_saver = nullptr; // child
    std::unique_ptr<ExportManager> m_exportManager;
    // Imported files waiting in the temporary folder for their delayed removal.
    QStringList m_importedFiles;
    std::chrono::milliseconds m_importedFileRemovalDelay{60000};
    // Owned by their libraries, which stay loaded until the program ends.
    QList<ExportPlugIn*> m_exportPlugIns;
    QPointer<QWidget> m_alertWindow;
    // The save-failure alert while it is up; later failures are added to it.
    QPointer<QMessageBox> m_saveFailureAlert;
    QStringList m_furtherSaveFailures;
};

} // namespace glimmerbox
