// The main window as a photographer uses it with the simulated camera: live view ended
// with its panel, every shortcut in full screen, the capture sequences' sheets, and
// faults said in words: a camera that goes, a setting the camera refuses, the first
// screen without a camera.
#include "MainWindow.h"

#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "D90ProgramTest.h"
#include "BackgroundView.h"
#include "BracketingSheet.h"
#include "ImageViewer.h"
#include "IntervalProgressSheet.h"
#include "IntervalSheet.h"
#include "LiveViewGeometry.h"
#include "LiveViewPanel.h"
#include "LiveViewView.h"
#include "ViewGeometry.h"
#include "WindowTestSupport.h"

#include "MaidInterface.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace glimmerbox;
using namespace glimmerbox::testing;
using Action = MainWindow::Action;

namespace {

void acknowledgeAlerts() {
    for (QMessageBox* box : visibleAlerts())
        box->done(QMessageBox::Ok);
}

int savedPictureCount(const QString& folder) {
    return int(QDir(folder).entryList(QDir::Files).size());
}

// The program with a D90 on the simulated "Type0003 Module", which has live view.
class MainWindowShootingTest : public D90ProgramTest {
protected:
    QString saveFolder() const { return root.filePath(QStringLiteral("Pictures")); }

    // A run of the program: a new delegate and window over the same defaults.
    void start(bool waitForCamera = true,
               const QString& module = QStringLiteral("Type0003 Module")) {
        delegate = std::make_unique<ApplicationDelegate>(defaults);
        defaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder()}});
        launch(waitForCamera, module);
    }
    void stop() {
        acknowledgeAlerts();
        if (delegate)
            delegate->applicationWillTerminate();
        window.reset();
        delegate.reset();
        control = nullptr;
    }
    void TearDown() override { stop(); }
};

// Hiding the panel left live view on: the capture commands stayed locked and nothing
// on screen said why.
TEST_F(MainWindowShootingTest, HidingTheLiveViewPanelEndsLiveView) {
    start();
    const struct {
        const char* name;
        std::function<void(MainWindow&)> hide;
    } cases[] = {
        {"Window menu", [](MainWindow& w) { w.action(Action::ToggleLiveView)->trigger(); }},
        {"closed", [](MainWindow& w) { w.liveViewPanel()->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->action(Action::ToggleLiveView)->trigger();
        ASSERT_TRUE(window->liveViewPanel()->isVisible());
        control->enableLiveView();
        ASSERT_TRUE(waitUntil([&] { return control->inLiveView(); }));
        EXPECT_FALSE(window->action(Action::Capture)->isEnabled());

        c.hide(*window);
        EXPECT_FALSE(window->liveViewPanel()->isVisible());
        ASSERT_TRUE(waitUntil([&] { return !control->inLiveView(); }));
        EXPECT_FALSE(control->lock());
        EXPECT_TRUE(window->action(Action::Capture)->isEnabled());
    }
}

// With live view on, hiding its panel during interval shooting dropped the series' lock:
// Capture became enabled in the middle of the series. Each keeps its own hold.
TEST_F(MainWindowShootingTest, HidingTheLiveViewPanelKeepsIntervalShootingLocked) {
    start();
    window->action(Action::ToggleLiveView)->trigger();
    ASSERT_TRUE(window->liveViewPanel()->isVisible());
    control->enableLiveView();
    ASSERT_TRUE(waitUntil([&] { return control->inLiveView(); }));
    control->setIntervalHours(1);
    control->startInterval();

    window->action(Action::ToggleLiveView)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !control->inLiveView(); }));
    EXPECT_TRUE(control->lock());
    window->validateMenuItems();
    EXPECT_FALSE(window->action(Action::Capture)->isEnabled()) << "the series still runs";

    // The other way round: the end of the series keeps live view's lock.
    window->action(Action::ToggleLiveView)->trigger();
    control->enableLiveView();
    ASSERT_TRUE(waitUntil([&] { return control->inLiveView(); }));
    control->stopInterval();
    EXPECT_TRUE(control->lock()) << "live view still runs";
    control->disableLiveView();
    EXPECT_FALSE(control->lock());
    window->validateMenuItems();
    EXPECT_TRUE(window->action(Action::Capture)->isEnabled());
}

