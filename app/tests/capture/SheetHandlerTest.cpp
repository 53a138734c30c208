// The end-of-sheet handler's table, the capture alerts and the sheets' buttons, on a
// delegate without camera control.

#include "CaptureTestSupport.h"

#include "BracketingProgressSheet.h"
#include "BracketingSheet.h"
#include "CompositingProgressSheet.h"
#include "IntervalProgressSheet.h"
#include "IntervalSheet.h"
#include "SelfTimerProgressSheet.h"
#include "SelfTimerSheet.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace glimmerbox;
using namespace glimmerbox::testing;

namespace {

// Each test gets a delegate built on an empty temporary bundle folder, so it has no camera
// control; the helpers below gather the seven sheets the delegate owns and let each case start
// with none of them up.
class SheetHandlerTest : public ::testing::Test {
protected:
    QTemporaryDir emptyBundles;
    // The rig is built after emptyBundles because members are initialised in declaration order, so
    // the folder already exists when its path is passed here.
    DelegateRig rig{QFile::encodeName(emptyBundles.path())};

    // Any entry may be null until a menu action has made the sheets; the order is fixed, and the
    // visibility checks compare lists in that order.
    QList<QDialog*> sheets() const {
        ApplicationDelegate& d = *rig.delegate;
        return {d.selfTimerSheet(),          d.selfTimerProgressSheet(),   d.bracketingSheet(),
                d.bracketingProgressSheet(), d.compositingProgressSheet(), d.intervalSheet(),
                d.intervalProgressSheet()};
    }
    // Skips null and hidden sheets but keeps the order of sheets(), so a result with one entry can
    // be compared directly with a one-element list.
    QList<QDialog*> visibleSheets() const {
        QList<QDialog*> visible;
        for (QDialog* sheet : sheets()) {
            if (sheet && sheet->isVisible())
                visible.append(sheet);
        }
        return visible;
    }
    // Null entries are skipped, so this is usable before the sheets have been made.
    void hideSheets() {
        for (QDialog* sheet : sheets()) {
            if (sheet)
                sheet->hide();
        }
    }
};

// Feeds every named return code, plus numbers with no named constant, to didEndSheet and checks
// which progress sheet opens and whether an alert appears; only the compositing failure should
// raise one.
TEST_F(SheetHandlerTest, EveryReturnCodeOpensWhatItNames) {
    ASSERT_EQ(rig.control(), nullptr);
    // The menu action makes the sheets and opens the bracketing set-up sheet.
    rig.delegate->bracketing();
    // A single menu action makes all seven sheets, which the loop below requires by asserting
    // every entry is non-null.
    ASSERT_NE(rig.delegate->bracketingSheet(), nullptr);
    for (QDialog* sheet : sheets()) {
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->parentWidget(), &rig.window);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    }
    ApplicationDelegate& d = *rig.delegate;
    // An empty alert text in the table means no alert is expected; the loop tells the two apart
    // with isEmpty.
    const QString noAlert;
    const QString failed = QStringLiteral("HDRI creation failed");
    struct Case {
        int code;
        QDialog* opens;
        QString alert;
    };
    const Case cases[] = {
        {SheetReturnBracketingCancel, nullptr, noAlert},
        {SheetReturnBracketingStart, d.bracketingProgressSheet(), noAlert},
        {SheetReturnBracketingStop, nullptr, noAlert},
        {SheetReturnBracketingDone, nullptr, noAlert},
        {14, nullptr, noAlert},
        {SheetReturnBracketingDoneCompositing, d.compositingProgressSheet(), noAlert},
        {SheetReturnIntervalCancel, nullptr, noAlert},
        {SheetReturnIntervalStart, d.intervalProgressSheet(), noAlert},
        {SheetReturnIntervalStop, nullptr, noAlert},
        {30, nullptr, noAlert},
        {31, nullptr, noAlert},
        {SheetReturnCompositingStop, nullptr, noAlert},
        {SheetReturnCompositingDone, nullptr, noAlert},
        {SheetReturnCompositingFailed, nullptr, failed},
        {SheetReturnSelfTimerCancel, nullptr, noAlert},
        {SheetReturnSelfTimerStart, d.selfTimerProgressSheet(), noAlert},
        {SheetReturnSelfTimerStop, nullptr, noAlert},
        {SheetReturnSelfTimerDone, nullptr, noAlert},
        {0, nullptr, noAlert},
        {1, nullptr, noAlert},
        {99, nullptr, noAlert},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Starting each case with nothing visible means the only sheet up afterwards is the one
        // the code opened.
        hideSheets();
        // The sheet being ended is up; the handler orders it out first.
        QDialog* ended = d.bracketingSheet();
        // The bracketing set-up sheet stands in as the ended sheet for every code, so the hide
        // check below tests the handler's first step rather than anything specific to a code.
        ended->open();
        d.didEndSheet(ended, c.code);
        EXPECT_FALSE(ended->isVisible());
        // Exactly the named sheet, or none: for example SheetReturnIntervalStart must leave only
        // the interval progress sheet visible.
        EXPECT_EQ(visibleSheets(), c.opens ? QList<QDialog*>{c.opens} : QList<QDialog*>{});
        const QList<QMessageBox*> alerts = visibleAlerts();
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty());
        } else {
            ASSERT_EQ(alerts.size(), 1);
            EXPECT_EQ(alerts[0]->icon(), QMessageBox::Critical);
            EXPECT_EQ(alerts[0]->text(), c.alert);
            EXPECT_EQ(
                alerts[0]->informativeText(),
                QStringLiteral("Could not create high dynamic range image from captured images."));
            // The failure alert is non-modal with only an OK button, unlike the window-modal
            // sheets checked above.
            EXPECT_EQ(alerts[0]->windowModality(), Qt::NonModal);
            EXPECT_EQ(alerts[0]->standardButtons(), QMessageBox::Ok);
        }
        // Closing the alert before the next case keeps visibleAlerts from counting an earlier one.
        closeAlerts();
    }
}

