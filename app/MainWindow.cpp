/*
 * Builds the main window: a status bar with camera name, status and battery, the background view
 * holding the image viewer and histogram, and a settings bar of pop-ups bound to camera settings.
 * Camera-control signals refresh the status labels and revalidate the menus. The live-view and
 * inspector panels are watched, so that showing or hiding them revalidates the menus too. A file
 * to show goes to the viewer, histogram, title and inspector together; the other slots toggle full
 * screen and the panels or open windows and web pages.
 */
#include "MainWindow.h"

#include "AcknowledgmentsWindow.h"
#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "BackgroundView.h"
#include "GMPopUpButton.h"
#include "HistogramView.h"
#include "ImageViewer.h"
#include "MetadataPanel.h"
#include "LiveViewPanel.h"
#include "LiveViewView.h"
#include "PreferencesWindow.h"
#include "SettingBinding.h"
#include "SettingsBarView.h"
#include "StatusBarView.h"
#include "UserDefaults.h"
#include "WebAddresses.h"

#include "NikonControl.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace glimmerbox {

namespace {

// One pop-up per camera setting of the settings bar: the setting's property stem and
// the caption beside it.
struct SettingPopUp {
    // Serves as the pop-up's object name, as its key in m_popUps and as the setting its binding
    // follows.
    const char* setting;
    const char* caption;
};
constexpr SettingPopUp kSettingPopUps[] = {
    {"shutter", "Shutter"},     {"aperture", "Aperture"}, {"exposureComp", "EV"},
    {"sensitivity", "ISO"},     {"wbmode", "WB"},         {"wbspec", "WB Fine"},
    {"compression", "Quality"}, {"size", "Size"},         {"metering", "Metering"},
};

// White text for the bars; bold is used only for the camera name.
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

// A running countdown or a missing camera control disables capture whatever else holds; otherwise
// the camera must be connected, not busy and not locked.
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
    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 8, 0, 0);
    m_histogramView = new HistogramView(m_view);
    m_histogramView->setFixedSize(300, 120);
    side->addWidget(m_histogramView);
    side->addStretch();
    viewLayout->addLayout(side);

    m_settingsBar = new SettingsBarView(central);
    m_settingsBar->setFixedHeight(m_settingsBar->sizeHint().height());
    layout->addWidget(m_settingsBar);
    setCentralWidget(central);

    // Needs both bars made above, and must run before updateStatus, which writes into the labels
    // it creates.
    buildBars();

    m_liveViewPanel = new LiveViewPanel(this);
    m_inspectorPanel = new MetadataPanel(m_delegate, this);
    m_preferencesWindow = new PreferencesWindow(m_delegate, m_defaults, this);
    m_acknowledgmentsWindow = new AcknowledgmentsWindow(this);
    // Filtered so that showing or hiding either panel revalidates the menus.
    for (QWidget* panel :
         {static_cast<QWidget*>(m_liveViewPanel), static_cast<QWidget*>(m_inspectorPanel)})
        panel->installEventFilter(this);

    buildMenus();
    // Its shortcut also works while the view is a full-screen window of its own.
    m_view->addAction(action(Action::ToggleFullscreen));
    connect(m_view, &BackgroundView::fullScreenModeChanged, this, &MainWindow::validateMenuItems);
    connectCameraSignals();
    updateStatus();
    updateBackgroundColor();
    resize(1100, 760);
    // Last, once the bars, panels, menus and camera connections all exist.
    validateMenuItems();
}

MainWindow::~MainWindow() = default;

LiveViewView* MainWindow::liveViewView() const {
    return m_liveViewPanel->liveViewView();
}

// Keyed by setting stem; an unknown stem gives null.
QComboBox* MainWindow::settingPopUp(const QString& setting) const {
    return m_popUps.value(setting);
}

void MainWindow::buildBars() {
    auto* statusLayout = new QHBoxLayout(m_statusBar);
    statusLayout->setContentsMargins(10, 0, 10, 1);
    m_nameLabel = barLabel(m_statusBar, true);
    m_statusLabel = barLabel(m_statusBar);
    m_batteryLabel = barLabel(m_statusBar);
    statusLayout->addWidget(m_nameLabel);
    statusLayout->addStretch();
    statusLayout->addWidget(m_statusLabel);
    statusLayout->addStretch();
    statusLayout->addWidget(m_batteryLabel);

    auto* settingsLayout = new QHBoxLayout(m_settingsBar);
    settingsLayout->setContentsMargins(10, 1, 10, 0);
    settingsLayout->setSpacing(4);
    for (const SettingPopUp& entry : kSettingPopUps) {
        QLabel* caption = barLabel(m_settingsBar);
        caption->setText(tr(entry.caption));
        QFont small = caption->font();
        // Captions are drawn at 85% of the label's normal point size.
        small.setPointSizeF(small.pointSizeF() * 0.85);
        caption->setFont(small);
        auto* popUp = new GMPopUpButton(m_settingsBar);
        popUp->setObjectName(QLatin1String(entry.setting));
        popUp->setToolTip(tr(entry.caption));
        popUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        popUp->setFocusPolicy(Qt::NoFocus);
        // Ties the pop-up to the control's setting of the same stem.
        new SettingBinding(popUp, m_delegate.control(), QLatin1String(entry.setting));
        m_popUps.insert(QLatin1String(entry.setting), popUp);
        settingsLayout->addWidget(caption);
        settingsLayout->addWidget(popUp);
        settingsLayout->addSpacing(8);
    }
    settingsLayout->addStretch();
}

