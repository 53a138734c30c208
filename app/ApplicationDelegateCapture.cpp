// The capture sequences of the application delegate: the capture actions, the sheets
// and their end-of-sheet handler, the self-timer countdown, the capture alerts and the
// remote.

#include "ApplicationDelegate.h"

#include "AlertPlacement.h"
#include "AlertPresenter.h"

#include "ApplicationDefaults.h"
#include "BracketingProgressSheet.h"
#include "BracketingSheet.h"
#include "CameraTexts.h"
#include "CompositingFailure.h"
#include "CompositingProgressSheet.h"
#include "IntervalProgressSheet.h"
#include "IntervalSheet.h"
#include "MainWindow.h"
#include "SelfTimerProgressSheet.h"
#include "SelfTimerSheet.h"
#include "SelfTimerSound.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

namespace glimmerbox {

namespace {
QString key(const char* name) {
    return QLatin1String(name);
}

// What a camera unplugged during a shot means while `intervalSheet` may be up: interval
// shooting waits for the camera and goes on by itself, where "try again" (`otherwise`)
// would send the photographer to start what still runs.
QString cameraGoneMessage(const QDialog* intervalSheet, const QString& otherwise) {
    if (!intervalSheet || !intervalSheet->isVisible())
        return otherwise;
    return ApplicationDelegate::tr(
        "The camera was disconnected while it was taking or sending a picture; that picture "
        "was not received. Interval shooting waits for the camera and goes on by itself once "
        "it is connected by USB and switched on again.");
}
} // namespace

void ApplicationDelegate::capture() {
    // A sheet keeps the main window's Capture out of reach; the same shortcut on an
    // alert in front of the sheet is held to that.
    if (m_compositing || visibleSheet(m_alertWindow))
        return;
    if (m_control)
        m_control->capture();
}

void ApplicationDelegate::selfTimer() {
    if (m_compositing)
        return;
    makeSheets();
    // The audio system starts while the photographer sets the delay, so the first beep
    // sounds with the first tick.
    if (m_selfTimerSound)
        m_selfTimerSound->prepare();
    openSheet(m_selfTimerSheet);
}

void ApplicationDelegate::bracketing() {
    if (m_compositing)
        return;
    makeSheets();
    loadSequenceSettings();
    openSheet(m_bracketingSheet);
}

void ApplicationDelegate::interval() {
    if (m_compositing)
        return;
    makeSheets();
    loadSequenceSettings();
    openSheet(m_intervalSheet);
}

// The sheets open on the last series and interval started, also after a restart; the
// first bracketing series is offered around the camera's current speed. Camera
// control's values are taken from the defaults only while they are still the empty
// ones it starts with (00:00:00, and 30 s to 30 s), so a value chosen in this run stays.
void ApplicationDelegate::loadSequenceSettings() {
    if (!m_control)
        return;
    const auto integer = [this](const char* name) {
        return uint(std::max(0, m_defaults.integerForKey(key(name))));
    };
    if (m_control->intervalHours() == 0 && m_control->intervalMinutes() == 0 &&
        m_control->intervalSeconds() == 0) {
        m_control->setIntervalHours(std::min(integer(kIntervalHoursKey), 23u));
        m_control->setIntervalMinutes(std::min(integer(kIntervalMinutesKey), 59u));
        m_control->setIntervalSeconds(std::min(integer(kIntervalSecondsKey), 59u));
    }
    if (m_control->shutterMin() != 0 || m_control->shutterMax() != 0)
        return;
    const std::optional<BracketingRange> range =
        bracketingRange(m_control->shutterValues(), m_control->shutterSelected(),
                        m_defaults.value(key(kBracketingFromKey)).toString(),
                        m_defaults.value(key(kBracketingToKey)).toString());
    if (!range)
        return;
    m_control->setShutterMin(range->from);
    m_control->setShutterMax(range->to);
    m_control->setShutterStep(integer(kBracketingStepKey));
    m_control->setShutterDelay(integer(kBracketingDelayKey));
}

void ApplicationDelegate::saveIntervalSettings() {
    m_defaults.setValue(key(kIntervalHoursKey), int(m_control->intervalHours()));
    m_defaults.setValue(key(kIntervalMinutesKey), int(m_control->intervalMinutes()));
    m_defaults.setValue(key(kIntervalSecondsKey), int(m_control->intervalSeconds()));
}

void ApplicationDelegate::saveBracketingSettings() {
    const QStringList speeds = m_control->shutterValues();
    m_defaults.setValue(key(kBracketingFromKey), speeds.value(int(m_control->shutterMin())));
    m_defaults.setValue(key(kBracketingToKey), speeds.value(int(m_control->shutterMax())));
    m_defaults.setValue(key(kBracketingStepKey), int(m_control->shutterStep()));
    m_defaults.setValue(key(kBracketingDelayKey), int(m_control->shutterDelay()));
}

void ApplicationDelegate::performSelfTimer() {
    endSheet(m_selfTimerSheet, SheetReturnSelfTimerStart);
    if (m_selfTimer)
        return;
    if (m_selfTimerSound)
        m_selfTimerSound->prepare();
    // The first tick comes at once, from the event loop; the following ones one
    // interval apart (fireSelfTimer() sets the interval after the first).
    m_selfTimer = new QTimer(this);
    m_selfTimer->setInterval(0);
    connect(m_selfTimer, &QTimer::timeout, this, &ApplicationDelegate::fireSelfTimer);
    m_selfTimer->start();
    emit selfTimerChanged();
    setSelfTimerCountdown(uint(std::max(0, m_defaults.integerForKey(key(kSelfTimerDelayKey)))));
}

void ApplicationDelegate::cancelSelfTimer() {
    endSheet(m_selfTimerSheet, SheetReturnSelfTimerCancel);
}

void ApplicationDelegate::stopSelfTimer() {
    endSelfTimer();
    endSheet(m_selfTimerProgressSheet, SheetReturnSelfTimerStop);
    if (m_selfTimerSound) {
        m_selfTimerSound->stop();
        m_selfTimerSound->setLoops(false);
    }
}

void ApplicationDelegate::performBracketing() {
    endSheet(m_bracketingSheet, SheetReturnBracketingStart);
    m_saver->setDoBracketing(true);
    if (m_control) {
        saveBracketingSettings();
        m_control->startBracketing();
    }
}

void ApplicationDelegate::cancelBracketing() {
    endSheet(m_bracketingSheet, SheetReturnBracketingCancel);
}

void ApplicationDelegate::stopBracketing() {
    if (m_control)
        m_control->stopBracketing();
    m_saver->setDoBracketing(false);
    // The series is not merged now: its shots that waited for the merge go to the
    // save folder, and those to be imported are.
    finishSeries(takeSeries(), false);
    endSheet(m_bracketingProgressSheet, SheetReturnBracketingStop);
}

void ApplicationDelegate::stopCompositing() {
    m_compositor->cancel();
    endSheet(m_compositingProgressSheet, SheetReturnCompositingStop);
}

void ApplicationDelegate::performInterval() {
    endSheet(m_intervalSheet, SheetReturnIntervalStart);
    if (m_control) {
        saveIntervalSettings();
        m_control->startInterval();
    }
}

void ApplicationDelegate::cancelInterval() {
    endSheet(m_intervalSheet, SheetReturnIntervalCancel);
}

void ApplicationDelegate::stopInterval() {
    if (m_control)
        m_control->stopInterval();
    endSheet(m_intervalProgressSheet, SheetReturnIntervalStop);
}

void ApplicationDelegate::didEndSheet(QDialog* sheet, int returnCode) {
    if (sheet)
        sheet->hide();
    switch (returnCode) {
    case SheetReturnBracketingStart:
        openSheet(m_bracketingProgressSheet);
        break;
    case SheetReturnBracketingDoneCompositing:
        openSheet(m_compositingProgressSheet);
        break;
    case SheetReturnIntervalStart:
        openSheet(m_intervalProgressSheet);
        break;
    case SheetReturnSelfTimerStart:
        openSheet(m_selfTimerProgressSheet);
        break;
    case SheetReturnCompositingFailed:
        showAlert(tr("HDRI creation failed"),
                  compositingFailureMessage(m_compositor ? m_compositor->toolMessage() : QString()));
        break;
    default:
        break;
    }
}

void ApplicationDelegate::fireSelfTimer() {
    if (!m_selfTimer)
        return;
    if (m_selfTimer->interval() != int(m_selfTimerInterval.count()))
        m_selfTimer->setInterval(int(m_selfTimerInterval.count()));
    // The countdown stands still while an alert is up.
    if (alertIsUp())
        return;

    const uint left = m_selfTimerCountdown;
    if (left != 0) {
        if (m_selfTimerSound) {
            if (left >= 3) {
                m_selfTimerSound->play();
            } else if (left == 2) {
                m_selfTimerSound->setLoops(true);
                m_selfTimerSound->play();
            }
        }
        setSelfTimerCountdown(left - 1);
        return;
    }
    endSelfTimer();
    endSheet(m_selfTimerProgressSheet, SheetReturnSelfTimerDone);
    if (m_selfTimerSound) {
        m_selfTimerSound->stop();
        m_selfTimerSound->setLoops(false);
    }
    if (m_control)
        m_control->captureWithNumberOfShots(
            uint(std::max(0, m_defaults.integerForKey(key(kSelfTimerShotsKey)))));
}

void ApplicationDelegate::setSelfTimerSound(std::unique_ptr<SelfTimerSound> sound) {
    m_selfTimerSound = std::move(sound);
}

void ApplicationDelegate::setSelfTimerInterval(std::chrono::milliseconds interval) {
    m_selfTimerInterval = interval;
}

void ApplicationDelegate::setSelfTimerCountdown(uint value) {
    if (value == m_selfTimerCountdown)
        return;
    m_selfTimerCountdown = value;
    if (m_selfTimerProgressSheet)
        m_selfTimerProgressSheet->setCountdown(value);
    emit selfTimerCountdownChanged();
}

void ApplicationDelegate::endSelfTimer() {
    if (!m_selfTimer)
        return;
    m_selfTimer->stop();
    m_selfTimer->deleteLater();
    m_selfTimer = nullptr;
    emit selfTimerChanged();
}

void ApplicationDelegate::controlDidNotCaptureImageWithOutOfFocus(NikonControl*, bool outOfFocus) {
    if (outOfFocus) {
        showAlert(tr("Out of focus"),
                  tr("The camera was not able to capture an image since it is currently out of "
                     "focus. Reposition the camera or switch off auto focus and then try again."));
        return;
    }
    // A camera unplugged during the shot or its transfer fails it too; the photographer
    // then needs to hear that, not to check settings.
    if (m_control && !m_control->connected()) {
        showLostShotAlert(cameraDisconnectedTitle(),
                          cameraGoneMessage(m_intervalProgressSheet, cameraDisconnectedMessage()));
        return;
    }
    m_captureAlert =
        showAlert(tr("Unable to capture"), tr("The camera was not able to capture an image. "
                                              "Check camera settings and then try again."));
    m_captureAlertIfGone.clear();
    m_captureAlertShown.start();
}

void ApplicationDelegate::controlDidNotCaptureImageWithReason(
    NikonControl* control, NikonControlDelegate::CaptureFailure reason) {
    using Failure = NikonControlDelegate::CaptureFailure;
    if (reason == Failure::NotTaken) {
        // Only at quit: the window is going, the log keeps the count.
        qWarning("A requested shot was not taken because the program quit");
        return;
    }
    const bool endsSeries = reason == Failure::NotReleased || reason == Failure::OutOfFocus ||
                            reason == Failure::CameraGone ||
                            reason == Failure::CameraGoneBetweenShots;
    if (endsSeries && m_saver->doBracketing()) {
        bracketingSeriesFailed(reason);
        return;
    }
    if (reason == Failure::OutOfFocus) {
        controlDidNotCaptureImageWithOutOfFocus(control, true);
        return;
    }
    if (reason == Failure::CameraGoneBetweenShots) {
        showLostShotAlert(cameraDisconnectedTitle(),
                          tr("The camera was disconnected between two shots of a series; the "
                             "pictures already taken were received, the rest of the series was "
                             "not taken. Connect it by USB, switch it on and then try again."));
        return;
    }
    // A camera that went takes its shot, its transfer and the rest of its series with it:
    // one alert says so, however many of these reports the unplugging causes.
    if (reason == Failure::CameraGone || (m_control && !m_control->connected())) {
        showLostShotAlert(cameraDisconnectedTitle(),
                          cameraGoneMessage(m_intervalProgressSheet, cameraDisconnectedMessage()));
        return;
    }
    switch (reason) {
    case Failure::LeftOnCamera:
        if (m_savedNowhereAlert && m_savedNowhereAlert->isVisible()) {
            // The picture that could be saved nowhere: its alert says where it is now.
            QMessageBox* alert = m_savedNowhereAlert;
            AlertPresenter::forgetKind(alert);
            AlertPresenter::setTexts(alert, alert->windowTitle(),
                                     alert->text() + QLatin1Char(' ') +
                                         tr("It is still on the camera, which did not delete "
                                            "it. %1")
                                             .arg(whereLeftOnCamera()),
                                     alert->informativeText());
            m_savedNowhereAlert = nullptr;
            return;
        }
        showLostShotAlert(tr("Picture left on the camera"),
                          tr("The camera took the picture but could not send it. %1")
                              .arg(whereLeftOnCamera()));
        return;
    case Failure::MemoryFull:
        showLostShotAlert(camera::kMemoryFullTitle, camera::kMemoryFullMessage);
        return;
    case Failure::PartnerMissing:
        showLostShotAlert(tr("JPEG file not received"),
                          tr("The camera sent the RAW file of a RAW+JPEG picture but not its "
                             "JPEG file. The RAW file was saved."));
        return;
    default:
        controlDidNotCaptureImageWithOutOfFocus(control, false);
        return;
    }
}

// The alert of a lost shot. A report that follows one still on screen from a moment ago
// belongs to the same fault: a camera's going rewords it, anything else adds nothing.
void ApplicationDelegate::showLostShotAlert(const QString& title, const QString& message) {
    constexpr qint64 kSameFaultMs = 3000;
    if (m_captureAlert && m_captureAlert->isVisible() &&
        !m_captureAlertShown.hasExpired(kSameFaultMs)) {
        if (title == cameraDisconnectedTitle())
            setAlertTexts(m_captureAlert, title,
                          m_captureAlertIfGone.isEmpty() ? message : m_captureAlertIfGone);
        return;
    }
    m_captureAlert = showAlert(title, message);
    m_captureAlertIfGone.clear();
    m_captureAlertShown.start();
}

// The camera reports its going only after the shot it cut off has failed: an "Unable
// to capture" alert of a moment ago then says what really happened. Still one alert.
void ApplicationDelegate::cameraConnectionChanged() {
    constexpr qint64 kSameFaultMs = 3000;
    if (!m_control || m_control->connected() || !m_captureAlert || !m_captureAlert->isVisible() ||
        m_captureAlertShown.hasExpired(kSameFaultMs))
        return;
    setAlertTexts(m_captureAlert, cameraDisconnectedTitle(),
                  m_captureAlertIfGone.isEmpty()
                      ? cameraGoneMessage(m_intervalProgressSheet, cameraDisconnectedMessage())
                      : m_captureAlertIfGone);
}

QString ApplicationDelegate::whereLeftOnCamera() {
    return tr("On the camera's memory card it stays until Glimmerbox takes it, the next time "
              "the camera is connected. A body without a card holds it only in its memory, "
              "where it is lost when the camera is switched off or disconnected.");
}

QString ApplicationDelegate::cameraDisconnectedTitle() {
    return tr("Camera disconnected");
}

QString ApplicationDelegate::cameraDisconnectedMessage() {
    return tr("The camera was disconnected while it was taking or sending a picture. "
              "Connect it by USB, switch it on and then try again.");
}

void ApplicationDelegate::remoteKeyPressed(int button, bool pressed, RemoteListener*) {
    if (button == RemoteListener::kPlayButton && pressed && m_control)
        m_control->capture();
}

void ApplicationDelegate::applicationDidBecomeActive() {
    m_remote->startListening(this);
}

void ApplicationDelegate::applicationWillResignActive() {
    m_remote->stopListening(this);
}

// Failures of one kind (the same title and message) share one alert that counts them.
QMessageBox* ApplicationDelegate::showAlert(const QString& title, const QString& message) {
    return m_alerts->present(m_alertWindow, title + QLatin1Char('\n') + message, title, title,
                             message);
}

// The alert says something else from now on: later failures of its first kind are no
// longer counted into it.
void ApplicationDelegate::setAlertTexts(QMessageBox* alert, const QString& title,
                                        const QString& message) {
    AlertPresenter::forgetKind(alert);
    AlertPresenter::setTexts(alert, title, title, message);
}

bool ApplicationDelegate::alertIsUp() const {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget* window) {
        return window->isVisible() && qobject_cast<QMessageBox*>(window) != nullptr;
    });
}

