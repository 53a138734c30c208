// Camera control over the libgphoto2 module, through the real libgphoto2, against the test
// camera library that plays a Nikon body on a `disk` port (modules/gphoto/testdriver). Every
// delivered file is compared byte for byte with the copy the camera kept of it.
#include "CaptureTestSupport.h"
#include "GphotoCameraControl.h"
#include "ModuleLoader.h"
#include "NikonControl.h"
#include "NikonControlTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <gphoto2/gphoto2-setting.h>

#include <dlfcn.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The number the test camera draws into a live-view frame (see TestCamlib.cpp): three
// grey blocks of 32x32 pixels, one hex digit each, lowest first, as 16 * digit + 8. Read
// from the middle of each block, away from the blur of the edges; -1 when a block holds
// no such level.
int liveViewFrameNumber(const QImage& image) {
    constexpr int kBlock = 32;
    if (image.width() < 3 * kBlock || image.height() < kBlock)
        return -1;
    int number = 0;
    for (int block = 0; block < 3; ++block) {
        int sum = 0;
        int count = 0;
        for (int y = kBlock / 4; y < 3 * kBlock / 4; ++y)
            for (int x = block * kBlock + kBlock / 4; x < block * kBlock + 3 * kBlock / 4; ++x) {
                sum += qGray(image.pixel(x, y));
                ++count;
            }
        const int level = sum / count;
        const int digit = (level - 8 + 8) / 16;
        if (digit < 0 || digit > 15 || std::abs(level - (16 * digit + 8)) > 5)
            return -1;
        number |= digit << (4 * block);
    }
    return number;
}

constexpr int kAttachMs = 15000;
constexpr int kShotMs = 20000;

class GphotoModuleTest : public ::testing::Test {
protected:
    QTemporaryDir camera; // the test camera's outside world
    std::unique_ptr<NikonControl> control;
    std::unique_ptr<RecordingDelegate> delegate;
    // The calls through the module's entry, in the tests that wait for its polls: made
    // before open(), so that it sees every call of the worker.
    std::unique_ptr<EntryLog> log;
    decltype(&GphotoCamera_SetTimeScale) setTimeScale = nullptr;

    QTemporaryDir home; // libgphoto2 keeps its settings below $HOME