void MainWindow::connectCameraSignals() {
    NikonControl* control = m_delegate.control();
    // Without camera control nothing is connected; updateStatus then shows the unavailable text
    // once, from the constructor.
    if (!control)
        return;
    // connectedChanged is connected twice, so it refreshes both the labels and the menu
    // validation.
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
        m_statusLabel->clear();
        m_batteryLabel->clear();
        return;
    }
    m_nameLabel->setText(control->name());
    m_statusLabel->setText(control->status());
    m_batteryLabel->setText(control->battery());
}

void MainWindow::showFile(const QString& path) {
    m_imageView->setImageWithPath(path);
    m_histogramView->setImageWithURL(QUrl::fromLocalFile(path));
    // An empty path leaves the plain title; otherwise the file name goes before it.
    setWindowTitle(path.isEmpty()
                       ? QStringLiteral("Glimmerbox")
                       : QStringLiteral("%1 — Glimmerbox").arg(QFileInfo(path).fileName()));
    m_inspectorPanel->setFilePath(path);
}

void MainWindow::updateBackgroundColor() {
    const QColor color = m_defaults.colorForKey(QLatin1String(kViewerBackgroundColorKey));
    m_imageView->setBackgroundColor(color);
    m_liveViewPanel->setBackgroundColor(color);
    // repaint() redraws at once rather than waiting for the event loop.
    m_view->repaint();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) &&
        (watched == m_liveViewPanel || watched == m_inspectorPanel))
        validateMenuItems();
    // The event is never swallowed here; the base class decides.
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
    // Enters full screen on the main window's screen; focus goes to the viewer so that its keys
    // work there.
    m_view->enterFullScreenMode(screen());
    m_imageView->setFocus();
}

// A panel shown for the first time opens beside the main window, on the same screen.
void MainWindow::placeBeside(QWidget* panel, bool right) {
    // The "placed" property makes this happen once per panel, so later shows keep wherever the
    // panel was moved.
    if (panel->property("placed").toBool())
        return;
    panel->setProperty("placed", true);
    panel->adjustSize();
    const QRect frame = frameGeometry();
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
    // 8 pixels beside the frame, to its right or left, aligned with its top edge.
    QPoint at(right ? frame.right() + 8 : frame.left() - panel->width() - 8, frame.top());
    if (screen.isValid()) {
        // std::max keeps the upper bound at or above the lower one when the panel is wider or
        // taller than the screen. Example: screen 0 to 1919, panel 300 wide, frame right edge 1800
        // gives x 1808, clamped to 1619 (1919 − 300).
        at.setX(std::clamp(at.x(), screen.left(),
                           std::max(screen.left(), screen.right() - panel->width())));
        at.setY(std::clamp(at.y(), screen.top(),
                           std::max(screen.top(), screen.bottom() - panel->height())));
    }
    panel->move(at);
}

void MainWindow::toggleLiveView() {
    if (m_liveViewPanel->isVisible()) {
        m_liveViewPanel->hide();
    } else {
        // The live-view panel opens to the right of the window and the inspector to its left.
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
    // The acknowledgments window shows its page itself; nothing else is set up here.
    m_acknowledgmentsWindow->showPage();
}

void MainWindow::showPreferences() {
    m_preferencesWindow->show();
    m_preferencesWindow->raise();
    m_preferencesWindow->activateWindow();
}

void MainWindow::visitWebsite() {
    // Each of the three web pages opens in the system's default handler for its address.
    QDesktopServices::openUrl(QUrl(QLatin1String(kWebsiteAddress)));
}

void MainWindow::donate() {
    QDesktopServices::openUrl(QUrl(QLatin1String(kDonationAddress)));
}

void MainWindow::sendFeedback() {
    QDesktopServices::openUrl(QUrl(QLatin1String(kFeedbackAddress)));
}

} // namespace glimmerbox
