// The main menu of the main window: its menus, actions and shortcuts, and the rules
// that enable the actions and set their titles.

#include "MainWindow.h"

#include "ApplicationDelegate.h"
#include "ImageViewer.h"
#include "MetadataPanel.h"
#include "LiveViewPanel.h"

#include "NikonControl.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace glimmerbox {

// Records the action in both maps: action(Action) finds it by kind, and validateMenuItem finds its
// kind by pointer. An empty shortcut leaves it with no shortcut. Reusing a kind replaces the
// m_actions entry, but the earlier action stays in m_actionKinds and is still validated.
QAction* MainWindow::addAction(QMenu* menu, Action which, const QString& title,
                               const QKeySequence& shortcut) {
    QAction* action = menu->addAction(title);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    m_actions.insert(which, action);
    m_actionKinds.insert(action, which);
    return action;
}

// Adds the six menus in bar order and wires each action to the delegate, the viewer or this
// window. m_imageView must already exist, since the zoom actions and autoresizesChanged connect to
// it here.
void MainWindow::buildMenus() {
    // Five menus stand before "Help", so a "Plug-Ins" menu goes in at index 5.
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(tr("&File"));
    QMenu* edit = bar->addMenu(tr("&Edit"));
    QMenu* camera = bar->addMenu(tr("&Camera"));
    QMenu* viewMenu = bar->addMenu(tr("&View"));
    QMenu* window = bar->addMenu(tr("&Window"));
    QMenu* help = bar->addMenu(tr("&Help"));

    connect(addAction(file, Action::ResetSaveCount, tr("Reset Image Number")), &QAction::triggered,
            &m_delegate, &ApplicationDelegate::resetSaveCount);
    file->addSeparator();
    QAction* quit = addAction(file, Action::Quit, tr("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // QuitRole and PreferencesRole let Qt move these items into the application menu on platforms
    // that have one.
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    QAction* preferences = addAction(edit, Action::Preferences, tr("&Preferences…"),
                                     QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->setMenuRole(QAction::PreferencesRole);
    connect(preferences, &QAction::triggered, this, &MainWindow::showPreferences);

    // The capture actions make no checks of their own when triggered. They rely on
    // validateMenuItem having disabled them, because a disabled QAction does not trigger, not even
    // from its shortcut.
    addAction(camera, Action::Capture, tr("&Capture"), QKeySequence(Qt::CTRL | Qt::Key_K));
    addAction(camera, Action::SelfTimer, tr("&Self-Timer…"), QKeySequence(Qt::CTRL | Qt::Key_T));
    addAction(camera, Action::Bracketing, tr("&Bracketing…"), QKeySequence(Qt::CTRL | Qt::Key_B));
    addAction(camera, Action::Interval, tr("&Interval…"),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    // These connections look the actions up through action(), which works only because addAction
    // stored them above.
    connect(action(Action::Capture), &QAction::triggered, &m_delegate,
            &ApplicationDelegate::capture);
    connect(action(Action::SelfTimer), &QAction::triggered, &m_delegate,
            &ApplicationDelegate::selfTimer);
    connect(action(Action::Bracketing), &QAction::triggered, &m_delegate,
            &ApplicationDelegate::bracketing);
    connect(action(Action::Interval), &QAction::triggered, &m_delegate,
            &ApplicationDelegate::interval);
    // A countdown or a merge holds the capture items off; kept current for the shortcuts.
    connect(&m_delegate, &ApplicationDelegate::selfTimerChanged, this,
            &MainWindow::validateMenuItems);
    connect(&m_delegate, &ApplicationDelegate::compositingChanged, this,
            &MainWindow::validateMenuItems);

    QAction* autoresize = addAction(viewMenu, Action::Autoresizes, tr("Zoom to &Fit"),
                                    QKeySequence(Qt::CTRL | Qt::Key_0));
    // The check mark only mirrors the viewer. Triggering toggles it before autoresizes() runs, and
    // the next validation resets it from m_imageView->autoresizes().
    autoresize->setCheckable(true);
    connect(autoresize, &QAction::triggered, this, &MainWindow::autoresizes);
    connect(addAction(viewMenu, Action::ActualSize, tr("&Actual Size"),
                      QKeySequence(Qt::CTRL | Qt::Key_1)),
            &QAction::triggered, m_imageView, &ImageViewer::zoomImageToActualSize);
    connect(addAction(viewMenu, Action::ZoomIn, tr("Zoom &In"), QKeySequence::ZoomIn),
            &QAction::triggered, m_imageView, &ImageViewer::zoomIn);
    connect(addAction(viewMenu, Action::ZoomOut, tr("Zoom &Out"), QKeySequence::ZoomOut),
            &QAction::triggered, m_imageView, &ImageViewer::zoomOut);
    viewMenu->addSeparator();
    QAction* fullscreen = addAction(viewMenu, Action::ToggleFullscreen, tr("&Full Screen"),
                                    QKeySequence(Qt::Key_F11));
    // Validation overwrites this check from isFullscreen(), not from the toggled state.
    fullscreen->setCheckable(true);
    connect(fullscreen, &QAction::triggered, this, &MainWindow::toggleFullscreen);
    connect(m_imageView, &ImageViewer::autoresizesChanged, this, &MainWindow::validateMenuItems);

    // The Window items are not checkable. validateMenuItem rewrites their titles to Show or Hide
    // from the panels' visibility, so these starting titles last only until the first validation.
    connect(addAction(window, Action::ToggleLiveView, tr("Show Live View"),
                      QKeySequence(Qt::CTRL | Qt::Key_L)),
            &QAction::triggered, this, &MainWindow::toggleLiveView);
    connect(addAction(window, Action::ToggleInspector, tr("Show Inspector"),
                      QKeySequence(Qt::CTRL | Qt::Key_I)),
            &QAction::triggered, this, &MainWindow::toggleInspector);

    connect(addAction(help, Action::Acknowledgments, tr("&Acknowledgments")), &QAction::triggered,
            this, &MainWindow::acknowledgments);
    help->addSeparator();
    connect(addAction(help, Action::VisitWebsite, tr("Glimmerbox &Website")), &QAction::triggered,
            this, &MainWindow::visitWebsite);
    connect(addAction(help, Action::Donate, tr("&Donate…")), &QAction::triggered, this,
            &MainWindow::donate);
    connect(addAction(help, Action::SendFeedback, tr("Send &Feedback…")), &QAction::triggered, this,
            &MainWindow::sendFeedback);

    // Each menu revalidates just before it opens, so titles and check marks are current even when
    // no signal announced a change.
    for (QMenu* menu : {file, edit, camera, viewMenu, window, help})
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::validateMenuItems);
}

// An action that addAction did not make has no kind and is simply enabled. Only the four capture
// kinds can come out disabled; the others only get their check mark or title refreshed. Example: a
// connected camera that is not busy, not locked and has no countdown still leaves Capture disabled
// while compositing is true.
bool MainWindow::validateMenuItem(QAction* item) {
    const auto kind = m_actionKinds.constFind(item);
    bool enabled = true;
    if (kind != m_actionKinds.constEnd()) {
        switch (*kind) {
        case Action::Capture:
        case Action::SelfTimer:
        case Action::Bracketing:
        case Action::Interval: {
            // Without a control, connected, busy and lock stay false, and hasControl false carries
            // the no-camera case into captureCommandsEnabled.
            const NikonControl* control = m_delegate.control();
            CaptureState state;
            state.hasControl = control != nullptr;
            if (control) {
                state.connected = control->connected();
                state.busy = control->busy();
                state.lock = control->lock();
            }
            state.countdownRunning = m_delegate.selfTimerRunning();
            enabled = captureCommandsEnabled(state) && !m_delegate.compositing();
            break;
        }
        case Action::Autoresizes:
            item->setChecked(m_imageView->autoresizes());
            break;
        case Action::ToggleFullscreen:
            item->setChecked(isFullscreen());
            break;
        case Action::ToggleLiveView:
            // Both panels are dereferenced unconditionally, so they must exist before the first
            // validation.
            item->setText(m_liveViewPanel->isVisible() ? tr("Hide Live View")
                                                       : tr("Show Live View"));
            break;
        case Action::ToggleInspector:
            item->setText(m_inspectorPanel->isVisible() ? tr("Hide Inspector")
                                                        : tr("Show Inspector"));
            break;
        default:
            break;
        }
    }
    // Written for every kind, so any action disabled elsewhere is enabled again here unless a
    // capture rule holds it off.
    item->setEnabled(enabled);
    return enabled;
}

void MainWindow::validateMenuItems() {
    // std::as_const keeps the hash from detaching while its keys are copied. The visiting order is
    // the hash's, which does not matter because each validation stands alone.
    for (QAction* item : std::as_const(m_actionKinds).keys())
        validateMenuItem(item);
}

} // namespace glimmerbox
