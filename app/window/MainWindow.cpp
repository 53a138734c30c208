#include "MainWindow.h"

#include "AcknowledgmentsWindow.h"
#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "BackgroundView.h"
#include "BarFlowLayout.h"
#include "BarGeometry.h"
#include "GMPopUpButton.h"
#include "HistogramView.h"
#include "ImageViewer.h"
#include "LiveViewPanel.h"
#include "LiveViewView.h"
#include "MetadataPanel.h"
#include "PreferencesWindow.h"
#include "SettingBinding.h"
#include "SettingsBarView.h"
#include "StatusBarView.h"
#include "UserDefaults.h"
#include "WebAddresses.h"
#include "WindowGeometry.h"

#include "NikonControl.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace glimmerbox {

namespace {

constexpr QSize kDefaultSize(1100, 760);
constexpr std::chrono::seconds kStatusMessageTime(8);
// Room for the window manager's frame around the window, before the window is shown
// and its real frame is known: a title bar and thin borders.
constexpr QMargins kFrameAllowance(4, 32, 4, 4);

// One pop-up per camera setting of the settings bar: the setting's property stem and
// the caption beside it.
struct SettingPopUp {
    const char* setting;
    const char* caption;
};
constexpr SettingPopUp kSettingPopUps[] = {
    {"shutter", "Shutter"},     {"aperture", "Aperture"}, {"exposureComp", "EV"},
    {"sensitivity", "ISO"},     {"wbmode", "WB"},         {"wbspec", "WB Fine"},
    {"compression", "Quality"}, {"size", "Size"},         {"metering", "Metering"},
};

QLabel* barLabel(QWidget* parent, bool bold = false) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

} // namespace

bool captureCommandsEnabled(const CaptureState& state) {
    if (state.countdownRunning || !state.hasControl)
        return false;
    return state.connected && !state.busy && !state.lock;
}

