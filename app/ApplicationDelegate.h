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

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>

class QMenu;
class QMenuBar;

namespace glimmerbox {

class MainWindow;
class ExportPlugIn;

class ApplicationDelegate : public QObject,
                            public NikonControlDelegate,
                            public ExportManagerDelegate {
    Q_OBJECT
    // The file shown in the viewer; empty when none. Signals only on a change.
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
    // The category of the inspector rows shown: "General", "Nikon", "EXIF", "TIFF" or
    // "GPS"; "General" at start. Signals only on a change.
    Q_PROPERTY(QString propertiesFilter READ propertiesFilter WRITE setPropertiesFilter NOTIFY
                   propertiesFilterChanged)

public:
    // Registers the defaults with `defaults` (which must outlive the delegate), then
    // creates camera control (none when its modules cannot be loaded: the program then
    // runs without it) and the saver.
    explicit ApplicationDelegate(UserDefaults& defaults, QObject* parent = nullptr);
    ~ApplicationDelegate() override;

    // Null when the camera modules could not be loaded.
    NikonControl* control() const { return m_control.get(); }
    QString temporaryDirectory() const { return m_temporaryDirectory; }
    ImageSaver& saver() { return *m_saver; }
    ExportManager* exportManager() const { return m_exportManager.get(); }
    // The export plug-ins in load order, loaded once by the constructor.
    const QList<ExportPlugIn*>& exportPlugIns() const { return m_exportPlugIns; }

    QString filePath() const { return m_filePath; }
    void setFilePath(const QString& path);

    QString propertiesFilter() const { return m_propertiesFilter; }
    void setPropertiesFilter(const QString& category);

    // The window that failure alerts are modal to. Not owned.
    void setAlertWindow(QWidget* window) { m_alertWindow = window; }

    // Set-up once the main window exists (which must outlive the delegate's use of
    // it): the empty picture and background colour of the viewer, the live-view
    // bindings, the window centred on the screen; the window becomes the one that
    // alerts and sheets are modal to.
    void awakeFromNib(MainWindow& window);
    MainWindow* window() const;

    // Re-creates the temporary folder and opens camera control.
    void applicationDidFinishLaunching();
    // Closes camera control and removes the temporary folder.
    void applicationWillTerminate();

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
    void propertiesFilterChanged();

private:
    void showSaveFailure(const QString& path, const QString& reason);
    void observeFilePath();
    void observeDefaults(const QString& key);
    void removeImageAtPath(const QString& path);
    // Stops the export manager and removes the imported files that wait for removal.
    void endImports();

    UserDefaults& m_defaults;
    std::unique_ptr<NikonControl> m_control;
    QString m_filePath;
    QString m_propertiesFilter;
    QString m_temporaryDirectory;
    ImageSaver* m_saver = nullptr; // child
    std::unique_ptr<ExportManager> m_exportManager;
    // Imported files waiting in the temporary folder for their delayed removal.
    QStringList m_importedFiles;
    std::chrono::milliseconds m_importedFileRemovalDelay{60000};
    // Owned by their libraries, which stay loaded until the program ends.
    QList<ExportPlugIn*> m_exportPlugIns;
    QPointer<QWidget> m_alertWindow;
    QPointer<MainWindow> m_window;
};

} // namespace glimmerbox
