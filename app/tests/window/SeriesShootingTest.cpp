// Interval shooting and bracketing series through a studio shoot with the simulated D90:
// a camera unplugged and plugged in again, a shot that fails, the shutter speeds a
// series may use, and quitting while a series' sheet is open.
#include "MainWindow.h"

#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "BracketingProgressSheet.h"
#include "BracketingSheet.h"
#include "CompositingProgressSheet.h"
#include "IntervalProgressSheet.h"
#include "IntervalSheet.h"
#include "SelfTimerProgressSheet.h"
#include "SelfTimerSheet.h"
#include "D90ProgramTest.h"
#include "WindowTestSupport.h"

#include "NikonControl.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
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

QStringList savedPictures(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The program with a D90 on the simulated "Type0003 Module".
class SeriesShootingTest : public D90ProgramTest {
protected:
    QString saveFolder() const { return root.filePath(QStringLiteral("Pictures")); }

    void SetUp() override {
        delegate = std::make_unique<ApplicationDelegate>(defaults);
        defaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder()}});
        ASSERT_NO_FATAL_FAILURE(launch());
    }

    qsizetype bulbIndex() const { return control->shutterValues().indexOf(QStringLiteral("Bulb")); }
    // A bracketing series of three shots from the sheet, `pause` half seconds apart;
    // `beforeStart` may change the series once the sheet has shown it.
    void startBracketing(uint pause, const std::function<void()>& beforeStart = {}) {
        window->action(Action::Bracketing)->trigger();
        BracketingSheet* sheet = delegate->bracketingSheet();
        ASSERT_TRUE(sheet->isVisible());
        auto* from = sheet->findChild<QComboBox*>(QStringLiteral("shutterMin"));
        auto* to = sheet->findChild<QComboBox*>(QStringLiteral("shutterMax"));
        from->setCurrentIndex(10);
        to->setCurrentIndex(12);
        control->setShutterStep(0);
        control->setShutterDelay(pause);
        if (beforeStart)
            beforeStart();
        emit sheet->startClicked();
        ASSERT_TRUE(delegate->bracketingProgressSheet()->isVisible());
    }
};

// An interval stopped for good after the camera was unplugged and plugged in again,
// while its sheet went on saying "Taking a picture every 0:00:02". It waits, says so,
// and goes on when the camera is back.
TEST_F(SeriesShootingTest, IntervalWaitsForTheCameraAndGoesOnWhenItIsBack) {
    defaults.setValue(QLatin1String(kIntervalSecondsKey), 1);
    window->action(Action::Interval)->trigger();
    emit delegate->intervalSheet()->startClicked();
    IntervalProgressSheet* sheet = delegate->intervalProgressSheet();
    auto* period = sheet->findChild<QLabel*>(QStringLiteral("period"));
    ASSERT_NE(period, nullptr);
    EXPECT_EQ(period->text(), QStringLiteral("Taking a picture every 0:00:01"));
    ASSERT_TRUE(waitUntil([&] { return savedPictures(saveFolder()).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !control->busy(); }));

    sim->detach();
    ASSERT_TRUE(waitUntil([&] { return !control->connected(); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(period->text(), QStringLiteral("Waiting for the camera"));
    EXPECT_TRUE(control->lock());

    sim->attach("D90");
    ASSERT_TRUE(waitUntil([&] { return control->connected(); }));
    EXPECT_EQ(period->text(), QStringLiteral("Taking a picture every 0:00:01"));
    EXPECT_TRUE(waitUntil([&] { return savedPictures(saveFolder()).size() == 3; }))
        << "shooting goes on by itself";
    EXPECT_TRUE(sheet->isVisible());
    window->validateMenuItems();
    EXPECT_FALSE(window->action(Action::Capture)->isEnabled());
    emit sheet->stopClicked();
    ASSERT_TRUE(waitUntil([&] { return !control->busy(); }));
    window->validateMenuItems();
    EXPECT_TRUE(window->action(Action::Capture)->isEnabled());
}

// "Bulb" could be chosen as an end of the range; its shot always fails.
TEST_F(SeriesShootingTest, BracketingRangeOffersTimedSpeedsOnly) {
    ASSERT_GE(bulbIndex(), 0) << "the simulated D90 lists Bulb";
    // A range left at Bulb (set before the sheet opened) is moved to a timed speed.
    control->setShutterMin(uint(bulbIndex()) - 2);
    control->setShutterMax(uint(bulbIndex()));
    window->action(Action::Bracketing)->trigger();
    BracketingSheet* sheet = delegate->bracketingSheet();
    for (const char* name : {"shutterMin", "shutterMax"}) {
        SCOPED_TRACE(name);
        auto* box = sheet->findChild<QComboBox*>(QLatin1String(name));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->findText(QStringLiteral("Bulb")), -1);
        EXPECT_EQ(box->count(), control->shutterValues().size() - 1);
        // Each item stands for its speed in the camera's list.
        box->setCurrentIndex(box->count() - 1);
        EXPECT_EQ(control->shutterValues().value(int(box->currentData().toUInt())),
                  box->currentText());
    }
    EXPECT_NE(control->shutterMax(), uint(bulbIndex()));
    EXPECT_NE(control->shutterMin(), uint(bulbIndex()));
    emit sheet->cancelClicked();
}

// The last shot failed: the sheet stuck at "Taken 2 of 3", nothing was said, and the
// next series' files got " 2" names. The series ends with an alert that says which
// shot failed, its pictures are kept, and the next series has a number of its own.
TEST_F(SeriesShootingTest, SeriesWhoseShotFailsEndsWithAnAlertAndTheNextGetsAFreshNumber) {
    startBracketing(0, [&] {
        control->setShutterMin(uint(bulbIndex()) - 2);
        control->setShutterMax(uint(bulbIndex()));
    });
    const uint count = control->bracketingCount();
    ASSERT_EQ(count, 3u);
    ASSERT_TRUE(waitUntil([&] { return !visibleAlerts().isEmpty(); }));
    EXPECT_FALSE(delegate->bracketingProgressSheet()->isVisible());
    QMessageBox* alert = visibleAlerts().constFirst();
    EXPECT_EQ(alert->text(), QStringLiteral("Unable to capture"));
    const QString message = alert->informativeText();
    EXPECT_TRUE(message.contains(QStringLiteral("shot %1 of %1").arg(count)))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("%1 pictures received were saved").arg(count - 1)))
        << message.toStdString();
    EXPECT_EQ(defaults.integerForKey(QLatin1String(kSaveIndexKey)), 1);
    alert->done(QMessageBox::Ok);
    ASSERT_TRUE(waitUntil([&] { return !control->busy(); }));
    const QStringList first = savedPictures(saveFolder());
    EXPECT_EQ(first.size(), qsizetype(count - 1));

    startBracketing(0);
    ASSERT_TRUE(waitUntil([&] {
        return !control->bracketing() && !control->busy() && !delegate->saver().doBracketing();
    }));
    const QStringList all = savedPictures(saveFolder());
    ASSERT_EQ(all.size(), first.size() + 3);
    for (const QString& name : all) {
        if (first.contains(name))
            continue;
        EXPECT_TRUE(name.startsWith(QStringLiteral("DSC_0001_BKT"))) << name.toStdString();
        EXPECT_FALSE(name.contains(QLatin1Char(' '))) << name.toStdString();
    }
    EXPECT_TRUE(visibleAlerts().isEmpty());
}

