// The capture actions, the self-timer countdown with its sound, and the capture alerts,
// driven through the application delegate, its sheets and the simulated camera.

#include "CaptureTestSupport.h"

#include "MainWindow.h"
#include "SelfTimerProgressSheet.h"
#include "SelfTimerSheet.h"
#include "SelfTimerSound.h"
#include "SoundStream.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

using namespace glimmerbox;
using namespace glimmerbox::testing;

namespace {

QPushButton* buttonNamed(QWidget* sheet, const QString& text) {
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

class SelfTimerTest : public ::testing::Test {
protected:
    DelegateRig rig{APP_TEST_BUNDLES_DIR, "model=D90;attach=0;size=240x160"};
    QStringList timeline; // sound calls and countdown values, in order

    void SetUp() override {
        QObject::connect(
            rig.delegate.get(), &ApplicationDelegate::selfTimerCountdownChanged, rig.delegate.get(),
            [this] {
                timeline.append(QStringLiteral("count %1").arg(rig.delegate->selfTimerCountdown()));
            });
    }

    // The sound calls go into the same timeline as the countdown.
    void recordSoundIntoTimeline() {
        rig.delegate->setSelfTimerSound(std::make_unique<RecordingSound>(&timeline));
    }

    // Opens the set-up sheet through the menu action and presses Start.
    void startCountdownFromSheet(int delay, int shots) {
        rig.delegate->selfTimer();
        SelfTimerSheet* sheet = rig.delegate->selfTimerSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget(), &rig.window);
        sheet->findChild<QSpinBox*>(QStringLiteral("delay"))->setValue(delay);
        sheet->findChild<QSpinBox*>(QStringLiteral("shots"))->setValue(shots);
        buttonNamed(sheet, QStringLiteral("Start"))->click();
        EXPECT_FALSE(sheet->isVisible());
    }
};

TEST_F(SelfTimerTest, CountdownTicksSoundsAndCapturesByDelay) {
    ASSERT_TRUE(rig.launchWithCamera());
    recordSoundIntoTimeline();
    rig.delegate->setSelfTimerInterval(std::chrono::milliseconds(30));

    const QStringList ending = {QStringLiteral("stop"), QStringLiteral("loop off")};
    QStringList tenSeconds = {QStringLiteral("count 10")};
    for (int left = 10; left >= 3; --left)
        tenSeconds << QStringLiteral("play") << QStringLiteral("count %1").arg(left - 1);
    tenSeconds << QStringLiteral("loop on") << QStringLiteral("play") << QStringLiteral("count 1")
               << QStringLiteral("count 0") << ending;
    struct Case {
        int delay;
        QStringList expected;
    };
    const Case cases[] = {
        {0, ending},
        {1, QStringList{QStringLiteral("count 1"), QStringLiteral("count 0")} + ending},
        {2,
         QStringList{QStringLiteral("count 2"), QStringLiteral("loop on"), QStringLiteral("play"),
                     QStringLiteral("count 1"), QStringLiteral("count 0")} +
             ending},
        {10, tenSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        timeline.clear();
        QSignalSpy shown(rig.delegate.get(), &ApplicationDelegate::filePathChanged);
        QSignalSpy running(rig.delegate.get(), &ApplicationDelegate::selfTimerChanged);
        // The countdown's value whenever a picture arrives: the shot may only be taken
        // once it reached zero (the simulated camera can deliver before this loop sees
        // the countdown end).
        QList<uint> countdownWhenShown;
        const QMetaObject::Connection watch = QObject::connect(
            rig.delegate.get(), &ApplicationDelegate::filePathChanged, rig.delegate.get(),
            [&] { countdownWhenShown.append(rig.delegate->selfTimerCountdown()); });
        startCountdownFromSheet(c.delay, 1);
        ASSERT_TRUE(rig.delegate->selfTimerRunning());
        ASSERT_NE(rig.delegate->selfTimerProgressSheet(), nullptr);
        EXPECT_TRUE(rig.delegate->selfTimerProgressSheet()->isVisible());

        ASSERT_TRUE(waitUntil([&] { return !rig.delegate->selfTimerRunning(); }));
        EXPECT_EQ(timeline, c.expected);
        EXPECT_EQ(running.count(), 2);
        EXPECT_FALSE(rig.delegate->selfTimerProgressSheet()->isVisible());
        ASSERT_TRUE(waitUntil([&] { return shown.count() == 1 && !rig.control()->busy(); }));
        // The shot is requested at zero, and nothing before it.
        EXPECT_EQ(countdownWhenShown, QList<uint>{0u});
        QObject::disconnect(watch);
    }
}

// The countdown with the program's own sound, on a machine with no audio output (as
// here): the beeps are played into the sound's stream, nothing waits for a device, and
// the shot is taken.
TEST_F(SelfTimerTest, BuiltInSoundPlaysAtTheTicksAndTheShotIsTakenWithoutAnOutput) {
    ASSERT_TRUE(rig.launchWithCamera());
    // The rig records the sound calls; this countdown has the built-in sound back.
    auto builtIn = std::make_unique<SelfTimerSoundEffect>();
    SelfTimerSoundEffect* sound = builtIn.get();
    ASSERT_TRUE(sound->isLoaded());
    rig.delegate->setSelfTimerSound(std::move(builtIn));
    rig.delegate->setSelfTimerInterval(std::chrono::milliseconds(30));
    QList<bool> soundingAtTicks;
    QObject::connect(rig.delegate.get(), &ApplicationDelegate::selfTimerCountdownChanged,
                     rig.delegate.get(), [&] {
                         if (rig.delegate->selfTimerCountdown() > 0)
                             soundingAtTicks.append(sound->stream()->isSounding());
                     });
    QSignalSpy shown(rig.delegate.get(), &ApplicationDelegate::filePathChanged);
    startCountdownFromSheet(3, 1);
    ASSERT_TRUE(waitUntil([&] { return !rig.delegate->selfTimerRunning(); }));
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1 && !rig.control()->busy(); }));
    // Counts 3, 2 and 1: the sound plays from the first tick on.
    EXPECT_EQ(soundingAtTicks, (QList<bool>{false, true, true}));
    EXPECT_FALSE(sound->stream()->isSounding()) << "silenced at the shot";
    EXPECT_FALSE(sound->isPlaying());
}

