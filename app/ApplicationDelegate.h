#pragma once
// The application's controller: owns camera control, the HDR compositor, the remote
// listener and the image saver, receives the pictures camera control delivers, runs
// the capture sequences with their sheets, and runs the start-up and shutdown steps.
//
// Main thread only. The objects of later features (export manager, plug-ins) take
// their places in the constructor's creation order.

#include "CaptureRescue.h"
#include "ExportManager.h"
#include "ExportManagerDelegate.h"
#include "ImageSaver.h"
#include "RemoteListener.h"
#include "SheetReturnCode.h"
#include "UserDefaults.h"

#include "HDRIBracketing.h"
#include "HDRIBracketingDelegate.h"
#include "NikonControl.h"
#include "NikonControlDelegate.h"

#include <QDialog>
#include <QElapsedTimer>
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
class QTimer;
class QMessageBox;

namespace tonalith {
class ProcessTemporaryFolder;
}

namespace glimmerbox {

class BracketingProgressSheet;
class BracketingSheet;
class CompositingProgressSheet;
class IntervalProgressSheet;
class IntervalSheet;
class SelfTimerProgressSheet;
class SelfTimerSheet;
class SelfTimerSound;

class AlertPresenter;
class MainWindow;
class ExportPlugIn;

class ApplicationDelegate : public QObject,
                            public NikonControlDelegate,
                            public ExportManagerDelegate,
                            public tonalith::HDRIBracketingDelegate,
                            public RemoteListenerDelegate {
    Q_OBJECT
    // The file shown in the viewer; empty when none. Signals on every write, also of
    // the path shown: a new picture may have been saved under it.
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
    // A self-timer countdown runs (its timer exists). The capture menu items are
    // disabled while it does. Signals only on a change.
    Q_PROPERTY(bool selfTimer READ selfTimerRunning NOTIFY selfTimerChanged)
    // Seconds left in the countdown. Signals only on a change.
    Q_PROPERTY(uint selfTimerCountdown READ selfTimerCountdown NOTIFY selfTimerCountdownChanged)
    // An HDR merge runs, from the request to the compositor's answer (also after its
    // sheet was stopped while the inputs were still being prepared). No capture
    // sequence starts meanwhile. Signals only on a change.
    Q_PROPERTY(bool compositing READ compositing NOTIFY compositingChanged)
    // The category of the inspector rows shown: "General", "Nikon", "EXIF", "TIFF" or
    // "GPS"; "General" at start. Signals only on a change.
    Q_PROPERTY(QString propertiesFilter READ propertiesFilter WRITE setPropertiesFilter NOTIFY
                   propertiesFilterChanged)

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
    // Imports go through `host` from now on (tests stand in for the desktop): the
    // export manager is made anew (and started when the old one ran).
    void setPhotoApplicationHost(std::unique_ptr<PhotoApplicationHost> host);
    // The export plug-ins in load order, loaded once by the constructor.
    const QList<ExportPlugIn*>& exportPlugIns() const { return m_exportPlugIns; }

    QString filePath() const { return m_filePath; }
    void setFilePath(const QString& path);

    // The main window: the sheets are attached to it and failure alerts are modal to
    // it. Not owned; set it before the first sheet opens.
    void setAlertWindow(QWidget* window) { m_alertWindow = window; }

    tonalith::HDRIBracketing* compositor() const { return m_compositor; }
    RemoteListener* remote() const { return m_remote; }

    bool selfTimerRunning() const { return m_selfTimer != nullptr; }
    uint selfTimerCountdown() const { return m_selfTimerCountdown; }
    bool compositing() const { return m_compositing; }

    // The countdown's sound; replaces the built-in one (tests record the calls).
    void setSelfTimerSound(std::unique_ptr<SelfTimerSound> sound);
    // Null when the built-in sound could not be loaded.
    SelfTimerSound* selfTimerSound() const { return m_selfTimerSound.get(); }
    // The time between countdown ticks, one second unless set (tests shorten it).
    void setSelfTimerInterval(std::chrono::milliseconds interval);

    // The sheets; each is made, attached to the main window, when first opened.
    SelfTimerSheet* selfTimerSheet() const;
    SelfTimerProgressSheet* selfTimerProgressSheet() const;
    BracketingSheet* bracketingSheet() const;
    BracketingProgressSheet* bracketingProgressSheet() const;
    CompositingProgressSheet* compositingProgressSheet() const;
    IntervalSheet* intervalSheet() const;
    IntervalProgressSheet* intervalProgressSheet() const;

    // The end-of-sheet handler: `sheet` has been ordered out with `returnCode`; opens
    // the sheet that follows or shows the merge-failure alert.
    void didEndSheet(QDialog* sheet, int returnCode);
    // One tick of the self-timer countdown.
    void fireSelfTimer();

    QString propertiesFilter() const { return m_propertiesFilter; }
    void setPropertiesFilter(const QString& category);

    // Set-up once the main window exists (which must outlive the delegate's use of
    // it): the empty picture and background colour of the viewer, the live-view
    // bindings, the window placed on its screen; the window becomes the one that
    // alerts and sheets are modal to.
    void awakeFromNib(MainWindow& window);
    MainWindow* window() const;

    // Rescues the captures that ended runs of the program left in their temporary
    // folders into the save folder (the Unsaved folder when that fails) and what killed
    // writes left, removes those folders, says in one alert how many pictures were
    // rescued and where, and opens camera control.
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
    // save folder (the user info), or to a free name beside it when that is taken
    // (movePictureToSaveFolder()).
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
    void controlDidFinishBracketing(NikonControl* control) override;
    void controlDidNotCaptureImageWithOutOfFocus(NikonControl* control, bool outOfFocus) override;
    // Says what became of the shot in a photographer's words; one alert per failure, as
    // the out-of-focus report gives, and none for shots dropped because the program quits.
    void controlDidNotCaptureImageWithReason(NikonControl* control,
                                             NikonControlDelegate::CaptureFailure reason) override;

    bool respondsToDidCompositeFilestoFile() const override { return true; }
    void bracketingDidCompositeFilestoFile(tonalith::HDRIBracketing* bracketing,
                                           const QString& destination,
                                           tonalith::HDRIBracketingOptions options) override;
    bool respondsToDidNotCompositeFilestoFile() const override { return true; }
    void bracketingDidNotCompositeFilestoFile(tonalith::HDRIBracketing* bracketing,
                                              const QString& destination,
                                              tonalith::HDRIBracketingOptions options) override;
    bool respondsToDidCancelComposite() const override { return true; }
    void bracketingDidCancelComposite(tonalith::HDRIBracketing* bracketing) override;

    void remoteKeyPressed(int button, bool pressed, RemoteListener* remote) override;

public slots:
    // The capture menu actions. Each does nothing while an HDR merge runs.
    void capture();
    void selfTimer();
    void bracketing();
    void interval();

    // The sheets' buttons.
    void performSelfTimer();
    void cancelSelfTimer();
    void stopSelfTimer();
    void performBracketing();
    void cancelBracketing();
    void stopBracketing();
    void stopCompositing();
    void performInterval();
    void cancelInterval();
    void stopInterval();

    // The remote is heard only while the program is the active application.
    void applicationDidBecomeActive();
    void applicationWillResignActive();

signals:
    void filePathChanged();
    void selfTimerChanged();
    void selfTimerCountdownChanged();
    void compositingChanged();
    void propertiesFilterChanged();

private:
    // The files of a bracketing series: `inputs` are handed to the compositor,
    // `files` are all that the series wrote.
    struct Series {
        quint64 number = 0;
        QStringList inputs;
        QList<ImageSaver::SeriesFile> files;
        bool deleteOriginals = false; // the merge was asked to delete its inputs
    };

    QMessageBox* showAlert(const QString& title, const QString& message);
    void showLostShotAlert(const QString& title, const QString& message);
    static void setAlertTexts(QMessageBox* alert, const QString& title, const QString& message);
    // Where a picture the camera kept is, and what becomes of it.
    static QString whereLeftOnCamera();
    static QString cameraDisconnectedTitle();
    static QString cameraDisconnectedMessage();
    void cameraConnectionChanged();
    bool alertIsUp() const;

    void makeSheets();
    // The settings of the bracketing and interval sheets: the last ones started,
    // kept in the defaults.
    void loadSequenceSettings();
    void saveIntervalSettings();
    void saveBracketingSettings();
    void openSheet(QDialog* sheet);
    void endSheet(QDialog* sheet, int returnCode);

    void setSelfTimerCountdown(uint value);
    void endSelfTimer();

    void setCompositing(bool compositing);
    void compositingEndedWithoutReport();
    Series takeSeries();
    // The series is over and so is its merge (`merged`: it succeeded): its held-back
    // imports are queued, and its files that waited only for the merge are removed
    // (merged, originals to be deleted) or moved to the save folder.
    void finishSeries(const Series& series, bool merged);
    // A shot of the running bracketing series failed, or the camera went during it:
    // camera control has ended the series. Its sheet closes, its pictures are kept
    // unmerged, the image number moves on, and one alert says what happened.
    void bracketingSeriesFailed(NikonControlDelegate::CaptureFailure reason);
    // The one way a picture leaves the temporary folder for the save folder: to
    // `finalPath` or a free name beside it, else to the Unsaved folder with the save
    // alert. The viewer follows a shown picture. Returns where the picture is now.
    QString movePictureToSaveFolder(const QString& path, const QString& finalPath);
    RescueReport recoverUnfinishedWrites();
    void showRescuedPictures(const RescueReport& rescued);
    static QString unmergedSeriesText(const QList<QStringList>& series);
    void observeFilePath();
    void observeDefaults(const QString& key);
    // `size` is the picture's size in bytes.
    void showSaveFailure(const QString& path, const QString& reason, const QString& rescuedPath,
                         qint64 size);
    static bool isDiskFull(const QString& reason);
    void showSaveFolderMissing(const QString& chosen, const QString& fallback);
    // Adds what it rescued to `rescued` when given.
    bool rescueFolder(const QString& folder, const QHash<QString, QString>& finalPaths,
                      RescueReport* rescued = nullptr);
    void removeImageAtPath(const QString& path);
    // Stops the export manager and removes the imported files that wait for removal.
    void endImports();

    UserDefaults& m_defaults;
    std::unique_ptr<NikonControl> m_control;
    QString m_filePath;
    QString m_propertiesFilter;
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

    tonalith::HDRIBracketing* m_compositor = nullptr; // child
    RemoteListener* m_remote = nullptr;               // child
    bool m_compositing = false;
    Series m_mergingSeries;

    // The last "Unable to capture" alert while it may still be about a camera that
    // was unplugged: shown less than a few seconds ago.
    QPointer<QMessageBox> m_captureAlert;
    // What that alert says instead once the camera turns out to be gone; empty: the
    // plain "Camera disconnected" message.
    QString m_captureAlertIfGone;
    QElapsedTimer m_captureAlertShown;
    // The last alert of a picture saved nowhere, until a camera that kept that picture
    // has said so into it.
    QPointer<QMessageBox> m_savedNowhereAlert;
    QTimer* m_selfTimer = nullptr; // child; null when no countdown runs
    uint m_selfTimerCountdown = 0;
    std::chrono::milliseconds m_selfTimerInterval{1000};
    std::unique_ptr<SelfTimerSound> m_selfTimerSound;

    // Children of the main window once made; deleted with the delegate.
    QPointer<SelfTimerSheet> m_selfTimerSheet;
    QPointer<SelfTimerProgressSheet> m_selfTimerProgressSheet;
    QPointer<BracketingSheet> m_bracketingSheet;
    QPointer<BracketingProgressSheet> m_bracketingProgressSheet;
    QPointer<CompositingProgressSheet> m_compositingProgressSheet;
    QPointer<IntervalSheet> m_intervalSheet;
    QPointer<IntervalProgressSheet> m_intervalProgressSheet;
    QPointer<MainWindow> m_window;
    AlertPresenter* m_alerts = nullptr; // child
};

} // namespace glimmerbox
