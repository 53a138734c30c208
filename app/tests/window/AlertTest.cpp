// The failure alerts on the screen: where they open, and how repeated failures of one
// kind stay one alert of a fixed size that leaves a running sheet's Stop in reach.
#include "AlertPlacement.h"
#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "BracketingSheet.h"
#include "IntervalProgressSheet.h"
#include "IntervalSheet.h"
#include "MainWindow.h"
#include "D90ProgramTest.h"
#include "WindowTestSupport.h"

#include "NikonControl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace glimmerbox;
using namespace glimmerbox::testing;

namespace {

TEST(AlertGeometryTest, CentredOnItsWindowInsideTheScreenAndClearOfTheSheet) {
    const QMargins frame(4, 32, 4, 4);
    const QRect screen(0, 0, 1920, 1080);
    const struct {
        const char* name;
        QSize size;
        QRect owner, available;
        QList<QRect> keepClear;
        QRect expected; // frame corner, own size
    } cases[] = {
        {"centred on the window",
         {400, 200},
         {100, 100, 1000, 800},
         screen,
         {},
         {396, 382, 400, 200}},
        {"window at the right edge: moved inside",
         {400, 200},
         {1600, 100, 600, 400},
         screen,
         {},
         {1512, 182, 400, 200}},
        // Scale 2 on 1600 x 1000: the window fills the 800 x 500 screen, the alert asked
        // for more than that before it had its size.
        {"larger than the screen: shrunk, title bar on screen",
         {900, 700},
         {0, 0, 800, 500},
         {0, 0, 800, 500},
         {},
         {0, 0, 792, 464}},
        {"no window: centred on the screen", {400, 200}, {}, screen, {}, {756, 422, 400, 200}},
        {"sheet in the middle: below it",
         {400, 200},
         {100, 100, 1000, 800},
         screen,
         {{450, 350, 300, 200}},
         {396, 550, 400, 200}},
        {"no room below the sheet: above it",
         {400, 200},
         {0, 0, 1920, 1080},
         screen,
         {{760, 600, 400, 480}},
         {756, 364, 400, 200}},
        {"sheet as high as the screen: clear of its buttons",
         {400, 200},
         {0, 0, 800, 600},
         {0, 0, 800, 600},
         {{150, 0, 500, 600}, {400, 540, 240, 40}},
         {196, 182, 400, 200}},
        {"buttons under the centre: the alert goes below them",
         {400, 200},
         {0, 0, 800, 600},
         {0, 0, 800, 600},
         {{150, 0, 500, 600}, {300, 300, 240, 40}},
         {196, 340, 400, 200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alertGeometry(c.size, c.owner, c.available, frame, c.keepClear), c.expected)
            << c.name;
}

// The alert's layout is done: it has the size its message box takes for its texts, and
// its window on the screen has that size.
bool laidOut(QMessageBox* alert) {
    const QLayout* layout = alert->layout();
    const QWindow* handle = alert->windowHandle();
    if (!layout || !handle || !alert->isVisible())
        return false;
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(alert->width())
                                                   : layout->totalMinimumSize().height();
    return alert->width() >= layout->totalMinimumSize().width() && alert->height() == height &&
           handle->geometry().size() == alert->size();
}

class AlertTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
        delegate = std::make_unique<ApplicationDelegate>(defaults);
        qunsetenv("GLIMMERBOX_BUNDLES_DIR");
        delegate->saver().setUnsavedFolder(root.filePath(QStringLiteral("Unsaved")));
        window.setWindowTitle(QStringLiteral("Glimmerbox"));
        delegate->setAlertWindow(&window);
        delegate->applicationDidFinishLaunching();
    }
    void TearDown() override {
        for (QMessageBox* alert : window.findChildren<QMessageBox*>())
            delete alert;
        delegate->applicationWillTerminate();
    }
    void showWindow(const QRect& geometry) {
        window.setGeometry(geometry);
        window.show();
        ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    }
    // A plain file where the save folder should be: nobody, root included, writes there.
    void blockSaving() {
        const QString path = root.filePath(QStringLiteral("file"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        defaults.setValue(QLatin1String(kSaveFolderKey), path);
    }
    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    QTemporaryDir root;
    QTemporaryDir emptyBundles;
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    QWidget window;
    std::unique_ptr<ApplicationDelegate> delegate;
};

// An unwritable folder during an interval: the alert gained two lines a shot and its
// OK button went below the screen; closed, a new one came back over the Stop button
// within a shot.
TEST_F(AlertTest, RepeatedSaveFailuresMakeOneAlertThatLeavesStopInReach) {
    showWindow(QRect(available().topLeft() + QPoint(20, 40), QSize(700, 460)));
    blockSaving();
    IntervalProgressSheet sheet(nullptr, &window);
    sheet.open();
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible(); }));
    const auto* buttons = sheet.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    const QRect stop(buttons->mapToGlobal(QPoint(0, 0)), buttons->size());