// The sheets are made once, attached to the main window, and answered through
// `finished`, which QDialog::done() emits before it returns: ending a sheet runs the
// handler at once.
void ApplicationDelegate::makeSheets() {
    if (m_selfTimerSheet)
        return;
    QWidget* window = m_alertWindow;
    auto answer = [this](QDialog* sheet) {
        connect(sheet, &QDialog::finished, this,
                [this, sheet](int returnCode) { didEndSheet(sheet, returnCode); });
    };

    m_selfTimerSheet = new SelfTimerSheet(m_defaults, window);
    connect(m_selfTimerSheet, &SelfTimerSheet::startClicked, this,
            &ApplicationDelegate::performSelfTimer);
    connect(m_selfTimerSheet, &SelfTimerSheet::cancelClicked, this,
            &ApplicationDelegate::cancelSelfTimer);
    answer(m_selfTimerSheet);

    m_selfTimerProgressSheet = new SelfTimerProgressSheet(m_defaults, window);
    connect(m_selfTimerProgressSheet, &SelfTimerProgressSheet::stopClicked, this,
            &ApplicationDelegate::stopSelfTimer);
    answer(m_selfTimerProgressSheet);

    m_bracketingSheet = new BracketingSheet(m_control.get(), window);
    connect(m_bracketingSheet, &BracketingSheet::startClicked, this,
            &ApplicationDelegate::performBracketing);
    connect(m_bracketingSheet, &BracketingSheet::cancelClicked, this,
            &ApplicationDelegate::cancelBracketing);
    answer(m_bracketingSheet);

    m_bracketingProgressSheet = new BracketingProgressSheet(m_control.get(), window);
    connect(m_bracketingProgressSheet, &BracketingProgressSheet::stopClicked, this,
            &ApplicationDelegate::stopBracketing);
    answer(m_bracketingProgressSheet);

    m_compositingProgressSheet = new CompositingProgressSheet(window);
    connect(m_compositingProgressSheet, &CompositingProgressSheet::stopClicked, this,
            &ApplicationDelegate::stopCompositing);
    answer(m_compositingProgressSheet);

    m_intervalSheet = new IntervalSheet(m_control.get(), window);
    connect(m_intervalSheet, &IntervalSheet::startClicked, this,
            &ApplicationDelegate::performInterval);
    connect(m_intervalSheet, &IntervalSheet::cancelClicked, this,
            &ApplicationDelegate::cancelInterval);
    answer(m_intervalSheet);

    m_intervalProgressSheet = new IntervalProgressSheet(m_control.get(), window);
    connect(m_intervalProgressSheet, &IntervalProgressSheet::stopClicked, this,
            &ApplicationDelegate::stopInterval);
    answer(m_intervalProgressSheet);

    // The main window's shortcuts do not reach it while a sheet is up: Quit is offered in
    // the sheets too. Quitting closes every sheet first, which stops its series as Stop
    // does, and delivers the pictures in flight at termination.
    if (m_window) {
        QAction* quit = m_window->action(MainWindow::Action::Quit);
        for (QDialog* sheet : std::initializer_list<QDialog*>{
                 m_selfTimerSheet, m_selfTimerProgressSheet, m_bracketingSheet,
                 m_bracketingProgressSheet, m_compositingProgressSheet, m_intervalSheet,
                 m_intervalProgressSheet})
            sheet->addAction(quit);
    }
}