// In full screen the view is a window of its own, which held only the full-screen
// shortcut: Ctrl+K and the others did nothing.
TEST_F(MainWindowShootingTest, EveryShortcutWorksInFullScreen) {
    start();
    window->action(Action::ToggleFullscreen)->trigger();
    ASSERT_TRUE(window->isFullscreen());
    QWidget* fullScreen = window->view()->window();
    ASSERT_NE(fullScreen, window.get());
    fullScreen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fullScreen, kEventWaitMs));

    const struct {
        Action action;
        QKeySequence keys;
    } shortcuts[] = {
        {Action::Capture, QKeySequence(Qt::CTRL | Qt::Key_K)},
        {Action::ToggleInspector, QKeySequence(Qt::CTRL | Qt::Key_I)},
        {Action::ActualSize, QKeySequence(Qt::CTRL | Qt::Key_1)},
        {Action::Autoresizes, QKeySequence(Qt::CTRL | Qt::Key_0)},
    };
    for (const auto& s : shortcuts) {
        SCOPED_TRACE(s.keys.toString().toStdString());
        QSignalSpy triggered(window->action(s.action), &QAction::triggered);
        fullScreen->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(fullScreen, kEventWaitMs));
        QTest::keySequence(fullScreen, s.keys);
        EXPECT_EQ(triggered.count(), 1);
    }
    // The shot taken in full screen is saved and shown there.
    ASSERT_TRUE(
        waitUntil([&] { return savedPictureCount(saveFolder()) == 1 && !control->busy(); }));
    EXPECT_TRUE(window->isFullscreen());
    window->action(Action::ToggleFullscreen)->trigger();
    EXPECT_FALSE(window->isFullscreen());
}

// A zero period took dozens of shots after Stop while Capture stayed greyed out.
TEST_F(MainWindowShootingTest, StopEndsAZeroPeriodIntervalAtOnce) {
    start();
    defaults.setValue(QLatin1String(kIntervalSecondsKey), 0);
    window->action(Action::Interval)->trigger();
    ASSERT_TRUE(delegate->intervalSheet()->isVisible());
    emit delegate->intervalSheet()->startClicked();
    IntervalProgressSheet* progress = delegate->intervalProgressSheet();
    ASSERT_TRUE(progress->isVisible());
    ASSERT_TRUE(waitUntil([&] { return savedPictureCount(saveFolder()) >= 3; }));
    emit progress->stopClicked();
    EXPECT_FALSE(progress->isVisible());
    const int atStop = savedPictureCount(saveFolder());
    // Every shot asked for before Stop has reached the worker once it takes up a later
    // request: one not dropped there has begun by then, and is over once the camera is idle.
    ASSERT_TRUE(workerCaughtUp());
    ASSERT_TRUE(waitUntil([&] { return !control->busy(); }));
    ASSERT_TRUE(workerCaughtUp());
    EXPECT_FALSE(control->busy()) << "a shot began after Stop";
    // Only the shot already under way when Stop came.
    EXPECT_LE(savedPictureCount(saveFolder()), atStop + 1);
    EXPECT_TRUE(window->action(Action::Capture)->isEnabled());
    EXPECT_TRUE(visibleAlerts().isEmpty());
}

TEST_F(MainWindowShootingTest, IntervalSheetCountsTheShotsTaken) {
    defaults.setValue(QLatin1String(kIntervalSecondsKey), 1);
    start();
    window->action(Action::Interval)->trigger();
    emit delegate->intervalSheet()->startClicked();
    auto* shots = delegate->intervalProgressSheet()->findChild<QLabel*>(QStringLiteral("shots"));
    ASSERT_NE(shots, nullptr);
    EXPECT_EQ(shots->text(), QStringLiteral("0 shots taken"));
    ASSERT_TRUE(waitUntil([&] { return shots->text() == QStringLiteral("2 shots taken"); }));
    emit delegate->intervalProgressSheet()->stopClicked();
}