    void SetUp() override {
        ASSERT_TRUE(camera.isValid() && home.isValid());
        // Never put back: a camera worker may still write there after a test has ended.
        qputenv("HOME", QFile::encodeName(home.path()));
        // The module's journal of pending pictures lives in the data folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        // libgphoto2 makes its folder only when it first reads its settings in a process.
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".gphoto")));
        qputenv("GLIMMERBOX_BUNDLES_DIR", GPHOTO_TEST_BUNDLES_DIR);
        qputenv("CAMLIBS", GPHOTO_TEST_CAMLIBS_DIR);
        qputenv("IOLIBS", GPHOTO_TEST_IOLIBS_DIR);
        qunsetenv("GLIMMERBOX_SIM_CAMERA");
        selectModuleSet(ModuleSet::Gphoto);
        control = NikonControl::create();
        ASSERT_NE(control, nullptr) << "the libgphoto2 module could not be loaded";
        ASSERT_EQ(moduleCount, 1u);
        const std::string path =
            std::string(GPHOTO_TEST_BUNDLES_DIR) + "/" + kGphotoModuleName + ".bundle";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        auto addPort = reinterpret_cast<decltype(&GphotoCamera_AddPort)>(
            dlsym(handle, "GphotoCamera_AddPort"));
        setTimeScale = reinterpret_cast<decltype(&GphotoCamera_SetTimeScale)>(
            dlsym(handle, "GphotoCamera_SetTimeScale"));
        dlclose(handle); // the control object keeps the module loaded
        ASSERT_NE(addPort, nullptr);
        ASSERT_NE(setTimeScale, nullptr);
        addPort("Nikon DSC D750", ("disk:" + camera.path()).toUtf8().constData());
        delegate = std::make_unique<RecordingDelegate>();
        control->setDelegate(delegate.get());
    }

    void TearDown() override {
        if (setTimeScale)
            setTimeScale(1.0);
        if (control)
            control->close();
        control.reset();
        log.reset(); // once the worker has ended
    }

    bool openAndAttach() {
        control->open();
        return waitUntil([&] { return control->connected(); }, kAttachMs);
    }

    void write(const QString& name, const QByteArray& text, bool append = true) const {
        QFile file(camera.filePath(name));
        ASSERT_TRUE(file.open(append ? QIODevice::Append : QIODevice::WriteOnly));
        file.write(text);
    }
    void fault(const QByteArray& line) const { write(QStringLiteral("faults"), line + '\n'); }
    // Turns the body's dials: put in place whole, as the camera may read it at any time.
    void turnDials(const QString& file, const QByteArray& lines) const {
        write(QStringLiteral("dial.new"), lines, false);
        ASSERT_TRUE(
            QFile::rename(camera.filePath(QStringLiteral("dial.new")), camera.filePath(file)));
    }
    bool onCard(const QString& name) const {
        return QFileInfo::exists(camera.filePath(QStringLiteral("card/") + name));
    }
    QByteArray read(const QString& name) const {
        QFile file(camera.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray taken(const QString& name) const { return read(QStringLiteral("taken/") + name); }
    // The camera's current value of a widget, as it wrote it down.
    QString setting(const QString& widget) const {
        for (const QByteArray& line : read(QStringLiteral("settings")).split('\n'))
            if (line.startsWith(widget.toUtf8() + ' '))
                return QString::fromUtf8(line.mid(widget.size() + 1));
        return {};
    }
    bool waitForImages(size_t count, int timeoutMs = kShotMs) {
        return waitUntil([&] { return delegate->images().size() >= count; }, timeoutMs);
    }
    bool waitUntilIdle() {
        return waitUntil([&] { return !control->busy(); }, kShotMs);
    }
    // See CaptureFixture::pollsPass(); needs `log`.
    bool pollsPass(int count = 3) { return ::pollsPass(*log, 0, count); }
};

TEST_F(GphotoModuleTest, AttachPublishesTheBodyAndUnplugDetachesIt) {
    Watchdog watchdog(90, "attach and detach");
    ASSERT_TRUE(openAndAttach());
    EXPECT_EQ(control->name(), QStringLiteral("Camera: Nikon D750"));
    EXPECT_EQ(control->lens(), QStringLiteral("Lens: AF-S Nikkor 24-120mm f/4G ED VR"));
    EXPECT_EQ(control->battery(), QStringLiteral("Battery: 87%"));
    EXPECT_EQ(control->focusMode(), QStringLiteral("Focus Mode: AF-S"));
    EXPECT_EQ(control->focalLength(), QStringLiteral("Focal Length: 50 mm"));
    ASSERT_EQ(control->shutterValues().size(), 53);
    EXPECT_EQ(control->shutterValues().at(12), QStringLiteral("1/250 sec"));
    EXPECT_EQ(control->shutterSelected(), 12u);
    EXPECT_TRUE(control->shutterEditable());
    EXPECT_EQ(control->apertureValues().at(3), QStringLiteral("F5.6"));
    EXPECT_EQ(control->exposureCompValues().size(), 31);
    EXPECT_EQ(control->exposureCompValues().at(15), QStringLiteral("+0.0 EV"));
    EXPECT_EQ(control->meteringValues(), (QStringList{"Matrix", "Center", "Spot"}));
    // Sent after `connected`, without waiting.
    EXPECT_TRUE(waitUntil([&] { return control->canLiveView(); }));
    EXPECT_EQ(setting(QStringLiteral("capturetarget")), QStringLiteral("Memory card"))
        << "pictures go to the card, which outlives a crash, and are downloaded at once";

    write(QStringLiteral("unplugged"), {});
    ASSERT_TRUE(waitUntil([&] { return !control->connected(); }, kAttachMs));
    // `connected` goes first; the values that stand for no camera follow, metering late.
    ASSERT_TRUE(waitUntil([&] { return control->meteringValues().isEmpty(); }));
    EXPECT_EQ(control->name(), QStringLiteral("Camera: --"));
    EXPECT_TRUE(control->shutterValues().isEmpty());
    EXPECT_FALSE(control->canLiveView());

    ASSERT_TRUE(QFile::remove(camera.filePath(QStringLiteral("unplugged"))));
    ASSERT_TRUE(waitUntil([&] { return control->connected(); }, kAttachMs)) << "plugged in again";
    EXPECT_EQ(control->name(), QStringLiteral("Camera: Nikon D750"));
}

struct SettingCase {
    const char* name;
    const char* key;
    uint index;
    const char* widget;
    const char* value; // what the camera holds afterwards
};

class GphotoSettingTest : public GphotoModuleTest,
                          public ::testing::WithParamInterface<SettingCase> {};

TEST_P(GphotoSettingTest, ReachesTheCameraAndStays) {
    Watchdog watchdog(90, GetParam().name);
    log = std::make_unique<EntryLog>();
    ASSERT_TRUE(openAndAttach());
    const SettingCase& c = GetParam();
    control->setValue(QString::fromLatin1(c.key), c.index);
    ASSERT_TRUE(waitUntil([&] { return setting(QString::fromLatin1(c.widget)) == c.value; }))
        << "camera holds " << setting(QString::fromLatin1(c.widget)).toStdString();
    // The camera's report of the new value, sent at the module's next poll, comes back as the
    // same index.
    ASSERT_TRUE(pollsPass());
    EXPECT_EQ(control->property(c.key).toUInt(), c.index);
}

INSTANTIATE_TEST_SUITE_P(
    EverySettingTheBodyOffers, GphotoSettingTest,
    ::testing::Values(
        SettingCase{"Shutter", "shutterSelected", 20, "shutterspeed2", "1/40"},
        SettingCase{"Aperture", "apertureSelected", 6, "f-number", "f/8"},
        SettingCase{"ExposureComp", "exposureCompSelected", 18, "exposurecompensation", "1"},
        SettingCase{"WhiteBalance", "wbmodeSelected", 5, "whitebalance", "Cloudy"},
        SettingCase{"Sensitivity", "sensitivitySelected", 6, "iso", "400"},
        SettingCase{"Compression", "compressionSelected", 0, "imagequality", "JPEG Basic"},
        SettingCase{"ImageSize", "sizeSelected", 2, "imagesize", "3008x2008"},
        SettingCase{"Metering", "meteringSelected", 2, "exposuremetermode", "Spot"}),
    CaseName());

TEST_F(GphotoModuleTest, RefusedSettingSnapsBack) {
    Watchdog watchdog(60, "refused setting");
    ASSERT_TRUE(openAndAttach());
    control->setValue(QStringLiteral("shutterSelected"), 999u);
    ASSERT_TRUE(waitUntil([&] { return control->shutterSelected() == 12u; }));
    EXPECT_EQ(setting(QStringLiteral("shutterspeed2")), QStringLiteral("1/250"));
}

TEST_F(GphotoModuleTest, SingleShotDeliversTheJpegByteForByte) {
    Watchdog watchdog(90, "single shot");
    ASSERT_TRUE(openAndAttach());
    control->capture();
    ASSERT_TRUE(waitForImages(1));
    ASSERT_TRUE(waitUntilIdle());
    const auto images = delegate->images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].method, NikonControlDelegate::Method::DidCaptureJPEGImage);
    EXPECT_TRUE(images[0].onMainThread);
    const QByteArray expected = taken(QStringLiteral("DSC_0001.JPG"));
    ASSERT_GT(expected.size(), 1000);
    EXPECT_EQ(images[0].first, expected);
    EXPECT_EQ(delegate->count(NikonControlDelegate::Method::DidNotCaptureImage), 0);
}

