#pragma once
// The main window: the camera's status bar on top, the viewer with the histogram in
// the middle, the settings bar of pop-ups below; the main menu with its actions and
// their enabling; the live-view and inspector panels, the preferences and the
// acknowledgments windows it owns.
//
// Main thread only.

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class NikonControl;

namespace glimmerbox {

class AcknowledgmentsWindow;
class BackgroundView;
class HistogramView;
class LiveViewView;
class ApplicationDelegate;
class ImageViewer;
class MetadataPanel;
class LiveViewPanel;
class PreferencesWindow;
class UserDefaults;

// What the capture commands depend on.
struct CaptureState {
    bool hasControl = false;
    bool connected = false;
    bool busy = false;
    bool lock = false;
    bool countdownRunning = false;
};

// The capture, self-timer, bracketing and interval commands are available only with a
// connected camera that is neither busy nor locked, and never during a countdown.
bool captureCommandsEnabled(const CaptureState& state);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The actions of the main menu that the enabling rules tell apart.
    enum class Action {
        Capture,
        SelfTimer,
        Bracketing,
        Interval,
        Autoresizes,
        ZoomIn,
        ZoomOut,
        ActualSize,
        ToggleFullscreen,
        ToggleLiveView,
        ToggleInspector,
        Preferences,
        ResetSaveCount,
        Acknowledgments,
        VisitWebsite,
        Donate,
        SendFeedback,
        Quit,
    };

    // `delegate` and `defaults` must outlive the window.
    MainWindow(ApplicationDelegate& delegate, UserDefaults& defaults, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Outlets.
    BackgroundView* view() const { return m_view; }
    ImageViewer* imageView() const { return m_imageView; }
    HistogramView* histogramView() const { return m_histogramView; }
    LiveViewView* liveViewView() const;
    LiveViewPanel* liveViewPanel() const { return m_liveViewPanel; }
    MetadataPanel* inspectorPanel() const { return m_inspectorPanel; }
    PreferencesWindow* preferencesWindow() const { return m_preferencesWindow; }
    AcknowledgmentsWindow* acknowledgmentsWindow() const { return m_acknowledgmentsWindow; }
    QComboBox* settingPopUp(const QString& setting) const;

    QAction* action(Action which) const { return m_actions.value(which); }
    // Sets the enabled state, check mark and title of `action` by the enabling rules
    // and returns whether it is enabled.
    bool validateMenuItem(QAction* action);
    // Validates every action (their shortcuts work without the menu being shown).
    void validateMenuItems();

    // Actions.
    void autoresizes();
    void toggleFullscreen();
    bool isFullscreen() const;
    void toggleLiveView();
    void toggleInspector();
    void acknowledgments();
    void showPreferences();
    void visitWebsite();
    void donate();
    void sendFeedback();

    // The shown file changed: the viewer and the histogram take it together.
    void showFile(const QString& path);
    // The viewer, live-view and background colours follow "ViewerBackgroundColor".
    void updateBackgroundColor();

    // A message in the status bar in place of the camera's status line, for `timeout`
    // or (zero) until replaced; an empty message gives the status line back.
    void showStatusMessage(const QString& message,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    QString statusMessage() const { return m_statusMessage; }
    // The first screen's words in the viewer: no camera, and how to attach one.
    QLabel* placeholder() const { return m_placeholder; }

    // Opens where the window stood when the program last ended, or centred at its
    // own size, in either case made to fit the available area of its screen.
    void placeOnScreen();
    // Keeps the window's place for the next run ("MainWindowGeometry").
    void saveGeometryForNextRun();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildBars();
    void buildMenus();
    QAction* addAction(QMenu* menu, Action which, const QString& title,
                       const QKeySequence& shortcut = {});
    void connectCameraSignals();
    void updateStatus();
    void updatePlaceholder();
    // Names the file the viewer shows.
    void updateTitle();
    void cameraConnectionChanged();
    static QString disconnectedMessage();
    // A setting chosen in the bar came back: says so, and what it stays at.
    void settingRefused(const QString& caption, const QString& chosen, const QString& kept);
    void placeBeside(QWidget* panel, bool right);

    ApplicationDelegate& m_delegate;
    UserDefaults& m_defaults;
    BackgroundView* m_view = nullptr;
    ImageViewer* m_imageView = nullptr;
    HistogramView* m_histogramView = nullptr;
    QWidget* m_statusBar = nullptr;
    QWidget* m_settingsBar = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_batteryLabel = nullptr;
    QLabel* m_placeholder = nullptr;
    QString m_statusMessage;
    QTimer m_statusMessageTimer;
    bool m_cameraWasConnected = false;
    QHash<QString, QComboBox*> m_popUps;
    QHash<Action, QAction*> m_actions;
    QHash<QAction*, Action> m_actionKinds;
    LiveViewPanel* m_liveViewPanel = nullptr;
    MetadataPanel* m_inspectorPanel = nullptr;
    PreferencesWindow* m_preferencesWindow = nullptr;
    AcknowledgmentsWindow* m_acknowledgmentsWindow = nullptr;
};

} // namespace glimmerbox