// The sheets opened at "30 s to 30 s, 1 shot" and 00:00:00, and forgot what was used.
TEST_F(MainWindowShootingTest, SheetsOpenOnUsefulValuesAndKeepTheLastOnesUsed) {
    start();
    window->action(Action::Interval)->trigger();
    auto* seconds =
        delegate->intervalSheet()->findChild<QComboBox*>(QStringLiteral("intervalSeconds"));
    ASSERT_NE(seconds, nullptr);
    EXPECT_EQ(seconds->currentText(), QStringLiteral("10"));
    seconds->setCurrentIndex(25);
    auto* minutes =
        delegate->intervalSheet()->findChild<QComboBox*>(QStringLiteral("intervalMinutes"));
    minutes->setCurrentIndex(2);
    emit delegate->intervalSheet()->startClicked();
    emit delegate->intervalProgressSheet()->stopClicked();

    window->action(Action::Bracketing)->trigger();
    BracketingSheet* sheet = delegate->bracketingSheet();
    auto* from = sheet->findChild<QComboBox*>(QStringLiteral("shutterMin"));
    auto* to = sheet->findChild<QComboBox*>(QStringLiteral("shutterMax"));
    auto* count = sheet->findChild<QLabel*>(QStringLiteral("shotCount"));
    const int current = int(control->shutterSelected());
    EXPECT_EQ(from->currentIndex(), current - 6);
    EXPECT_EQ(to->currentIndex(), current + 6);
    EXPECT_EQ(count->text(), QStringLiteral("5 shots"));
    from->setCurrentIndex(current - 3);
    to->setCurrentIndex(current + 3);
    const QString fromText = from->currentText();
    const QString toText = to->currentText();
    emit sheet->startClicked();
    ASSERT_TRUE(waitUntil([&] { return !control->bracketing() && !control->busy(); }));
    EXPECT_EQ(savedPictureCount(saveFolder()), 3);
    acknowledgeAlerts();

    // After a restart both sheets open on what was used last.
    stop();
    start();
    window->action(Action::Interval)->trigger();
    seconds = delegate->intervalSheet()->findChild<QComboBox*>(QStringLiteral("intervalSeconds"));
    minutes = delegate->intervalSheet()->findChild<QComboBox*>(QStringLiteral("intervalMinutes"));
    EXPECT_EQ(seconds->currentIndex(), 25);
    EXPECT_EQ(minutes->currentIndex(), 2);
    emit delegate->intervalSheet()->cancelClicked();
    window->action(Action::Bracketing)->trigger();
    from = delegate->bracketingSheet()->findChild<QComboBox*>(QStringLiteral("shutterMin"));
    to = delegate->bracketingSheet()->findChild<QComboBox*>(QStringLiteral("shutterMax"));
    EXPECT_EQ(from->currentText(), fromText);
    EXPECT_EQ(to->currentText(), toText);
    emit delegate->bracketingSheet()->cancelClicked();
}

// Unplugged during a transfer the alert said "Check camera settings", or nothing at all.
// The failed shot gets one alert saying the camera went, whether its module ends the shot
// with the transfer or with an event of its own, and the status bar says so too.
TEST_F(MainWindowShootingTest, CameraUnpluggedDuringATransferIsSaidOnce) {
    const struct {
        const char* environment;
        const char* module;
    } cases[] = {
        {"model=D200;module=D200 Module;attach=0", "D200 Module"},
        {"model=D90;attach=0", "Type0003 Module"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        ScopedEnvironment model("GLIMMERBOX_SIM_CAMERA", c.environment);
        start(true, QLatin1String(c.module));
        sim->setChunkSize(2048);
        sim->detachDuringTransfer(3);
        window->action(Action::Capture)->trigger();
        // Camera control reports the lost shot before it publishes the defaults of no
        // camera, so by then every alert of it is up.
        ASSERT_TRUE(waitUntil([&] {
            return !control->connected() && !control->busy() &&
                   control->shutterValues().isEmpty() && !visibleAlerts().isEmpty();
        }));
        ASSERT_TRUE(workerCaughtUp()); // a second report of the shot would have come by then
        const QList<QMessageBox*> alerts = visibleAlerts();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0]->text(), QStringLiteral("Camera disconnected"));
        EXPECT_TRUE(alerts[0]->informativeText().contains(QStringLiteral("USB")));
        EXPECT_EQ(window->statusMessage(), QStringLiteral("Camera disconnected"));
        EXPECT_EQ(savedPictureCount(saveFolder()), 0);
        stop();
    }
}

TEST_F(MainWindowShootingTest, CameraUnpluggedWhileIdleIsSaidInTheStatusBar) {
    start();
    EXPECT_FALSE(window->placeholder()->isVisible());
    sim->detach();
    ASSERT_TRUE(waitUntil([&] { return !control->connected(); }));
    auto* status = window->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Camera disconnected"));
    EXPECT_TRUE(window->placeholder()->isVisible());
    EXPECT_TRUE(visibleAlerts().isEmpty());
}