// The first beep came 0.6 to 0.7 s after Start: the audio system started at the first
// tick. It is made ready while the set-up sheet is up, so the first beep sounds with
// the first tick.
TEST_F(SelfTimerTest, SoundIsReadyBeforeTheFirstTick) {
    ASSERT_TRUE(rig.launchWithCamera());
    class PreparedSound : public RecordingSound {
    public:
        using RecordingSound::RecordingSound;
        void prepare() override { log->append(QStringLiteral("prepare")); }
        QStringList* log = nullptr;
    };
    auto sound = std::make_unique<PreparedSound>(&timeline);
    sound->log = &timeline;
    rig.delegate->setSelfTimerSound(std::move(sound));
    rig.delegate->setSelfTimerInterval(std::chrono::milliseconds(30));
    rig.defaults.setValue(QLatin1String(kSelfTimerDelayKey), 4);
    timeline.clear();
    rig.delegate->selfTimer();
    EXPECT_EQ(timeline, QStringList{QStringLiteral("prepare")}) << "ready while the sheet is up";
    rig.delegate->performSelfTimer();
    ASSERT_TRUE(waitUntil([&] { return !rig.delegate->selfTimerRunning(); }));
    const qsizetype firstPlay = timeline.indexOf(QStringLiteral("play"));
    ASSERT_GE(firstPlay, 0);
    EXPECT_EQ(timeline.mid(firstPlay - 1, 2),
              (QStringList{QStringLiteral("count 4"), QStringLiteral("play")}))
        << "the first beep with the first tick: " << timeline.join(' ').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !rig.control()->busy(); }));
}

TEST_F(SelfTimerTest, FirstTickComesAtOnceAndTheNextAfterOneInterval) {
    ASSERT_TRUE(rig.launchWithCamera());
    // An interval no test outlasts: the first tick cannot be waiting for it.
    rig.delegate->setSelfTimerInterval(std::chrono::hours(1));
    QList<uint> counts;
    QObject::connect(rig.delegate.get(), &ApplicationDelegate::selfTimerCountdownChanged,
                     rig.delegate.get(),
                     [&] { counts.append(rig.delegate->selfTimerCountdown()); });
    rig.defaults.setValue(QLatin1String(kSelfTimerDelayKey), 2);
    rig.delegate->selfTimer();
    rig.delegate->performSelfTimer();
    // Start sets 2; the first tick (1) follows from the event loop.
    ASSERT_TRUE(waitUntil([&] { return counts.size() >= 2; }));
    settle(300); // a second tick that did not wait for the interval would come now
    EXPECT_EQ(counts, (QList<uint>{2, 1}));
    EXPECT_TRUE(rig.delegate->selfTimerRunning());
    rig.delegate->stopSelfTimer();
}

TEST_F(SelfTimerTest, StopDuringCountdownTakesNoShotAndSilencesTheSound) {
    ASSERT_TRUE(rig.launchWithCamera());
    rig.delegate->setSelfTimerInterval(std::chrono::milliseconds(30));
    QSignalSpy shown(rig.delegate.get(), &ApplicationDelegate::filePathChanged);
    startCountdownFromSheet(10, 1);
    // Into the looping part of the countdown.
    ASSERT_TRUE(waitUntil([&] { return rig.delegate->selfTimerCountdown() == 1; }));
    SelfTimerProgressSheet* progress = rig.delegate->selfTimerProgressSheet();
    ASSERT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->findChild<QProgressBar*>(QStringLiteral("elapsed"))->value(), 9);

    buttonNamed(progress, QStringLiteral("Stop"))->click();
    EXPECT_FALSE(rig.delegate->selfTimerRunning());
    EXPECT_FALSE(progress->isVisible());
    ASSERT_GE(rig.sound.size(), 2);
    EXPECT_EQ(rig.sound.mid(rig.sound.size() - 2),
              (QStringList{QStringLiteral("stop"), QStringLiteral("loop off")}));
    const uint leftAtStop = rig.delegate->selfTimerCountdown();
    settle(300);
    EXPECT_EQ(rig.delegate->selfTimerCountdown(), leftAtStop);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_FALSE(rig.control()->busy());
}