    delegate->controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg"));
    delegate->controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg"));
    ASSERT_EQ(visibleAlerts().size(), 1);
    QMessageBox* alert = visibleAlerts()[0];
    ASSERT_TRUE(waitUntil([&] { return laidOut(alert); }));
    const int heightAfterTwo = alert->frameGeometry().height();
    for (int shot = 2; shot < 48; ++shot)
        delegate->controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg"));
    ASSERT_EQ(visibleAlerts().size(), 1) << "one alert for one kind of failure";
    ASSERT_TRUE(waitUntil([&] { return laidOut(alert); }));
    const QString counted = alert->informativeText();
    EXPECT_TRUE(counted.contains(QStringLiteral("47 more pictures"))) << counted.toStdString();
    EXPECT_TRUE(counted.contains(root.filePath(QStringLiteral("file")))) << "names the folder";
    EXPECT_EQ(alert->frameGeometry().height(), heightAfterTwo) << "the count does not grow it";
    EXPECT_TRUE(available().contains(alert->frameGeometry()));
    EXPECT_FALSE(alert->frameGeometry().intersects(stop)) << "the sheet's Stop stays in sight";

    // Closed while the sheet runs: the next failures wait for the sheet's end.
    alert->done(QMessageBox::Ok);
    for (int shot = 0; shot < 3; ++shot)
        delegate->controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg"));
    // An alert is shown, when it is, before the failure's report returns.
    EXPECT_TRUE(visibleAlerts().isEmpty()) << "an alert came back over the running sheet";
    sheet.done(0);
    ASSERT_TRUE(waitUntil([] { return visibleAlerts().size() == 1; }));
    EXPECT_TRUE(visibleAlerts()[0]->informativeText().contains(QStringLiteral("2 more pictures")))
        << visibleAlerts()[0]->informativeText().toStdString();
    visibleAlerts()[0]->done(QMessageBox::Ok);

    // A sequence whose alert was closed and that then ended with no more failures: the
    // next sequence on the same sheet starts afresh, its first failure said at once.
    sheet.open();
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible(); }));
    delegate->controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg"));
    ASSERT_TRUE(waitUntil([] { return visibleAlerts().size() == 1; }));
    visibleAlerts()[0]->done(QMessageBox::Ok);
    sheet.done(0);
    sheet.open();
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible(); }));
    delegate->controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg"));
    ASSERT_TRUE(waitUntil([] { return visibleAlerts().size() == 1; }))
        << "the first failure of a new sequence waited for its end";
    EXPECT_TRUE(visibleAlerts()[0]->text().contains(QStringLiteral("DSC_0052.jpg")))
        << visibleAlerts()[0]->text().toStdString();
    for (const char* name : {"DSC_0000.jpg", "DSC_0047.jpg", "DSC_0052.jpg"})
        EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("Unsaved/")) + QLatin1String(name)))
            << name;
}

// Repeats of any other alert of one kind are counted into it alike.
TEST_F(AlertTest, RepeatedCaptureFailureIsCountedIntoItsAlert) {
    showWindow(QRect(available().topLeft() + QPoint(20, 40), QSize(600, 400)));
    for (int shot = 0; shot < 5; ++shot)
        delegate->controlDidNotCaptureImageWithOutOfFocus(nullptr, true);
    ASSERT_EQ(visibleAlerts().size(), 1);
    EXPECT_TRUE(visibleAlerts()[0]->informativeText().contains(QStringLiteral("4 more times")))
        << visibleAlerts()[0]->informativeText().toStdString();
}