TEST_F(MainWindowShootingTest, SettingTheCameraRefusesIsSaidInTheStatusBar) {
    start();
    QComboBox* shutter = window->settingPopUp(QStringLiteral("shutter"));
    ASSERT_TRUE(waitUntil([&] { return shutter->isEnabled(); }));
    const int before = shutter->currentIndex();
    const QString kept = shutter->currentText();
    const QString refused = shutter->itemText(before + 1);
    sim->injectResult(MAIDCommandSetCapability, CNkCapShutterSpeed, MAIDResultNotSupported, 1);
    emit shutter->activated(before + 1);
    ASSERT_TRUE(waitUntil([&] { return shutter->currentIndex() == before; }));
    const QString message = window->statusMessage();
    EXPECT_TRUE(message.contains(QStringLiteral("refused"))) << message.toStdString();
    EXPECT_TRUE(message.contains(refused)) << message.toStdString();
    EXPECT_TRUE(message.contains(kept)) << message.toStdString();

    // An accepted change says nothing.
    window->showStatusMessage(QString());
    emit shutter->activated(before + 2);
    ASSERT_TRUE(workerCaughtUp()); // the camera's answer has come by then
    EXPECT_EQ(shutter->currentIndex(), before + 2);
    EXPECT_TRUE(window->statusMessage().isEmpty());
}

// A camera without live view (the D200) showed only the "Lv" placard in the live-view panel,
// with no word of why.
TEST_F(MainWindowShootingTest, CameraWithoutLiveViewSaysSoInThePanel) {
    ScopedEnvironment d200("GLIMMERBOX_SIM_CAMERA", "model=D200;module=D200 Module;attach=0");
    start(true, QStringLiteral("D200 Module"));
    window->action(Action::ToggleLiveView)->trigger();
    ASSERT_TRUE(window->liveViewPanel()->isVisible());
    LiveViewView* view = window->liveViewView();
    ASSERT_TRUE(waitUntil([&] { return !view->message().isEmpty(); }));
    EXPECT_EQ(view->message(), QStringLiteral("This camera has no live view."));
    EXPECT_FALSE(view->canLiveView());
    // The words are drawn beneath the placard.
    QFont font = QApplication::font();
    font.setPixelSize(100);
    font.setBold(true);
    const QFontMetricsF metrics(font);
    const QSizeF size = view->size();
    const QRectF band = widgetRect(
        placardMessageRect(size, placardFrameRect(placardTextRect(
                                     size, QSizeF(metrics.horizontalAdvance(QStringLiteral("Lv")),
                                                  metrics.height())))),
        size.height());
    ASSERT_FALSE(band.isEmpty());
    const auto lowerBand = [&] {
        const QImage image = view->grab().toImage();
        int lit = 0;
        for (int y = int(band.top()); y < int(band.bottom()) && y < image.height(); ++y)
            for (int x = int(band.left()); x < int(band.right()); ++x)
                lit += qGray(image.pixel(x, y)) > 200;
        return lit;
    };
    const int withWords = lowerBand();
    view->setMessage(QString());
    EXPECT_GT(withWords, lowerBand() + 20);
}

// The first screen showed only "--": the viewer now says how to attach a camera.
TEST_F(MainWindowShootingTest, FirstScreenWithoutCameraSaysHowToAttachOne) {
    ScopedEnvironment noCamera("GLIMMERBOX_SIM_CAMERA", "");
    start(false);
    QLabel* placeholder = window->placeholder();
    ASSERT_TRUE(waitUntil([&] { return placeholder->isVisible(); }));
    EXPECT_TRUE(placeholder->text().contains(QStringLiteral("No camera connected")));
    EXPECT_TRUE(placeholder->text().contains(QStringLiteral("USB")));
    EXPECT_TRUE(placeholder->text().contains(QStringLiteral("GLIMMERBOX_SIM_CAMERA")));
    // A camera that comes takes the words away.
    sim->attach("D90");
    ASSERT_TRUE(waitUntil([&] { return control->connected(); }));
    EXPECT_FALSE(placeholder->isVisible());
}

} // namespace