TEST_F(SelfTimerTest, EscapeOnTheCountdownSheetStopsTheCountdown) {
    ASSERT_TRUE(rig.launchWithCamera());
    rig.delegate->setSelfTimerInterval(std::chrono::milliseconds(30));
    QSignalSpy shown(rig.delegate.get(), &ApplicationDelegate::filePathChanged);
    startCountdownFromSheet(5, 1);
    rig.delegate->selfTimerProgressSheet()->reject();
    EXPECT_FALSE(rig.delegate->selfTimerRunning());
    EXPECT_FALSE(rig.delegate->selfTimerProgressSheet()->isVisible());
    settle(400);
    EXPECT_EQ(shown.count(), 0);
}

TEST_F(SelfTimerTest, ShotsAreReadAtZero) {
    ASSERT_TRUE(rig.launchWithCamera());
    rig.delegate->setSelfTimerInterval(std::chrono::milliseconds(30));
    QSignalSpy shown(rig.delegate.get(), &ApplicationDelegate::filePathChanged);

    // None: the countdown ends as usual and camera control takes no shot.
    startCountdownFromSheet(1, 0);
    ASSERT_TRUE(waitUntil([&] { return !rig.delegate->selfTimerRunning(); }));
    settle(400);
    EXPECT_EQ(shown.count(), 0);

    // Changed during the countdown: the new number applies.
    startCountdownFromSheet(4, 0);
    rig.defaults.setValue(QLatin1String(kSelfTimerShotsKey), 2);
    ASSERT_TRUE(waitUntil([&] { return !rig.delegate->selfTimerRunning(); }));
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 2 && !rig.control()->busy(); }));
    EXPECT_EQ(rig.defaults.integerForKey(QLatin1String(kSaveIndexKey)), 2);
}

TEST_F(SelfTimerTest, CountdownStandsStillWhileAnAlertIsUp) {
    ASSERT_TRUE(rig.launchWithCamera());
    rig.delegate->setSelfTimerInterval(std::chrono::milliseconds(20));
    startCountdownFromSheet(10, 0);
    ASSERT_TRUE(waitUntil([&] { return rig.delegate->selfTimerCountdown() <= 8; }));
    rig.delegate->controlDidNotCaptureImageWithOutOfFocus(rig.control(), false);
    ASSERT_EQ(visibleAlerts().size(), 1);
    const uint held = rig.delegate->selfTimerCountdown();
    settle(250);
    EXPECT_EQ(rig.delegate->selfTimerCountdown(), held);
    closeAlerts();
    ASSERT_TRUE(waitUntil([&] { return !rig.delegate->selfTimerRunning(); }));
}

TEST_F(SelfTimerTest, CaptureActionTakesOneShot) {
    ASSERT_TRUE(rig.launchWithCamera());
    QSignalSpy shown(rig.delegate.get(), &ApplicationDelegate::filePathChanged);
    rig.delegate->capture();
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1 && !rig.control()->busy(); }));
    EXPECT_TRUE(rig.delegate->filePath().startsWith(rig.saveFolder()));
}

} // namespace

namespace {

TEST(SelfTimerMenuTest, CaptureItemsAreHeldOffDuringTheCountdown) {
    DelegateRig rig{APP_TEST_BUNDLES_DIR, "model=D90;attach=0;size=240x160"};
    MainWindow window(*rig.delegate, rig.defaults);
    rig.delegate->awakeFromNib(window);
    window.show();
    ASSERT_TRUE(rig.launchWithCamera());
    using Action = MainWindow::Action;
    const Action items[] = {Action::Capture, Action::SelfTimer, Action::Bracketing,
                            Action::Interval};
    for (Action item : items)
        EXPECT_TRUE(window.action(item)->isEnabled());

    // The menu item opens the set-up sheet on the main window.
    window.action(Action::SelfTimer)->trigger();
    ASSERT_NE(rig.delegate->selfTimerSheet(), nullptr);
    EXPECT_TRUE(rig.delegate->selfTimerSheet()->isVisible());
    EXPECT_EQ(rig.delegate->selfTimerSheet()->parentWidget(), &window);
    rig.defaults.setValue(QLatin1String(kSelfTimerDelayKey), 10);
    rig.delegate->performSelfTimer();
    for (Action item : items)
        EXPECT_FALSE(window.action(item)->isEnabled());
    rig.delegate->stopSelfTimer();
    for (Action item : items)
        EXPECT_TRUE(window.action(item)->isEnabled());
}

} // namespace