// For each sequence, opens the set-up sheet, cancels it, opens it again, starts it, then rejects
// the progress sheet; the case table holds pointers to the delegate's methods.
TEST_F(SheetHandlerTest, SetUpSheetsOpenFromTheMenuActionsAndEndByTheirButtons) {
    ApplicationDelegate& d = *rig.delegate;
    struct Case {
        const char* name;
        void (ApplicationDelegate::*action)();
        void (ApplicationDelegate::*start)();
        void (ApplicationDelegate::*cancel)();
        // Lambdas are used because the sheets do not exist until the first action runs, so the
        // pointers must be read on each call rather than stored in the table.
        std::function<QDialog*()> setUp;
        std::function<QDialog*()> progress;
    };
    const Case cases[] = {
        {"self-timer", &ApplicationDelegate::selfTimer, &ApplicationDelegate::performSelfTimer,
         &ApplicationDelegate::cancelSelfTimer, [&] { return (QDialog*)d.selfTimerSheet(); },
         [&] { return (QDialog*)d.selfTimerProgressSheet(); }},
        {"bracketing", &ApplicationDelegate::bracketing, &ApplicationDelegate::performBracketing,
         &ApplicationDelegate::cancelBracketing, [&] { return (QDialog*)d.bracketingSheet(); },
         [&] { return (QDialog*)d.bracketingProgressSheet(); }},
        {"interval", &ApplicationDelegate::interval, &ApplicationDelegate::performInterval,
         &ApplicationDelegate::cancelInterval, [&] { return (QDialog*)d.intervalSheet(); },
         [&] { return (QDialog*)d.intervalProgressSheet(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (d.*c.action)();
        ASSERT_NE(c.setUp(), nullptr);
        EXPECT_TRUE(c.setUp()->isVisible());
        // The spy is created after the first action and before cancel, so it records exactly two
        // finishes: cancel, then start.
        QSignalSpy ended(c.setUp(), &QDialog::finished);
        (d.*c.cancel)();
        EXPECT_FALSE(c.setUp()->isVisible());
        EXPECT_TRUE(visibleSheets().isEmpty());

        (d.*c.action)();
        (d.*c.start)();
        EXPECT_FALSE(c.setUp()->isVisible());
        EXPECT_EQ(visibleSheets(), QList<QDialog*>{c.progress()});
        ASSERT_EQ(ended.count(), 2);
        // Start's result code must be cancel's plus one, so the two codes of each pair sit next to
        // each other.
        EXPECT_EQ(ended[0][0].toInt() + 1, ended[1][0].toInt()) << "cancel, then start";
        // Escape on a progress sheet stops its sequence.
        c.progress()->reject();
        EXPECT_TRUE(visibleSheets().isEmpty());
    }
    // The self-timer case rejected its progress sheet, so no countdown may still be running at the
    // end.
    EXPECT_FALSE(d.selfTimerRunning());
}

// Drives the callback that only passes an out-of-focus flag; each flag value selects its own title
// and message.
TEST_F(SheetHandlerTest, FailedCaptureShowsItsAlert) {
    struct Case {
        bool outOfFocus;
        QString title;
        QString message;
    };
    const Case cases[] = {
        {true, QStringLiteral("Out of focus"),
         QStringLiteral("The camera was not able to capture an image since it is currently out "
                        "of focus. Reposition the camera or switch off auto focus and then try "
                        "again.")},
        {false, QStringLiteral("Unable to capture"),
         QStringLiteral("The camera was not able to capture an image. Check camera settings and "
                        "then try again.")},
    };
    // The delegate must report that it handles this callback.
    EXPECT_TRUE(rig.delegate->answers(NikonControlDelegate::Method::DidNotCaptureImage));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outOfFocus);
        // A null control is passed, and the alert is still expected, parented to the rig's window.
        rig.delegate->controlDidNotCaptureImageWithOutOfFocus(nullptr, c.outOfFocus);
        const QList<QMessageBox*> alerts = visibleAlerts();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0]->icon(), QMessageBox::Critical);
        EXPECT_EQ(alerts[0]->text(), c.title);
        EXPECT_EQ(alerts[0]->informativeText(), c.message);
        EXPECT_EQ(alerts[0]->parentWidget(), &rig.window);
        closeAlerts();
    }
}