MainWindow::MainWindow(ApplicationDelegate& delegate, UserDefaults& defaults, QWidget* parent)
    : QMainWindow(parent), m_delegate(delegate), m_defaults(defaults) {
    setWindowTitle(QStringLiteral("Glimmerbox"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_statusBar = new StatusBarView(central);
    m_statusBar->setFixedHeight(m_statusBar->sizeHint().height());
    layout->addWidget(m_statusBar);

    m_view = new BackgroundView(m_defaults, central);
    layout->addWidget(m_view, 1);

    auto* viewLayout = new QHBoxLayout(m_view);
    viewLayout->setContentsMargins(0, 0, 8, 8);
    viewLayout->setSpacing(8);
    m_imageView = new ImageViewer(m_view);
    viewLayout->addWidget(m_imageView, 1);
    // The title names the file whose picture (or read failure) is on screen: a merged
    // picture takes a second or two to decode, and the title waits for it.
    connect(m_imageView, &ImageViewer::displayChanged, this, &MainWindow::updateTitle);
    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 8, 0, 0);
    m_histogramView = new HistogramView(m_view);
    m_histogramView->setFixedSize(300, 120);
    side->addWidget(m_histogramView);
    side->addStretch();
    viewLayout->addLayout(side);

    m_settingsBar = new SettingsBarView(central);
    m_settingsBar->setFixedHeight(kBarHeight);
    layout->addWidget(m_settingsBar);
    setCentralWidget(central);

    buildBars();

    m_placeholder = new QLabel(m_imageView);
    m_placeholder->setObjectName(QStringLiteral("noCamera"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    m_placeholder->setTextFormat(Qt::RichText);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setText(
        tr("<p style='font-size:large'><b>No camera connected</b></p>"
           "<p>Connect the camera to this computer by USB and switch it on.</p>"
           "<p>To try Glimmerbox without a camera, start it with a simulated one, chosen "
           "by the environment variable <tt>GLIMMERBOX_SIM_CAMERA</tt>, for example "
           "<tt>GLIMMERBOX_SIM_CAMERA=\"model=D90\"</tt>.</p>"));
    auto* viewerLayout = new QVBoxLayout(m_imageView);
    viewerLayout->setContentsMargins(24, 24, 24, 24);
    viewerLayout->addWidget(m_placeholder, 0, Qt::AlignCenter);
    m_placeholder->setMaximumWidth(520);
    m_statusMessageTimer.setSingleShot(true);
    connect(&m_statusMessageTimer, &QTimer::timeout, this,
            [this] { showStatusMessage(QString()); });

    m_liveViewPanel = new LiveViewPanel(this);
    m_inspectorPanel = new MetadataPanel(m_delegate, this);
    m_preferencesWindow = new PreferencesWindow(m_delegate, m_defaults, this);
    m_acknowledgmentsWindow = new AcknowledgmentsWindow(this);
    for (QWidget* panel :
         {static_cast<QWidget*>(m_liveViewPanel), static_cast<QWidget*>(m_inspectorPanel)})
        panel->installEventFilter(this);

    buildMenus();
    // Every shortcut also works while the view is a full-screen window of its own.
    for (QAction* item : std::as_const(m_actionKinds).keys())
        m_view->addAction(item);
    connect(m_view, &BackgroundView::fullScreenModeChanged, this, &MainWindow::validateMenuItems);
    connectCameraSignals();
    updateStatus();
    updateBackgroundColor();
    resize(kDefaultSize);
    validateMenuItems();
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::saveGeometryForNextRun);
}

MainWindow::~MainWindow() = default;

LiveViewView* MainWindow::liveViewView() const {
    return m_liveViewPanel->liveViewView();
}

QComboBox* MainWindow::settingPopUp(const QString& setting) const {
    return m_popUps.value(setting);
}

void MainWindow::buildBars() {
    auto* statusLayout = new QHBoxLayout(m_statusBar);
    statusLayout->setContentsMargins(10, 0, 10, 1);
    m_nameLabel = barLabel(m_statusBar, true);
    m_statusLabel = barLabel(m_statusBar);
    m_batteryLabel = barLabel(m_statusBar);
    // The status line takes the room between name and battery and never widens the
    // window: a long one is cut at its ends rather than pushing the window off screen.
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_statusLabel->setObjectName(QStringLiteral("status"));
    statusLayout->addWidget(m_nameLabel);
    statusLayout->addWidget(m_statusLabel, 1);
    statusLayout->addWidget(m_batteryLabel);

    // Each caption stays with its pop-up; a window too narrow for one row of them
    // wraps the bar into more rows rather than cutting a value short.
    auto* settingsLayout = new BarFlowLayout(m_settingsBar);
    settingsLayout->setContentsMargins(10, 0, 10, 0);
    for (const SettingPopUp& entry : kSettingPopUps) {
        auto* pair = new QWidget(m_settingsBar);
        auto* pairLayout = new QHBoxLayout(pair);
        pairLayout->setContentsMargins(0, 0, 0, 0);
        pairLayout->setSpacing(4);
        QLabel* caption = barLabel(pair);
        caption->setText(tr(entry.caption));
        QFont small = caption->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        caption->setFont(small);
        auto* popUp = new GMPopUpButton(pair);
        popUp->setObjectName(QLatin1String(entry.setting));
        popUp->setToolTip(tr(entry.caption));
        popUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        popUp->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        popUp->setFocusPolicy(Qt::NoFocus);
        auto* binding =
            new SettingBinding(popUp, m_delegate.control(), QLatin1String(entry.setting));
        connect(binding, &SettingBinding::refused, this,
                [this, caption = tr(entry.caption)](const QString& chosen, const QString& kept) {
                    settingRefused(caption, chosen, kept);
                });
        m_popUps.insert(QLatin1String(entry.setting), popUp);
        pairLayout->addWidget(caption);
        pairLayout->addWidget(popUp);
        settingsLayout->addWidget(pair);
    }
    m_settingsBar->installEventFilter(this);
}

void MainWindow::connectCameraSignals() {
    NikonControl* control = m_delegate.control();
    if (!control)
        return;
    connect(control, &NikonControl::connectedChanged, this, &MainWindow::cameraConnectionChanged);
    for (auto signal : {&NikonControl::nameChanged, &NikonControl::statusChanged,
                        &NikonControl::batteryChanged, &NikonControl::connectedChanged})
        connect(control, signal, this, &MainWindow::updateStatus);
    for (auto signal :
         {&NikonControl::connectedChanged, &NikonControl::busyChanged, &NikonControl::lockChanged})
        connect(control, signal, this, &MainWindow::validateMenuItems);
}

void MainWindow::updateStatus() {
    const NikonControl* control = m_delegate.control();
    if (!control) {
        m_nameLabel->setText(tr("Camera control is not available."));
        m_statusLabel->setText(m_statusMessage);
        m_batteryLabel->clear();
        return;
    }
    m_nameLabel->setText(control->name());
    m_statusLabel->setText(m_statusMessage.isEmpty() ? control->status() : m_statusMessage);
    m_batteryLabel->setText(control->battery());
    updatePlaceholder();
}

void MainWindow::showStatusMessage(const QString& message, std::chrono::milliseconds timeout) {
    m_statusMessage = message;
    if (timeout.count() > 0)
        m_statusMessageTimer.start(timeout);
    else
        m_statusMessageTimer.stop();
    updateStatus();
}

// A camera that goes is said so in the status bar until a camera comes; the first
// screen's guidance then shows again.
void MainWindow::cameraConnectionChanged() {
    const NikonControl* control = m_delegate.control();
    if (!control)
        return;
    if (control->connected()) {
        m_cameraWasConnected = true;
        if (m_statusMessage == disconnectedMessage())
            showStatusMessage(QString());
        return;
    }
    if (m_cameraWasConnected)
        showStatusMessage(disconnectedMessage());
}

QString MainWindow::disconnectedMessage() {
    return tr("Camera disconnected");
}

void MainWindow::settingRefused(const QString& caption, const QString& chosen,
                                const QString& kept) {
    const NikonControl* control = m_delegate.control();
    if (!control || !control->connected())
        return; // the status bar already says the camera is gone
    const QString why = control->busy() || control->lock()
                            ? tr("The camera is busy: %1 stays %2, not %3.")
                            : tr("The camera refused %1 %3; it stays %2.");
    showStatusMessage(why.arg(caption, kept, chosen), kStatusMessageTime);
}

// The viewer tells a photographer without a camera how to attach one, until a
// camera is there or a picture is shown.
void MainWindow::updatePlaceholder() {
    const NikonControl* control = m_delegate.control();
    const bool show = control && !control->connected() && m_imageView->path().isEmpty();
    m_placeholder->setVisible(show);
}

void MainWindow::showFile(const QString& path) {
    m_imageView->setImageWithPath(path);
    m_histogramView->setImageWithURL(QUrl::fromLocalFile(path));
    if (path.isEmpty())
        updateTitle();
    m_inspectorPanel->setFilePath(path);
    updatePlaceholder();
}

void MainWindow::updateTitle() {
    const QString path = m_imageView->path();
    setWindowTitle(path.isEmpty()
                       ? QStringLiteral("Glimmerbox")
                       : QStringLiteral("%1 — Glimmerbox").arg(QFileInfo(path).fileName()));
}

void MainWindow::updateBackgroundColor() {
    const QColor color = m_defaults.colorForKey(QLatin1String(kViewerBackgroundColorKey));
    m_imageView->setBackgroundColor(color);
    m_liveViewPanel->setBackgroundColor(color);
    // Readable on dark and light backgrounds alike.
    QPalette palette = m_placeholder->palette();
    palette.setColor(QPalette::WindowText, color.isValid() && color.lightnessF() > 0.5
                                               ? QColor(40, 40, 40)
                                               : QColor(220, 220, 220));
    m_placeholder->setPalette(palette);
    m_view->repaint();
}

void MainWindow::placeOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect stored =
        geometryFromText(m_defaults.value(QLatin1String(kMainWindowGeometryKey)).toString());
    const QRect wanted = stored.isValid() ? stored : placeless(kDefaultSize);
    // A place on another screen that is no longer there comes back onto this one.
    const QScreen* target = screen;
    if (stored.isValid())
        if (const QScreen* at = QGuiApplication::screenAt(stored.center()); at)
            target = at;
    // Placed by its frame's corner, as window managers place a window that asks for a
    // place, so the title bar cannot end up above the screen.
    const QRect place =
        fitWindowGeometry(wanted, target->availableGeometry(), kFrameAllowance, minimumSizeHint());
    resize(place.size());
    move(place.topLeft());
}

void MainWindow::saveGeometryForNextRun() {
    if (!isVisible())
        return;
    if (isMaximized() || isFullScreen())
        return; // the last place of a normal window stays
    m_defaults.setValue(QLatin1String(kMainWindowGeometryKey), geometryText(QRect(pos(), size())));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveGeometryForNextRun();
    QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == m_settingsBar && (type == QEvent::Resize || type == QEvent::LayoutRequest)) {
        // As many bars as the pop-ups need rows at this width.
        const int height = m_settingsBar->layout()->heightForWidth(m_settingsBar->width());
        if (height > 0 && height != m_settingsBar->height())
            m_settingsBar->setFixedHeight(height);
    }
    if ((type == QEvent::Show || type == QEvent::Hide) &&
        (watched == m_liveViewPanel || watched == m_inspectorPanel))
        validateMenuItems();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::autoresizes() {
    m_imageView->setAutoresizes(true);
    validateMenuItems();
}

bool MainWindow::isFullscreen() const {
    return m_view->isInFullScreenMode();
}

// The background view with the viewer and the histogram takes the whole screen; Esc
// or F11 brings it back.
void MainWindow::toggleFullscreen() {
    if (m_view->isInFullScreenMode()) {
        m_view->exitFullScreenMode();
        return;
    }
    m_view->enterFullScreenMode(screen());
    m_imageView->setFocus();
}

// A panel shown for the first time opens beside the main window where the screen has
// room, else over the viewer, never over the menu or the bars.
void MainWindow::placeBeside(QWidget* panel, bool right) {
    if (panel->property("placed").toBool())
        return;
    panel->setProperty("placed", true);
    panel->adjustSize();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect viewerArea(m_view->mapToGlobal(QPoint(0, 0)), m_view->size());
    const QRect place =
        panelGeometry(panel->size(), frameGeometry(), viewerArea, screen->availableGeometry(),
                      kFrameAllowance, right, panel->minimumSizeHint());
    panel->resize(place.size());
    panel->move(place.topLeft());
}

void MainWindow::toggleLiveView() {
    if (m_liveViewPanel->isVisible()) {
        m_liveViewPanel->hide();
    } else {
        placeBeside(m_liveViewPanel, true);
        m_liveViewPanel->show();
        m_liveViewPanel->raise();
        m_liveViewPanel->activateWindow();
    }
}

void MainWindow::toggleInspector() {
    if (m_inspectorPanel->isVisible()) {
        m_inspectorPanel->hide();
    } else {
        placeBeside(m_inspectorPanel, false);
        m_inspectorPanel->show();
        m_inspectorPanel->raise();
        m_inspectorPanel->activateWindow();
    }
}

void MainWindow::acknowledgments() {
    m_acknowledgmentsWindow->showPage();
}

void MainWindow::showPreferences() {
    if (!m_preferencesWindow->property("placed").toBool()) {
        m_preferencesWindow->setProperty("placed", true);
        m_preferencesWindow->placeOnScreen();
    }
    m_preferencesWindow->show();
    m_preferencesWindow->raise();
    m_preferencesWindow->activateWindow();
}

void MainWindow::visitWebsite() {
    QDesktopServices::openUrl(QUrl(QLatin1String(kWebsiteAddress)));
}

void MainWindow::donate() {
    QDesktopServices::openUrl(QUrl(QLatin1String(kDonationAddress)));
}

void MainWindow::sendFeedback() {
    QDesktopServices::openUrl(QUrl(QLatin1String(kFeedbackAddress)));
}

} // namespace glimmerbox