// At scale 2 an alert sat at the screen's top-left corner with its title bar off screen.
TEST_F(AlertTest, AlertOpensCentredOnTheMainWindowInsideTheScreen) {
    const QRect screen = available();
    const struct {
        const char* name;
        QRect window;
    } cases[] = {
        {"window in the middle", QRect(screen.topLeft() + QPoint(150, 120), QSize(500, 380))},
        {"window at the bottom right",
         QRect(screen.bottomRight() - QPoint(260, 200), QSize(300, 220))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showWindow(c.window);
        delegate->controlDidNotCaptureImageWithOutOfFocus(nullptr, true);
        ASSERT_TRUE(waitUntil([] { return visibleAlerts().size() == 1; }));
        QMessageBox* alert = visibleAlerts()[0];
        ASSERT_TRUE(waitUntil([&] { return laidOut(alert); }));
        const QRect frame = alert->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y();
        EXPECT_GE(alert->geometry().top() - screen.top(), 20) << "room for the title bar";
        // Centred on the window unless that would leave the screen (the window manager's
        // frame, allowed for, may be missing).
        const QRect centred(QPoint(), frame.size());
        QRect wanted = centred;
        wanted.moveCenter(window.frameGeometry().center());
        if (screen.contains(wanted)) {
            EXPECT_LE(std::abs(frame.center().x() - wanted.center().x()), 20);
            EXPECT_LE(std::abs(frame.center().y() - wanted.center().y()), 20);
        }
        alert->done(QMessageBox::Ok);
        delete alert;
    }
}

// The program with a D90 on the simulated "Type0003 Module" and a save folder nobody
// can write to: every picture goes to the Unsaved folder and raises the save alert.
class AlertShootingTest : public D90ProgramTest {
protected:
    QString unsaved() const { return root.filePath(QStringLiteral("Unsaved")); }
    qsizetype unsavedPictures() const { return QDir(unsaved()).entryList(QDir::Files).size(); }

    void SetUp() override {
        const QString blocked = root.filePath(QStringLiteral("file"));
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        defaults.setValue(QLatin1String(kSaveFolderKey), blocked);
        delegate = std::make_unique<ApplicationDelegate>(defaults);
        delegate->saver().setUnsavedFolder(unsaved());
        ASSERT_NO_FATAL_FAILURE(launch());
        window->validateMenuItems();
    }

    // Keys as the window system delivers them: to the window that has the keyboard,
    // and not at all to a window that a modal one blocks.
    static void pressKeys(const QKeySequence& keys) {
        QWindow* focus = QGuiApplication::focusWindow();
        ASSERT_NE(focus, nullptr);
        QTest::keySequence(focus, keys);
    }
    // A click as the window system delivers it, at `widget`'s centre.
    static void click(QWidget* widget, QPoint at = {}) {
        QWidget* top = widget->window();
        if (at.isNull())
            at = widget->rect().center();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
    }
    QMessageBox* waitForAlert() {
        if (!waitUntil([] { return visibleAlerts().size() == 1; }))
            return nullptr;
        QMessageBox* alert = visibleAlerts()[0];
        return QTest::qWaitForWindowActive(alert, kEventWaitMs) ? alert : nullptr;
    }
};

// With the save alert up the sheet's Stop could not be clicked, only one of two Ctrl+K
// presses took a picture and Ctrl+Q did nothing: the alert was modal to the window.
TEST_F(AlertShootingTest, AlertDoesNotBlockCaptureQuitOrStop) {
    QAction* quit = window->action(MainWindow::Action::Quit);
    QSignalSpy quits(quit, &QAction::triggered);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kEventWaitMs));

    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_K));
    QMessageBox* alert = waitForAlert();
    ASSERT_NE(alert, nullptr) << "the first picture's save alert";
    ASSERT_TRUE(waitUntil([&] { return unsavedPictures() == 1 && !control->busy(); }));
    window->validateMenuItems();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_K));
    EXPECT_TRUE(waitUntil([&] { return unsavedPictures() == 2 && !control->busy(); }))
        << "Ctrl+K with the alert in front took no picture";
    EXPECT_EQ(visibleAlerts().size(), 1);

    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(quits.count(), 1) << "Ctrl+Q with the alert in front";

    // The Quit item of the File menu, clicked while the alert is up.
    QMenuBar* bar = window->menuBar();
    QMenu* file = bar->actions().first()->menu();
    ASSERT_NE(file, nullptr);
    click(bar, bar->actionGeometry(bar->actions().first()).center());
    if (waitUntil([&] { return file->isVisible(); })) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(file, kEventWaitMs));
        click(file, file->actionGeometry(quit).center());
    }
    EXPECT_EQ(quits.count(), 2) << "the Quit menu item with the alert in front";

    // Interval shooting into the unwritable folder: the sheet's Stop ends it at once.
    alert->done(QMessageBox::Ok);
    defaults.setValue(QLatin1String(kIntervalSecondsKey), 1);
    window->action(MainWindow::Action::Interval)->trigger();
    emit delegate->intervalSheet()->startClicked();
    IntervalProgressSheet* sheet = delegate->intervalProgressSheet();
    ASSERT_TRUE(sheet->isVisible());
    alert = waitForAlert();
    ASSERT_NE(alert, nullptr) << "the interval's save alert";
    QAbstractButton* stop = sheet->findChild<QDialogButtonBox*>()->buttons().first();
    click(stop);
    EXPECT_TRUE(waitUntil([&] { return !sheet->isVisible(); })) << "Stop with the alert up";
    EXPECT_TRUE(waitUntil([&] { return !control->lock() && !control->interval()->isActive(); }));
    EXPECT_EQ(visibleAlerts().size(), 1) << "the alert stays until it is closed";
}