SelfTimerSheet* ApplicationDelegate::selfTimerSheet() const {
    return m_selfTimerSheet;
}
SelfTimerProgressSheet* ApplicationDelegate::selfTimerProgressSheet() const {
    return m_selfTimerProgressSheet;
}
BracketingSheet* ApplicationDelegate::bracketingSheet() const {
    return m_bracketingSheet;
}
BracketingProgressSheet* ApplicationDelegate::bracketingProgressSheet() const {
    return m_bracketingProgressSheet;
}
CompositingProgressSheet* ApplicationDelegate::compositingProgressSheet() const {
    return m_compositingProgressSheet;
}
IntervalSheet* ApplicationDelegate::intervalSheet() const {
    return m_intervalSheet;
}
IntervalProgressSheet* ApplicationDelegate::intervalProgressSheet() const {
    return m_intervalProgressSheet;
}

void ApplicationDelegate::openSheet(QDialog* sheet) {
    if (!sheet)
        return;
    if (sheet == m_selfTimerProgressSheet)
        m_selfTimerProgressSheet->setCountdown(m_selfTimerCountdown);
    sheet->open();
}

// A sheet that is not up is not ended again: its handler ran when it was.
void ApplicationDelegate::endSheet(QDialog* sheet, int returnCode) {
    if (sheet && sheet->isVisible())
        sheet->done(returnCode);
}

} // namespace glimmerbox