// The reason camera control gives for a lost shot decides the words: a picture left on
// the card must not read as "not captured", and shots dropped at quit raise no alert.
TEST_F(SheetHandlerTest, FailedCaptureReasonChoosesItsAlert) {
    using Failure = NikonControlDelegate::CaptureFailure;
    // Cases pair each failure reason with the title its alert must show.
    struct Case {
        Failure reason;
        QString title; // empty: no alert
    };
    const Case cases[] = {
        {Failure::OutOfFocus, QStringLiteral("Out of focus")},
        {Failure::NotReleased, QStringLiteral("Unable to capture")},
        {Failure::CameraGone, QStringLiteral("Camera disconnected")},
        {Failure::LeftOnCamera, QStringLiteral("Picture left on the camera")},
        {Failure::PartnerMissing, QStringLiteral("JPEG file not received")},
        {Failure::NotTaken, QString()},
    };
    // The reason-carrying callback must also be reported as handled.
    EXPECT_TRUE(rig.delegate->answers(NikonControlDelegate::Method::DidNotCaptureImageWithReason));
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        rig.delegate->controlDidNotCaptureImageWithReason(nullptr, c.reason);
        const QList<QMessageBox*> alerts = visibleAlerts();
        // NotTaken is the only reason in the table with an empty title, and so the only case that
        // must raise no alert.
        if (c.title.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty());
        } else {
            ASSERT_EQ(alerts.size(), 1);
            EXPECT_EQ(alerts[0]->icon(), QMessageBox::Critical);
            EXPECT_EQ(alerts[0]->text(), c.title);
        }
        closeAlerts();
    }
}

// A series that ended with a failed shot stored its number plus one as the next image
// number, which undid a Reset pressed while it ran. The number was taken when the
// series started; its end leaves the next number as it finds it.
TEST_F(SheetHandlerTest, FailedSeriesKeepsAResetMadeWhileItRan) {
    using Failure = NikonControlDelegate::CaptureFailure;
    const QString index = QLatin1String(kSaveIndexKey);
    // After a failed series, the next number is 0 when Reset was pressed during it and 6 when it
    // was not.
    const struct {
        const char* name;
        bool reset;
        int expected;
    } cases[] = {{"reset during the series", true, 0}, {"no reset", false, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from 5 so the series takes number 5 and stores 6.
        rig.defaults.setValue(index, 5);
        rig.delegate->bracketing();
        // Emitting the sheet's startClicked signal starts the series just as pressing its Start
        // button would.
        emit rig.delegate->bracketingSheet()->startClicked();
        ASSERT_EQ(rig.defaults.integerForKey(index), 6) << "the series took number 5";
        // One delivered JPEG is saved under the series number, which the file check below relies
        // on.
        rig.delegate->controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg"));
        if (c.reset)
            rig.delegate->resetSaveCount();
        // The failure ends the series; the stored next number must be left as the series found it.
        rig.delegate->controlDidNotCaptureImageWithReason(nullptr, Failure::NotReleased);
        ASSERT_EQ(visibleAlerts().size(), 1);
        EXPECT_EQ(rig.defaults.integerForKey(index), c.expected);
        EXPECT_TRUE(QFile::exists(rig.saveFolder() + QStringLiteral("/DSC_0005_BKT01.jpg")));
        closeAlerts();
        // Removing the file keeps the second case's existence check from passing on the first
        // case's file.
        QFile::remove(rig.saveFolder() + QStringLiteral("/DSC_0005_BKT01.jpg"));
    }
}

} // namespace