// The alert's Capture shortcut stands for the main window's, which a sheet keeps out of
// reach: Capture while a sheet is up takes no picture, as the window's would not.
TEST_F(AlertShootingTest, CaptureTakesNoPictureWhileASheetIsUp) {
    window->action(MainWindow::Action::Bracketing)->trigger();
    ASSERT_TRUE(delegate->bracketingSheet()->isVisible());
    window->validateMenuItems();
    ASSERT_TRUE(window->action(MainWindow::Action::Capture)->isEnabled());
    window->action(MainWindow::Action::Capture)->trigger();
    ASSERT_TRUE(workerCaughtUp()); // a shot asked for would have begun by then
    EXPECT_FALSE(control->busy());
    EXPECT_EQ(unsavedPictures(), 0);

    emit delegate->bracketingSheet()->cancelClicked();
    window->action(MainWindow::Action::Capture)->trigger();
    EXPECT_TRUE(waitUntil([&] { return unsavedPictures() == 1; })) << "without the sheet it does";
}

// Unplugged during a transfer of an interval, the alert was squeezed so that its title
// read "Camera …onnected", and it told the photographer to try again while the interval
// went on by itself once the camera was back.
TEST_F(AlertShootingTest, CameraDisconnectedDuringAnIntervalIsSaidWhole) {
    defaults.setValue(QLatin1String(kIntervalSecondsKey), 1);
    sim->setChunkSize(2048);
    sim->detachDuringTransfer(3);
    window->action(MainWindow::Action::Interval)->trigger();
    emit delegate->intervalSheet()->startClicked();
    ASSERT_TRUE(delegate->intervalProgressSheet()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !control->connected() && !visibleAlerts().isEmpty(); }));
    // The interval's own words replace the general ones once it waits for the camera.
    EXPECT_TRUE(waitUntil([&] {
        const auto alerts = visibleAlerts();
        return !alerts.isEmpty() &&
               alerts.last()->informativeText().contains(QStringLiteral("goes on"));
    }));
    ASSERT_EQ(visibleAlerts().size(), 1);
    QMessageBox* alert = visibleAlerts()[0];
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Camera disconnected"));
    QFont titleFont = alert->font();
    titleFont.setBold(true);
    const int title = QFontMetrics(titleFont).horizontalAdvance(alert->windowTitle());
    EXPECT_TRUE(waitUntil([&] { return alert->width() > title + 100; }))
        << "room for the title and the title bar's buttons: " << alert->width();
    const QString message = alert->informativeText();
    EXPECT_FALSE(message.contains(QStringLiteral("try again"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("goes on"))) << message.toStdString();
    EXPECT_TRUE(delegate->intervalProgressSheet()->isVisible()) << "the interval waits";
}

} // namespace