// Unplugged in the pause between two bracket shots, the alert said the camera went
// "while it was taking or sending a picture". It says what happened: the series
// waited for its next shot, and the shots before it are kept.
TEST_F(SeriesShootingTest, UnplugBetweenBracketShotsSaysWhatHappened) {
    startBracketing(8); // four seconds between the shots
    ASSERT_TRUE(waitUntil([&] {
        return control->bracketingCurrent() == 1 && savedPictures(saveFolder()).size() == 1;
    }));
    sim->detach();
    ASSERT_TRUE(waitUntil([&] { return !visibleAlerts().isEmpty(); }));
    // The series' own words replace the general ones; nothing more from the worker follows.
    EXPECT_TRUE(waitUntil([&] {
        const auto shown = visibleAlerts();
        return !shown.isEmpty() &&
               shown.last()->informativeText().contains(QStringLiteral("after shot"));
    }));
    ASSERT_TRUE(workerCaughtUp());
    const QList<QMessageBox*> alerts = visibleAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->text(), QStringLiteral("Camera disconnected"));
    const QString message = alerts[0]->informativeText();
    EXPECT_FALSE(message.contains(QStringLiteral("taking or sending"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("after shot 1 of 3"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("one picture received was saved")))
        << message.toStdString();
    EXPECT_FALSE(delegate->bracketingProgressSheet()->isVisible());
    EXPECT_EQ(defaults.integerForKey(QLatin1String(kSaveIndexKey)), 1);
    EXPECT_EQ(savedPictures(saveFolder()).size(), 1);
}

// Ctrl+Q did nothing while a sheet was open: the main window's shortcuts do not reach a
// window that a sheet blocks. Each sheet offers Quit, and quitting (which closes every
// window first) ends the running series as Stop does.
TEST_F(SeriesShootingTest, QuitWorksWhileASheetIsOpenAndEndsItsSeries) {
    window->action(Action::Interval)->trigger(); // makes the sheets
    emit delegate->intervalSheet()->cancelClicked();
    QAction* quit = window->action(Action::Quit);
    QSignalSpy quits(quit, &QAction::triggered);
    const QList<QDialog*> sheets = {delegate->intervalSheet(),
                                    delegate->intervalProgressSheet(),
                                    delegate->bracketingSheet(),
                                    delegate->bracketingProgressSheet(),
                                    delegate->compositingProgressSheet(),
                                    delegate->selfTimerSheet(),
                                    delegate->selfTimerProgressSheet()};
    for (QDialog* sheet : sheets) {
        SCOPED_TRACE(sheet->metaObject()->className());
        quits.clear();
        sheet->open();
        sheet->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == sheet; }));
        QTest::keySequence(sheet, QKeySequence(Qt::CTRL | Qt::Key_Q));
        EXPECT_EQ(quits.count(), 1);
        sheet->hide();
    }

    const struct {
        const char* name;
        std::function<void()> start;
        std::function<bool()> ended;
    } series[] = {
        {"interval",
         [&] {
             defaults.setValue(QLatin1String(kIntervalSecondsKey), 1);
             window->action(Action::Interval)->trigger();
             emit delegate->intervalSheet()->startClicked();
         },
         [&] { return !control->lock() && !control->interval()->isActive(); }},
        {"bracketing", [&] { startBracketing(10); },
         [&] { return !control->bracketing() && !delegate->saver().doBracketing(); }},
    };
    for (const auto& c : series) {
        SCOPED_TRACE(c.name);
        c.start();
        ASSERT_TRUE(waitUntil([&] { return control->busy(); }));
        // What quitting does before the program ends.
        QApplication::closeAllWindows();
        EXPECT_TRUE(c.ended());
        for (QDialog* sheet : sheets)
            EXPECT_FALSE(sheet->isVisible());
        ASSERT_TRUE(waitUntil([&] { return !control->busy(); }));
        window->show();
    }
}

} // namespace