TEST_F(GphotoModuleTest, RawPlusJpegShotDeliversThePairOnce) {
    Watchdog watchdog(90, "RAW+JPEG");
    ASSERT_TRUE(openAndAttach());
    control->setValue(QStringLiteral("compressionSelected"), 6u); // "NEF+Fine"
    ASSERT_TRUE(waitUntil([&] { return setting(QStringLiteral("imagequality")) == "NEF+Fine"; }));
    control->capture();
    ASSERT_TRUE(waitForImages(1));
    ASSERT_TRUE(waitUntilIdle());
    const auto images = delegate->images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].method, NikonControlDelegate::Method::DidCaptureRAWAndJPEGImage);
    EXPECT_EQ(images[0].first, taken(QStringLiteral("DSC_0001.NEF")));
    EXPECT_EQ(images[0].second, taken(QStringLiteral("DSC_0001.JPG")));
    EXPECT_EQ(images[0].first.size(), 1500000);
}

TEST_F(GphotoModuleTest, BracketingShootsEachShutterSpeedOfTheRange) {
    Watchdog watchdog(120, "bracketing");
    ASSERT_TRUE(openAndAttach());
    control->setShutterMin(14);
    control->setShutterMax(10);
    control->setShutterStep(1);
    control->startBracketing();
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->count(NikonControlDelegate::Method::DidFinishBracketing) == 1; },
        3 * kShotMs));
    const auto images = delegate->images();
    ASSERT_EQ(images.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(images[static_cast<size_t>(i)].first,
                  taken(QStringLiteral("DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'))))
            << i;
    EXPECT_EQ(read(QStringLiteral("shots")),
              QByteArray("DSC_0001 1/400\nDSC_0002 1/250\nDSC_0003 1/160\n"));
    EXPECT_FALSE(control->busy());
}

TEST_F(GphotoModuleTest, IntervalShootingRepeatsUntilStopped) {
    Watchdog watchdog(120, "interval");
    ASSERT_TRUE(openAndAttach());
    control->setIntervalSeconds(1);
    control->startInterval();
    ASSERT_TRUE(waitForImages(2, 3 * kShotMs));
    control->stopInterval();
    ASSERT_TRUE(waitUntilIdle());
    const auto images = delegate->images();
    for (size_t i = 0; i < images.size(); ++i)
        EXPECT_EQ(images[i].first,
                  taken(QStringLiteral("DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'))));
}

TEST_F(GphotoModuleTest, LiveViewDeliversFreshFramesUntilSwitchedOff) {
    Watchdog watchdog(90, "live view");
    ASSERT_TRUE(openAndAttach());
    // The test camera numbers its frames; each picture shown must be a newer one.
    std::vector<int> numbers;
    QObject::connect(control.get(), &NikonControl::liveViewImageChanged, [&] {
        const QImage image = control->liveViewImage();
        if (!image.isNull())
            numbers.push_back(liveViewFrameNumber(image));
    });
    control->enableLiveView();
    ASSERT_TRUE(waitUntil([&] { return control->inLiveView(); }));
    EXPECT_EQ(setting(QStringLiteral("viewfinder")), QStringLiteral("1"));
    ASSERT_TRUE(waitUntil([&] { return numbers.size() >= 10; }));
    control->disableLiveView();
    // The flag and the cleared picture come one after the other.
    ASSERT_TRUE(
        waitUntil([&] { return !control->inLiveView() && control->liveViewImage().isNull(); }));
    EXPECT_EQ(setting(QStringLiteral("viewfinder")), QStringLiteral("0"));
    EXPECT_GE(numbers.front(), 1) << "a frame without a readable number";
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_GT(numbers[i], numbers[i - 1]) << "frame " << i << " is not a newer one";
}

// A body that gives no live-view picture (libgphoto2's preview fails every time): live view
// ends after about a second of failed frames, the module stops asking libgphoto2 for
// previews, the capture commands are unlocked and the reason is there to show.
TEST_F(GphotoModuleTest, PreviewThatAlwaysFailsEndsLiveViewWithAReason) {
    Watchdog watchdog(90, "failing preview");
    write(QStringLiteral("nopreview"), {});
    ASSERT_TRUE(openAndAttach());
    ASSERT_TRUE(waitUntil([&] { return control->canLiveView(); }));
    control->enableLiveView();
    EXPECT_TRUE(control->lock());
    ASSERT_TRUE(waitUntil([&] { return !control->liveViewMessage().isEmpty(); }))
        << "previews asked for: " << read(QStringLiteral("previews")).toStdString();
    EXPECT_TRUE(control->liveViewMessage().contains(QStringLiteral("Live view stopped")));
    EXPECT_FALSE(control->lock()) << "capture is available again";
    EXPECT_FALSE(control->inLiveView());
    EXPECT_TRUE(control->liveViewImage().isNull());
    EXPECT_EQ(setting(QStringLiteral("viewfinder")), QStringLiteral("0"))
        << "the body's live view is switched off again";
    const QByteArray previews = read(QStringLiteral("previews"));
    EXPECT_GE(previews.trimmed().toInt(), 3);
    // A few periods of the worker's frame timer (a frame every 0.1 s), which asks for them.
    ASSERT_TRUE(workerTimerPasses(*control, 300));
    EXPECT_EQ(read(QStringLiteral("previews")), previews) << "the module stopped asking";

    control->capture();
    ASSERT_TRUE(waitForImages(1));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(delegate->images()[0].first, taken(QStringLiteral("DSC_0001.JPG")));
}

struct FaultCase {
    const char* name;
    const char* fault;
    bool delivered; // the picture still arrives whole
    bool reported;  // the user hears of a shot that did not work
    bool stayAttached;
};

class GphotoFaultTest : public GphotoModuleTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(GphotoFaultTest, EndsAsThePhotographerExpects) {
    Watchdog watchdog(120, GetParam().name);
    const FaultCase& c = GetParam();
    write(QStringLiteral("config"), "chunk 16384\n"); // a transfer of several blocks
    log = std::make_unique<EntryLog>();
    ASSERT_TRUE(openAndAttach());
    fault(c.fault);
    control->capture();
    if (c.delivered) {
        ASSERT_TRUE(waitForImages(1));
        EXPECT_EQ(delegate->images()[0].first, taken(QStringLiteral("DSC_0001.JPG")));
    } else if (c.reported) {
        ASSERT_TRUE(waitUntil(
            [&] { return delegate->count(NikonControlDelegate::Method::DidNotCaptureImage) > 0; },
            kShotMs));
    }
    if (c.stayAttached) {
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_TRUE(control->connected());
        EXPECT_EQ(delegate->count(NikonControlDelegate::Method::DidNotCaptureImage) > 0,
                  c.reported);
        // The camera works on.
        const size_t before = delegate->images().size();
        control->capture();
        ASSERT_TRUE(waitForImages(before + 1));
    } else {
        ASSERT_TRUE(waitUntil([&] { return !control->connected(); }, kAttachMs));
        ASSERT_TRUE(waitUntilIdle());
        for (const auto& image : delegate->images())
            EXPECT_EQ(image.first, taken(QStringLiteral("DSC_0001.JPG")))
                << "nothing partial is delivered";
        if (c.reported) {
            // The camera's going is told once, however its module shows it.
            ASSERT_TRUE(waitUntil([&] { return control->shutterValues().isEmpty(); }));
            ASSERT_TRUE(pollsPass()); // a second report would follow at once
            EXPECT_EQ(delegate->count(NikonControlDelegate::Method::DidNotCaptureImage), 1);
            EXPECT_EQ(delegate->count(NikonControlDelegate::CaptureFailure::CameraGone), 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    InjectedFaults, GphotoFaultTest,
    ::testing::Values(FaultCase{"BusyCameraIsAskedAgain", "busy 3", true, false, true},
                      FaultCase{"IOErrorOnReleaseFailsTheShot", "io 1", false, true, true},
                      FaultCase{"ShortFileIsFetchedAgain", "short 1000", true, false, true},
                      FaultCase{"RemovalMidTransferDetaches", "remove 1", false, true, false}),
    CaseName());

TEST_F(GphotoModuleTest, CameraHeldByAnotherProgramIsReportedInWordsAndTakenLater) {
    Watchdog watchdog(90, "claim");
    fault("claim 1");
    ::testing::internal::CaptureStderr();
    const bool attached = openAndAttach();
    const std::string messages = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(attached) << "taken at a later look";
    EXPECT_NE(messages.find("could not be claimed"), std::string::npos) << messages;
    EXPECT_NE(messages.find("gvfs"), std::string::npos) << messages;
    EXPECT_NE(messages.find("gio mount -s gphoto2"), std::string::npos) << messages;
}

// Long exposures, played at a twentieth of their time: the test camera's exposure takes 50 ms
// per second of shutter time (twice that with noise reduction), and the module's wait for the
// pictures is scaled by the same 0.05. The wait a fixed limit gave (45 s, here 2.25 s) is
// shorter than these exposures; the wait derived from the shutter speed is not.
struct ExposureCase {
    const char* name;
    uint shutter; // index into the body's speeds: 36 "1", 51 "30", 52 "Bulb"
    const char* config;
    bool delivered;
};

class GphotoLongExposureTest : public GphotoModuleTest,
                               public ::testing::WithParamInterface<ExposureCase> {};

TEST_P(GphotoLongExposureTest, ShotStillExposingIsNotFailed) {
    Watchdog watchdog(120, GetParam().name);
    const ExposureCase& c = GetParam();
    write(QStringLiteral("config"), c.config);
    setTimeScale(0.05);
    ASSERT_TRUE(openAndAttach());
    const QString speed = control->shutterValues().value(static_cast<int>(c.shutter));
    control->setValue(QStringLiteral("shutterSelected"), c.shutter);
    ASSERT_TRUE(waitUntil([&] {
        return setting(QStringLiteral("shutterspeed2")) + QStringLiteral(" sec") == speed ||
               setting(QStringLiteral("shutterspeed2")) == speed;
    })) << speed.toStdString();
    control->capture();
    if (c.delivered) {
        ASSERT_TRUE(waitForImages(1, 60000));
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(delegate->images()[0].first, taken(QStringLiteral("DSC_0001.JPG")));
        EXPECT_EQ(delegate->count(NikonControlDelegate::Method::DidNotCaptureImage), 0)
            << "a shot that was still exposing was reported failed";
    } else {
        // A body that never delivers is still given up, once its exposure is long past.
        ASSERT_TRUE(waitUntil(
            [&] { return delegate->count(NikonControlDelegate::Method::DidNotCaptureImage) > 0; },
            60000));
        ASSERT_TRUE(waitUntilIdle());
        // The body holds the picture in its memory all along: a later look may fetch it,
        // sooner or later as the machine goes, but only ever whole.
        for (const auto& image : delegate->images())
            EXPECT_EQ(image.first, taken(QStringLiteral("DSC_0001.JPG")));
        EXPECT_TRUE(control->connected());
    }
}

INSTANTIATE_TEST_SUITE_P(
    ScaledExposures, GphotoLongExposureTest,
    ::testing::Values(
        // 30 s with long-exposure noise reduction keeps the body busy 60 s (here 3 s).
        ExposureCase{"ThirtySecondsWithNoiseReduction", 51, "exposure 50\nnoisereduction 1\n",
                     true},
        // Bulb has no fixed limit: 3 s here would be a minute on a real body.
        ExposureCase{"BulbHeldOpen", 52, "bulb 3000\n", true},
        // A 1 s exposure that lasts 100 s: the body is given up once the wait for 1 s has
        // passed (2.3 s here), and the shot fails.
        ExposureCase{"OneSecondThatNeverDelivers", 36, "exposure 100000\n", false}),
    CaseName());

// Turning the dials on the body left the settings bar at the old values: the property-change
// events were dropped and the settings never read again. A body that reports the change and
// one that says nothing are both followed.
TEST_F(GphotoModuleTest, DialsTurnedOnTheBodyAreShown) {
    Watchdog watchdog(90, "dials");
    ASSERT_TRUE(openAndAttach());
    ASSERT_EQ(control->apertureSelected(), 3u);
    ASSERT_EQ(control->exposureCompSelected(), 15u);
    const struct {
        const char* file;
        const char* lines;
        uint aperture;     // index of the aperture turned to
        uint compensation; // index of the compensation turned to
    } cases[] = {
        {"dial", "f-number f/11\nexposurecompensation 1\n", 9, 18},
        {"dial-quiet", "f-number f/8\nexposurecompensation -1\n", 6, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        turnDials(QString::fromLatin1(c.file), c.lines);
        ASSERT_TRUE(waitUntil([&] {
            return control->apertureSelected() == c.aperture &&
                   control->exposureCompSelected() == c.compensation;
        })) << control->apertureSelected()
            << " " << control->exposureCompSelected();
        EXPECT_EQ(control->apertureValues().at(int(c.aperture)),
                  QStringLiteral("F") + setting(QStringLiteral("f-number")).mid(2));
    }
    // A shot changes nothing of that.
    control->capture();
    ASSERT_TRUE(waitForImages(1));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(control->apertureSelected(), 6u);
    EXPECT_EQ(control->exposureCompSelected(), 12u);
}

// A full camera memory made the shot wait out the 45 s release limit and then say "Check
// camera settings". The shot now fails at once with its own reason, whether the body says so
// during the capture (StoreFull event) or refuses the release; the camera then works on.
TEST_F(GphotoModuleTest, FullMemoryFailsTheShotWithItsReason) {
    Watchdog watchdog(120, "full memory");
    ASSERT_TRUE(openAndAttach());
    int failures = 0;
    for (const char* what : {"full 1", "refusefull 1"}) {
        SCOPED_TRACE(what);
        fault(what);
        control->capture();
        ++failures;
        // Bounded far below the release limit: only the right reason ends this wait.
        ASSERT_TRUE(waitUntil(
            [&] {
                return delegate->count(NikonControlDelegate::CaptureFailure::MemoryFull) ==
                       failures;
            },
            kShotMs));
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(delegate->count(NikonControlDelegate::CaptureFailure::NotReleased), 0);
        EXPECT_TRUE(delegate->images().empty());
    }
    control->capture();
    ASSERT_TRUE(waitForImages(1));
    EXPECT_EQ(delegate->images()[0].first, taken(QStringLiteral("DSC_0001.JPG")));
}

// The module deleted the camera's file before the program had the picture: a crash in
// between lost it. The file is still on the camera when the program receives the picture,
// and goes only afterwards.
class WatchingDelegate : public RecordingDelegate {
public:
    std::function<bool()> onCamera;
    std::vector<bool> stillOnCamera; // at each delivery
    void controlDidCaptureJPEGImageWithData(NikonControl* control,
                                            const QByteArray& jpeg) override {
        stillOnCamera.push_back(onCamera());
        RecordingDelegate::controlDidCaptureJPEGImageWithData(control, jpeg);
    }
};

TEST_F(GphotoModuleTest, PictureLeavesTheCameraOnlyOnceTheProgramHasIt) {
    Watchdog watchdog(90, "delete after delivery");
    auto watching = std::make_unique<WatchingDelegate>();
    watching->onCamera = [&] { return onCard(QStringLiteral("DSC_0001.JPG")); };
    WatchingDelegate* seen = watching.get();
    control->setDelegate(watching.get());
    delegate = std::move(watching);
    ASSERT_TRUE(openAndAttach());
    control->capture();
    ASSERT_TRUE(waitForImages(1));
    ASSERT_EQ(seen->stillOnCamera, std::vector<bool>{true});
    EXPECT_TRUE(waitUntil([&] { return !onCard(QStringLiteral("DSC_0001.JPG")); }))
        << "deleted once the program has it";
    EXPECT_EQ(delegate->images()[0].first, taken(QStringLiteral("DSC_0001.JPG")));
}

// A body without a card captures into its memory, where libgphoto2 fetches the picture as the
// body announces it ("/capt0000.jpg"); it is delivered byte for byte all the same.
TEST_F(GphotoModuleTest, BodyWithoutACardCapturesIntoItsMemory) {
    Watchdog watchdog(90, "no card");
    write(QStringLiteral("config"), "nocard 1\n");
    ASSERT_TRUE(openAndAttach());
    EXPECT_EQ(setting(QStringLiteral("capturetarget")), QStringLiteral("Internal RAM"));
    control->capture();
    ASSERT_TRUE(waitForImages(1));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(delegate->images()[0].first, taken(QStringLiteral("DSC_0001.JPG")));
    EXPECT_EQ(delegate->count(NikonControlDelegate::Method::DidNotCaptureImage), 0);
}

// Pictures that an earlier run had not saved are taken at the next attach, oldest first, a
// RAW+JPEG pair as one picture; a file on the card that the program never asked for stays
// untouched, and the next shot gets a name of its own. The stand-in camera lays its files out
// as libgphoto2's PTP driver does (nothing in "/", the card below /store_00010001/DCIM), where
// a scan of "/" found nothing.
TEST_F(GphotoModuleTest, PicturesLeftInTheCameraAreTakenAtAttach) {
    Watchdog watchdog(120, "left in the camera");
    // A file of the photographer's own, already on the card.
    ASSERT_TRUE(QDir(camera.path()).mkpath(QStringLiteral("card")));
    const QByteArray strangers = QByteArray("\xff\xd8\xff\xe0not ours", 12);
    write(QStringLiteral("card/DSC_0000.JPG"), strangers, false);

    // The earlier run: its delegate takes no picture, so none is saved.
    for (const auto method : {NikonControlDelegate::Method::DidCaptureJPEGImage,
                              NikonControlDelegate::Method::DidCaptureRAWAndJPEGImage})
        delegate->unanswered.insert(method);
    ASSERT_TRUE(openAndAttach());
    control->capture();
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->count(NikonControlDelegate::CaptureFailure::LeftOnCamera) == 1; },
        kShotMs));
    ASSERT_TRUE(waitUntilIdle());
    control->setValue(QStringLiteral("compressionSelected"), 6u); // "NEF+Fine"
    ASSERT_TRUE(waitUntil([&] { return setting(QStringLiteral("imagequality")) == "NEF+Fine"; }));
    control->capture();
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->count(NikonControlDelegate::CaptureFailure::LeftOnCamera) == 2; },
        kShotMs));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(delegate->images().empty());
    for (const char* name : {"DSC_0001.JPG", "DSC_0002.JPG", "DSC_0002.NEF"})
        EXPECT_TRUE(onCard(QString::fromLatin1(name))) << name << " was deleted unsaved";
    control->close();
    control.reset();

    // The next run.
    selectModuleSet(ModuleSet::Gphoto);
    control = NikonControl::create();
    ASSERT_NE(control, nullptr);
    delegate = std::make_unique<RecordingDelegate>();
    control->setDelegate(delegate.get());
    ASSERT_TRUE(openAndAttach());
    ASSERT_TRUE(waitForImages(2));
    ASSERT_TRUE(waitUntilIdle());
    auto images = delegate->images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].method, NikonControlDelegate::Method::DidCaptureJPEGImage);
    EXPECT_EQ(images[0].first, taken(QStringLiteral("DSC_0001.JPG")));
    EXPECT_EQ(images[1].method, NikonControlDelegate::Method::DidCaptureRAWAndJPEGImage);
    EXPECT_EQ(images[1].first, taken(QStringLiteral("DSC_0002.NEF")));
    EXPECT_EQ(images[1].second, taken(QStringLiteral("DSC_0002.JPG")));
    EXPECT_TRUE(waitUntil([&] {
        return QDir(camera.filePath(QStringLiteral("card"))).entryList(QDir::Files) ==
               QStringList{QStringLiteral("DSC_0000.JPG")};
    })) << "what was taken is deleted, and only that";
    EXPECT_EQ(read(QStringLiteral("card/DSC_0000.JPG")), strangers);
    // The stand-in body starts at JPEG Fine at every open.
    control->capture();
    ASSERT_TRUE(waitForImages(3));
    EXPECT_EQ(delegate->images()[2].first, taken(QStringLiteral("DSC_0003.JPG")));
}

// The user's libgphoto2 capture target ("sdram") was left changed after one start, which
// changed where every libgphoto2 program captures to. It is put back when the camera is
// closed, and at the next start after a run that could not (killed).
TEST_F(GphotoModuleTest, UsersCaptureTargetIsPutBack) {
    Watchdog watchdog(90, "capture target");
    const auto target = [] {
        char id[] = "ptp2", key[] = "capturetarget";
        char value[1024] = {};
        return gp_setting_get(id, key, value) == 0 ? std::string(value) : std::string("none");
    };
    const auto set = [](const char* idText, const char* keyText, const char* valueText) {
        std::string id = idText, key = keyText, value = valueText;
        gp_setting_set(id.data(), key.data(), value.data());
    };
    const QString file = home.filePath(QStringLiteral(".gphoto/settings"));
    const auto fileSays = [&](const QByteArray& line) {
        QFile settings(file);
        return settings.open(QIODevice::ReadOnly) && settings.readAll().split('\n').contains(line);
    };
    // Once the user's value is back, nothing of ours is left in the file (an emptied note
    // stayed there for good).
    const auto noteLeft = [&] {
        QFile settings(file);
        return settings.open(QIODevice::ReadOnly) && settings.readAll().contains("glimmerbox=");
    };

    set("ptp2", "capturetarget", "sdram");
    ASSERT_TRUE(openAndAttach());
    EXPECT_EQ(setting(QStringLiteral("capturetarget")), QStringLiteral("Memory card"));
    EXPECT_EQ(target(), "card") << "the camera captures to its card while attached";
    control->close();
    control.reset();
    EXPECT_EQ(target(), "sdram");
    EXPECT_TRUE(fileSays("ptp2=capturetarget=sdram"));
    EXPECT_TRUE(waitUntil([&] { return !noteLeft(); }));

    // A run killed while attached left "card" and its note of the user's value.
    set("glimmerbox", "ptp2-capturetarget", "sdram");
    set("ptp2", "capturetarget", "card");
    write(QStringLiteral("unplugged"), {});
    selectModuleSet(ModuleSet::Gphoto);
    control = NikonControl::create();
    ASSERT_NE(control, nullptr);
    control->open();
    EXPECT_TRUE(waitUntil([&] {
        return target() == "sdram" && fileSays("ptp2=capturetarget=sdram");
    })) << "put back at the start, camera or not";
    EXPECT_TRUE(waitUntil([&] { return !noteLeft(); }));
}

// The Size pop-up said "L" at a body's smallest size, L/M/S being given by place; the body's
// own texts show unless it names three sizes from the largest down. A shutter speed that
// carries its unit read "0.0100s sec".
TEST_F(GphotoModuleTest, ChoicesReadAsTheBodyNamesThem) {
    Watchdog watchdog(90, "choice texts");
    write(QStringLiteral("config"), "choices imagesize 640x480,1920x1280,6016x4016 0\n"
                                    "choices shutterspeed2 0.0100s,1/250,30s,Bulb 1\n");
    ASSERT_TRUE(openAndAttach());
    EXPECT_EQ(control->sizeValues(), (QStringList{"640x480", "1920x1280", "6016x4016"}));
    EXPECT_EQ(control->sizeSelected(), 0u);
    EXPECT_EQ(control->shutterValues(), (QStringList{"0.0100 sec", "1/250 sec", "30 sec", "Bulb"}));
    EXPECT_EQ(control->shutterSelected(), 1u);
}

TEST_F(GphotoModuleTest, ThreeSizesFromTheLargestDownReadLMS) {
    Watchdog watchdog(90, "L M S");
    ASSERT_TRUE(openAndAttach());
    EXPECT_EQ(control->sizeValues(), (QStringList{"L", "M", "S"}));
}

// libgphoto2 translates its widgets' choices and its error texts into the user's language:
// under German the capture target stayed on the card ("interner Speicher" holds no "ram"), a
// full memory and a focus refusal read as unknown failures, metering read as no mode, and
// Bulb and Time were unknown speeds, so the open shutter was failed after the wait for the
// longest timed speed. The program runs in German here, as a Qt program does in a German
// session, against the test camera that translates as libgphoto2's PTP driver does.
class GphotoGermanTest : public GphotoModuleTest {
protected:
    void SetUp() override {
        m_language = qgetenv("LANGUAGE");
        m_all = qgetenv("LC_ALL");
        qputenv("LANGUAGE", "de");
        qputenv("LC_ALL", "de_DE.UTF-8");
        ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr)
            << "no German locale on this machine: scripts/install-deps generates de_DE.UTF-8";
        ASSERT_STREQ(dgettext("libgphoto2-6", "Internal RAM"), "interner Speicher")
            << "libgphoto2's German catalogue is not installed (package libgphoto2-l10n)";
        GphotoModuleTest::SetUp();
    }
    void TearDown() override {
        GphotoModuleTest::TearDown();
        restore("LANGUAGE", m_language);
        restore("LC_ALL", m_all);
        std::setlocale(LC_ALL, "");
    }

private:
    static void restore(const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray m_language;
    QByteArray m_all;
};

// A body without a card captures into its memory, one with a card onto the card, whatever
// language libgphoto2 names the two in.
TEST_F(GphotoGermanTest, CapturesIntoTheCameraMemoryAndFollowsMetering) {
    Watchdog watchdog(90, "German capture target and metering");
    char id[] = "ptp2", key[] = "capturetarget", card[] = "card";
    gp_setting_set(id, key, card);
    write(QStringLiteral("config"), "nocard 1\n");
    ASSERT_TRUE(openAndAttach());
    ASSERT_TRUE(control->wbmodeValues().contains(QStringLiteral("Automatisch")))
        << "the test camera does not speak German";
    EXPECT_EQ(setting(QStringLiteral("capturetarget")), QStringLiteral("Internal RAM"));
    EXPECT_EQ(control->meteringSelected(), 0u);
    const struct {
        uint index;
        const char* value;
    } modes[] = {{2, "Spot"}, {1, "Center Weighted"}, {0, "Matrix"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.value);
        control->setValue(QStringLiteral("meteringSelected"), mode.index);
        EXPECT_TRUE(waitUntil([&] {
            return setting(QStringLiteral("exposuremetermode")) == QLatin1String(mode.value);
        }));
        EXPECT_TRUE(waitUntil([&] { return control->meteringSelected() == mode.index; }));
    }
}

TEST_F(GphotoGermanTest, BodyWithACardCapturesOntoIt) {
    Watchdog watchdog(90, "German capture target with a card");
    char id[] = "ptp2", key[] = "capturetarget", sdram[] = "sdram";
    gp_setting_set(id, key, sdram);
    ASSERT_TRUE(openAndAttach());
    ASSERT_TRUE(control->wbmodeValues().contains(QStringLiteral("Automatisch")))
        << "the test camera does not speak German";
    EXPECT_EQ(setting(QStringLiteral("capturetarget")), QStringLiteral("Memory card"));
}

TEST_F(GphotoGermanTest, RefusedReleaseKeepsItsReason) {
    Watchdog watchdog(120, "German refusals");
    ASSERT_TRUE(openAndAttach());
    const struct {
        const char* fault;
        NikonControlDelegate::CaptureFailure reason;
    } cases[] = {{"refusefull 1", NikonControlDelegate::CaptureFailure::MemoryFull},
                 {"refusefocus 1", NikonControlDelegate::CaptureFailure::OutOfFocus}};
    int failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        fault(c.fault);
        control->capture();
        ++failures;
        ASSERT_TRUE(waitUntil(
            [&] {
                return delegate->count(NikonControlDelegate::Method::DidNotCaptureImage) ==
                       failures;
            },
            kShotMs));
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(delegate->count(c.reason), 1);
    }
    control->capture();
    ASSERT_TRUE(waitForImages(1));
    EXPECT_EQ(delegate->images()[0].first, taken(QStringLiteral("DSC_0001.JPG")));
}

class GphotoGermanOpenShutterTest : public GphotoGermanTest,
                                    public ::testing::WithParamInterface<const char*> {};

// The test camera exposes 3 s and the module's wait is scaled by 0.01: an unknown speed is
// given up after about a second, an open shutter is waited for.
TEST_P(GphotoGermanOpenShutterTest, IsWaitedForAndShownInTheInterfacesWords) {
    Watchdog watchdog(120, GetParam());
    write(QStringLiteral("config"), "choices shutterspeed2 1/250,30,Bulb,Time 0\nbulb 3000\n");
    setTimeScale(0.01);
    ASSERT_TRUE(openAndAttach());
    EXPECT_EQ(control->shutterValues(), (QStringList{"1/250 sec", "30 sec", "Bulb", "Time"}));
    const uint index = std::string(GetParam()) == "Bulb" ? 2 : 3;
    control->setValue(QStringLiteral("shutterSelected"), index);
    ASSERT_TRUE(waitUntil([&] { return setting(QStringLiteral("shutterspeed2")) == GetParam(); }));
    control->capture();
    ASSERT_TRUE(waitUntil(
        [&] {
            return !delegate->images().empty() ||
                   delegate->count(NikonControlDelegate::Method::DidNotCaptureImage) > 0;
        },
        60000));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(delegate->count(NikonControlDelegate::Method::DidNotCaptureImage), 0)
        << "an open shutter was failed while the body still exposed";
    ASSERT_EQ(delegate->images().size(), 1u);
    EXPECT_EQ(delegate->images()[0].first, taken(QStringLiteral("DSC_0001.JPG")));
    EXPECT_EQ(read(QStringLiteral("shots")), QByteArray("DSC_0001 ") + GetParam() + '\n');
}

INSTANTIATE_TEST_SUITE_P(BulbAndTime, GphotoGermanOpenShutterTest,
                         ::testing::Values("Bulb", "Time"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

} // namespace
