// The camera worker driven through the simulated camera modules: opening and
// polling the modules, a camera coming and going, the camera's change events,
// and ending the worker while it waits for the main thread.

#include "NikonControl.h"

#include "MaidInterface.h"
#include "ModuleLoader.h"
#include "NikonControlSimulation.h"
#include "NikonControlTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaProperty>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

const char* const kPublishedSettings[] = {"shutter", "aperture", "exposureComp", "wbmode",
                                          "wbtype",  "wbtemp",   "sensitivity",  "compression",
                                          "size",    "metering", "liveViewZoom"};
const char* const kTexts[] = {"name", "lens", "focalLength", "focusMode", "exposure", "battery"};

// Matches every parameter of an injected result.
constexpr uint32_t kAnyParam = 0xFFFFFFFFu;

// Polling interval the simulated modules report in these tests, in milliseconds.
constexpr uint32_t kFastPolling = 20;

class NikonControlWorker : public ::testing::Test {
protected:
    void SetUp() override {
        control = NikonControl::create();
        ASSERT_NE(control, nullptr) << "the camera modules of the build could not be loaded";
        sim = std::make_unique<SimulatedModules>();
        for (int i = 0; i < sim->count(); ++i)
            sim->setAsyncRate(i, kFastPolling);
        log = std::make_unique<EntryLog>();
    }

    void TearDown() override {
        control.reset(); // joins the worker before the entry points are put back
        log.reset();
        sim.reset();
    }

    // Attaches a camera on `module` and waits until `connected` is published.
    void attach(int module, const char* model = "D90") {
        sim->setBatteryLevel(module, 64);
        sim->attach(module, model);
        ASSERT_TRUE(waitUntil([&] { return control->connected(); }))
            << "no camera reported on module " << module;
    }

    void detach(int module) {
        sim->detach(module);
        ASSERT_TRUE(waitUntil([&] { return !control->connected(); }));
    }

    // Waits until every module in `modules` has been polled on its own module
    // object at least `times` times since the log was cleared.
    bool waitForPolls(const std::vector<int>& modules, int times = 3) {
        return waitUntil([&] {
            return std::all_of(modules.begin(), modules.end(),
                               [&](int m) { return log->polls(m) >= times; });
        });
    }

    QVariant get(const QString& property) const {
        return control->property(property.toLatin1().constData());
    }

    void expectNoCameraValues() {
        EXPECT_EQ(control->name(), "Camera: --");
        EXPECT_EQ(control->lens(), "Lens: --");
        EXPECT_EQ(control->focalLength(), "Focal Length: --");
        EXPECT_EQ(control->focusMode(), "Focus Mode: --");
        EXPECT_EQ(control->exposure(), "Exposure: --");
        EXPECT_EQ(control->battery(), "Battery: --");
        EXPECT_EQ(control->status(),
                  "Lens: --     Focal Length: --     Focus Mode: --     Exposure: --");
        for (const char* setting : kPublishedSettings) {
            const QString name = QLatin1String(setting);
            EXPECT_TRUE(get(name + "Values").toStringList().isEmpty()) << setting;
            EXPECT_EQ(get(name + "Selected").toUInt(), 0u) << setting;
            EXPECT_FALSE(get(name + "Editable").toBool()) << setting;
        }
        EXPECT_TRUE(control->wbspecValues().isEmpty());
        EXPECT_EQ(control->wbspecSelected(), 0u);
        EXPECT_FALSE(control->wbspecEditable());
        EXPECT_FALSE(control->connected());
        EXPECT_FALSE(control->canLiveView());
    }

    std::unique_ptr<NikonControl> control;
    std::unique_ptr<SimulatedModules> sim;
    std::unique_ptr<EntryLog> log;
};

int firstIndex(const QStringList& names, const QString& name) {
    return static_cast<int>(names.indexOf(name));
}

TEST_F(NikonControlWorker, AttachPublishesTextsThenSettingsAndConnectedLast) {
    control->open();
    ASSERT_TRUE(waitForPolls({0, 1, 2}));
    PropertyRecorder recorder(control.get());
    // What an observer of `connected` finds when it hears YES.
    QString nameAtConnect;
    QStringList shutterAtConnect;
    QObject::connect(control.get(), &NikonControl::connectedChanged, control.get(), [&] {
        nameAtConnect = control->name();
        shutterAtConnect = control->shutterValues();
    });
    attach(2);

    const QStringList names = recorder.names();
    int previous = -1;
    for (const char* text : kTexts) {
        const int at = firstIndex(names, QLatin1String(text));
        EXPECT_GT(at, previous) << text << " out of order in " << names.join(' ').toStdString();
        previous = at;
    }
    for (const char* setting : kPublishedSettings) {
        const int at = firstIndex(names, QLatin1String(setting) + "Values");
        EXPECT_GT(at, previous) << setting << " out of order in " << names.join(' ').toStdString();
        previous = at;
    }
    const int connectedAt = firstIndex(names, QStringLiteral("connected"));
    EXPECT_GT(connectedAt, previous);
    for (int i = connectedAt + 1; i < names.size(); ++i)
        EXPECT_TRUE(names[i] == "canLiveView") << names[i].toStdString() << " after connected";

    EXPECT_EQ(nameAtConnect, "Camera: Nikon D90");
    EXPECT_FALSE(shutterAtConnect.isEmpty());

    EXPECT_EQ(control->lens(), "Lens: 18-200mm f/3.5-5.6");
    EXPECT_EQ(control->focalLength(), "Focal Length: 50 mm");
    EXPECT_EQ(control->focusMode(), "Focus Mode: AF-S");
    EXPECT_EQ(control->battery(), "Battery: 64%");
    EXPECT_TRUE(control->exposure().startsWith("Exposure: "));
    EXPECT_TRUE(control->exposure().endsWith(" EV"));
    EXPECT_EQ(control->status(), control->lens() + "     " + control->focalLength() + "     " +
                                     control->focusMode() + "     " + control->exposure());
    for (const QString& speed : control->shutterValues())
        EXPECT_TRUE(speed.endsWith(" sec") || speed == "Bulb" || speed == "Hi" || speed == "Lo")
            << speed.toStdString();
    for (const QString& aperture : control->apertureValues())
        EXPECT_TRUE(aperture.startsWith('F') || aperture == "Lo" || aperture == "Hi")
            << aperture.toStdString();
    const QStringList compensation = control->exposureCompValues();
    ASSERT_GE(compensation.size(), 2);
    EXPECT_TRUE(compensation.first().startsWith('-')) << compensation.first().toStdString();
    EXPECT_TRUE(compensation.last().startsWith('+')) << compensation.last().toStdString();
    EXPECT_LT(control->exposureCompSelected(), uint(compensation.size()));
    EXPECT_EQ(control->wbtypeValues().size(), 7);
    EXPECT_FALSE(control->wbtempValues().isEmpty());
    for (const QString& temperature : control->wbtempValues())
        EXPECT_TRUE(temperature.endsWith('K')) << temperature.toStdString();
    EXPECT_EQ(control->sizeValues(), QStringList({"L", "M", "S"}));
    EXPECT_EQ(control->meteringValues(), QStringList({"Matrix", "Center", "Spot"}));
    EXPECT_TRUE(control->shutterEditable());
    EXPECT_TRUE(control->connected());
}

TEST_F(NikonControlWorker, DetachPublishesConnectedNoThenEveryDefault) {
    control->open();
    attach(3);
    // White-balance mode 12 makes wbspec show the colour temperatures, so the
    // detach has to clear it through the mirror.
    sim->changeValue(3, CNkCapWBMode, 12);
    ASSERT_TRUE(waitUntil([&] { return control->wbmodeSelected() == 12; }));
    ASSERT_FALSE(control->wbspecValues().isEmpty());

    PropertyRecorder recorder(control.get());
    sim->detach(3);
    ASSERT_TRUE(waitUntil([&] {
        return control->liveViewZoomEditable() == false && control->battery() == "Battery: --";
    }));
    ASSERT_TRUE(waitUntil([&] {
        return recorder.count("liveViewZoomValues") > 0; // the last default published
    }));
    const QStringList names = recorder.names();
    const int connectedAt = firstIndex(names, QStringLiteral("connected"));
    ASSERT_GE(connectedAt, 0);
    EXPECT_LT(connectedAt, firstIndex(names, QStringLiteral("name")));
    EXPECT_EQ(recorder.count("connected"), 1);
    expectNoCameraValues();
}

TEST_F(NikonControlWorker, OnlyTheActiveModuleIsPolledWhileACameraIsAttached) {
    control->open();
    const int modules = static_cast<int>(moduleCount);
    std::vector<int> all(static_cast<std::size_t>(modules));
    for (int i = 0; i < modules; ++i)
        all[static_cast<std::size_t>(i)] = i;
    ASSERT_TRUE(waitForPolls(all));
    std::vector<const tagNkMAIDObject*> objects;
    for (int i = 0; i < modules; ++i)
        objects.push_back(log->moduleObject(i));

    attach(2);
    log->clear();
    ASSERT_TRUE(waitForPolls({2}, 10));
    // Every poll reached module 2 and named module 2's own object: no other
    // module's timer runs.
    for (const EntryCall& call : log->calls())
        EXPECT_EQ(call.module, 2) << "command " << call.command;
    EXPECT_EQ(log->polledModuleObjects(), std::vector<const tagNkMAIDObject*>{objects[2]});

    detach(2);
    log->clear();
    ASSERT_TRUE(waitForPolls(all)) << "polling did not come back for every module";
    for (int i = 0; i < modules; ++i)
        EXPECT_EQ(log->moduleObject(i), objects[static_cast<std::size_t>(i)]) << "module " << i;
}

TEST_F(NikonControlWorker, EachModuleIsPolledAtItsOwnRate) {
    sim->setAsyncRate(0, 250);
    sim->removeCapability(1, MAIDObjectTypeModule, CNkCapModuleAsyncRate);
    control->open();
    ASSERT_TRUE(waitForPolls({0, 1, 2}, 1));
    EXPECT_DOUBLE_EQ(moduleAsyncIntervals[0], 0.25);
    EXPECT_DOUBLE_EQ(moduleAsyncIntervals[1], 0.5); // no rate: half a second
    EXPECT_DOUBLE_EQ(moduleAsyncIntervals[2], kFastPolling / 1000.0);
}

TEST_F(NikonControlWorker, AttachSetsTheLiveViewStateOfTheCamera) {
    control->open();
    struct Case {
        int module;
        const char* model;
        std::optional<uint32_t> type;
        bool canLiveView;
        int modelIndex;
    };
    const Case cases[] = {
        {2, "D90", std::nullopt, true, 7},  // type 0x29
        {0, "D40", std::nullopt, false, 0}, // type 0x12, outside the table
        {1, "D90", std::nullopt, true, 3},  // module 1 is model 3 whatever the type
        {0, "D90", 0x2C, true, 1},          {3, "D90", 0x36, true, 0},
    };
    for (const Case& c : cases) {
        if (c.type)
            sim->setCameraType(c.module, *c.type);
        attach(c.module, c.model);
        ASSERT_TRUE(waitUntil([&] { return control->canLiveView() == c.canLiveView; }))
            << c.model << " on module " << c.module;
        EXPECT_EQ(liveViewModelIndex, c.modelIndex) << c.model << " on module " << c.module;
        EXPECT_EQ(activeModuleIndex, c.module);
        detach(c.module);
        // The defaults follow the end of the detach on the worker.
        ASSERT_TRUE(waitUntil([&] { return control->battery() == "Battery: --"; }));
        EXPECT_FALSE(control->canLiveView());
        EXPECT_EQ(liveViewModelIndex, -1);
        EXPECT_EQ(activeModuleIndex, -1);
        sim->reset(c.module);
        sim->setAsyncRate(c.module, kFastPolling);
    }
}

TEST_F(NikonControlWorker, ModuleThatFailsToOpenStopsOpeningThere) {
    sim->injectResult(4, MAIDCommandOpenObject, kAnyParam, MAIDResultUnexpected, 1);
    control->open();
    ASSERT_TRUE(waitForPolls({0, 1, 2, 3}));
    for (int i = 4; i < sim->count(); ++i)
        EXPECT_EQ(log->polls(i), 0) << "module " << i;
    const auto calls = log->calls();
    for (const EntryCall& call : calls)
        EXPECT_LE(call.module, 4) << "module " << call.module << " was called";

    // A camera of module 1 coming and going restarts polling for 0, 2 and 3 only.
    attach(1);
    detach(1);
    log->clear();
    ASSERT_TRUE(waitForPolls({0, 1, 2, 3}));
    for (const EntryCall& call : log->calls())
        EXPECT_LE(call.module, 3) << "module " << call.module << " was called";
}

TEST_F(NikonControlWorker, CapabilityChangesRepublishWhatTheCameraChanged) {
    control->open();
    attach(0);
    struct Case {
        const char* what;
        uint32_t capability;
        uint32_t operations;
        QStringList published; // keys expected, others must stay silent
        QStringList silent;
    };
    const uint32_t readOnly = MAIDOperationGet | MAIDOperationGetArray;
    const Case cases[] = {
        {"shutter: the whole triple",
         CNkCapShutterSpeed,
         readOnly,
         {"shutterValues", "shutterEditable"},
         {}},
        {"white-balance mode: only the flag",
         CNkCapWBMode,
         readOnly,
         {"wbmodeEditable"},
         {"wbmodeValues"}},
        {"metering: only the flag",
         CNkCapMeteringMode,
         MAIDOperationGet,
         {"meteringEditable"},
         {"meteringValues"}},
        {"exposure compensation: the whole triple",
         CNkCapExposureComp,
         MAIDOperationGet,
         {"exposureCompValues", "exposureCompEditable"},
         {}},
        {"lens: the text", CNkCapLensInfo, MAIDOperationGet, {"lens", "status"}, {}},
        {"camera name: nothing", CNkCapSourceName, MAIDOperationGet, {}, {"name"}},
        {"battery: nothing", CNkCapBatteryLevel, MAIDOperationGet, {}, {"battery"}},
    };
    for (const Case& c : cases) {
        PropertyRecorder recorder(control.get());
        sim->setCapabilityOperations(0, c.capability, c.operations);
        // A changed metering mode behind it marks where the worker is done.
        const uint marker = (control->meteringSelected() + 1) % 3;
        sim->changeValue(0, CNkCapMeteringMode, marker);
        ASSERT_TRUE(waitUntil([&] { return control->meteringSelected() == marker; })) << c.what;
        for (const QString& key : c.published)
            EXPECT_GT(recorder.count(key), 0) << c.what << ": " << key.toStdString();
        for (const QString& key : c.silent)
            EXPECT_EQ(recorder.count(key), 0) << c.what << ": " << key.toStdString();
    }
    EXPECT_FALSE(control->shutterEditable());
    EXPECT_FALSE(control->wbmodeEditable());
    EXPECT_FALSE(control->meteringEditable());
    EXPECT_FALSE(control->shutterValues().isEmpty());
}

TEST_F(NikonControlWorker, ImageSizeThatDoesNotApplyIsCleared) {
    control->open();
    attach(0);
    ASSERT_EQ(control->sizeValues(), QStringList({"L", "M", "S"}));
    sim->setCapabilityVisibility(0, CNkCapImageSize, MAIDVisibilityUnavailable);
    // The flag is the last of the three published.
    ASSERT_TRUE(waitUntil([&] { return !control->sizeEditable(); }));
    EXPECT_TRUE(control->sizeValues().isEmpty());
    EXPECT_EQ(control->sizeSelected(), 0u);
    sim->setCapabilityVisibility(0, CNkCapImageSize, 0);
    ASSERT_TRUE(waitUntil([&] { return !control->sizeValues().isEmpty(); }));
    EXPECT_EQ(control->sizeValues(), QStringList({"L", "M", "S"}));
}

TEST_F(NikonControlWorker, ImageSizeUnavailableAtAttachKeepsTheNoCameraValues) {
    control->open();
    ASSERT_TRUE(waitForPolls({0}));
    sim->setCapabilityVisibility(0, CNkCapImageSize, MAIDVisibilityUnavailable);
    attach(0);
    EXPECT_TRUE(control->sizeValues().isEmpty());
    EXPECT_FALSE(control->sizeEditable());
    EXPECT_FALSE(control->shutterValues().isEmpty());
}

TEST_F(NikonControlWorker, ValueChangesRepublishOnlyTheIndex) {
    control->open();
    attach(0);
    struct Case {
        uint32_t capability;
        uint32_t value;
        const char* key;
    };
    const Case cases[] = {
        {CNkCapShutterSpeed, 3, "shutter"},       {CNkCapAperture, 2, "aperture"},
        {CNkCapExposureComp, 10, "exposureComp"}, {CNkCapWBFluorescentType, 4, "wbtype"},
        {CNkCapWBTuneColorTemp, 1, "wbtemp"},     {CNkCapImageSize, 2, "size"},
        {CNkCapMeteringMode, 1, "metering"},
    };
    for (const Case& c : cases) {
        PropertyRecorder recorder(control.get());
        const QString key = QLatin1String(c.key);
        sim->changeValue(0, c.capability, c.value);
        ASSERT_TRUE(waitUntil([&] { return get(key + "Selected").toUInt() == c.value; })) << c.key;
        EXPECT_EQ(recorder.count(key + "Values"), 0) << c.key;
        EXPECT_EQ(recorder.count(key + "Editable"), 0) << c.key;
    }
}

// The camera keeps changing its capability list for longer than a listing is
// restarted: it used to be published as connected with nothing to show or set.
TEST_F(NikonControlWorker, AttachWhoseListingGaveUpIsPublishedAtALaterPoll) {
    control->open();
    ASSERT_TRUE(waitForPolls({0}));
    // One listing of 65 restarts gives up; the next poll's listing gets through.
    sim->injectCapabilityChurn(0, 100);
    std::vector<QString> namesAtConnect;
    QObject::connect(control.get(), &NikonControl::connectedChanged, control.get(), [&] {
        if (control->connected())
            namesAtConnect.push_back(control->name());
    });
    attach(0, "D300");
    EXPECT_EQ(namesAtConnect, std::vector<QString>{"Camera: Nikon D300"});
    EXPECT_FALSE(control->shutterValues().isEmpty());
    EXPECT_TRUE(control->shutterEditable());
    EXPECT_EQ(control->battery(), "Battery: 64%");
    int sourceOpens = 0;
    for (const EntryCall& call : log->calls())
        sourceOpens += call.command == MAIDCommandOpenObject && call.param == 1 &&
                       call.objectType == MAIDObjectTypeModule;
    EXPECT_EQ(sourceOpens, 1) << "the camera stays open while its listing is retried";
}

// A module that hands its completions back from a later pump reports a camera
// found while it is being opened before its event proc is installed.
TEST_F(NikonControlWorker, CameraFoundWhileTheModulesOpenIsReported) {
    sim->setDeferredCompletions(0, true);
    sim->setBatteryLevel(0, 64);
    sim->attach(0, "D300");
    control->open();
    ASSERT_TRUE(waitUntil([&] { return control->connected(); }));
    EXPECT_EQ(control->name(), "Camera: Nikon D300");
    EXPECT_EQ(control->battery(), "Battery: 64%");
    // Only the camera's module is polled from then on.
    log->clear();
    ASSERT_TRUE(waitForPolls({0}));
    EXPECT_EQ(log->polledModuleObjects().size(), 1u);
}

TEST_F(NikonControlWorker, OpenStartsOneWorkerAndCloseEndsIt) {
    int threadChanges = 0;
    QObject::connect(control.get(), &NikonControl::threadChanged, [&] { ++threadChanges; });
    control->close(); // without a worker: nothing
    EXPECT_EQ(threadChanges, 0);
    control->open();
    QThread* worker = control->thread();
    ASSERT_NE(worker, nullptr);
    control->open();
    EXPECT_EQ(control->thread(), worker);
    EXPECT_EQ(threadChanges, 1);
    ASSERT_TRUE(waitForPolls({0}));
    control->close();
    EXPECT_EQ(control->thread(), nullptr);
    EXPECT_EQ(threadChanges, 2);
}

// The worker waits for the main thread to apply each property of an attaching
// camera; the main thread quits at that moment. close() must not wait for a
// worker that waits for it.
TEST_F(NikonControlWorker, QuitWhileACameraAttachesNeitherHangsNorCrashes) {
    Watchdog watchdog(60, "closing while a camera attaches");
    control->open();
    ASSERT_TRUE(waitForPolls({0}));
    sim->attach(0, "D300");
    // Block the main thread (no event loop) until the worker reads the camera's
    // name, the first of the properties it then publishes and waits for.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventWaitMs);
    while (!log->sawGet(CNkCapSourceName) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(log->sawGet(CNkCapSourceName));
    // A moment for the worker to reach that wait: nothing outside it shows that it waits, and
    // the test holds wherever the worker is when the close comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const QPointer<QThread> worker = control->thread();
    control->close();
    EXPECT_EQ(control->thread(), nullptr);
    // Updates the worker posted before it ended apply cleanly, and the object goes away
    // with the worker joined.
    ASSERT_TRUE(waitUntil([&] { return worker.isNull() || worker->isFinished(); }));
    QCoreApplication::sendPostedEvents();
    control.reset();
}

TEST_F(NikonControlWorker, DestroyingAnOpenControlClosesTheModules) {
    Watchdog watchdog(30, "destroying an open control");
    control->open();
    attach(0);
    const QPointer<QThread> worker = control->thread();
    control.reset();
    // Only the worker calls the modules, and it has ended.
    EXPECT_TRUE(worker.isNull()) << "the worker was left running";
    // Every module object was closed.
    int closes = 0;
    for (const EntryCall& call : log->calls())
        closes += call.command == MAIDCommandCloseObject && call.objectType == MAIDObjectTypeModule;
    EXPECT_EQ(closes, static_cast<int>(moduleCount));
}

std::vector<std::string> g_systemLog;

TEST(NikonControlCreate, ModuleThatCannotBeLoadedLeavesNoControl) {
    const QByteArray bundles = qgetenv("GLIMMERBOX_BUNDLES_DIR");
    QTemporaryDir empty;
    QTemporaryDir withoutD80;
    ASSERT_TRUE(empty.isValid() && withoutD80.isValid());
    // Modules 0 to 10 present, "D80 Module" (11) missing.
    for (int i = 0; i < 11; ++i) {
        const QString name = QString::fromStdString(moduleBundlePath({}, i)).mid(1);
        ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(bundles) + '/' + name,
                                withoutD80.path() + '/' + name));
    }
    setSystemLogProc([](const char* line) { g_systemLog.emplace_back(line); });
    for (const QString& directory : {empty.path(), withoutD80.path()}) {
        g_systemLog.clear();
        qputenv("GLIMMERBOX_BUNDLES_DIR", directory.toLocal8Bit());
        EXPECT_EQ(NikonControl::create(), nullptr) << directory.toStdString();
        EXPECT_EQ(controlInstance, nullptr);
        EXPECT_EQ(g_systemLog, std::vector<std::string>{"Bundle loading failed!"});
    }
    qputenv("GLIMMERBOX_BUNDLES_DIR", bundles);
    setSystemLogProc(nullptr);
    EXPECT_NE(NikonControl::create(), nullptr);
}

// The module count is fixed the first time the class is used in a process, so each
// case runs in a fresh child process with a settings folder of its own.
TEST(NikonControlCreateDeathTest, LegacySupportIsReadOncePerRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        bool legacy;
        uint32_t count;
    };
    for (const Case c : {Case{false, kModuleCountDefault}, Case{true, kModuleCountLegacy}}) {
        SCOPED_TRACE(c.legacy ? "legacy support on" : "legacy support off");
        EXPECT_EXIT(
            {
                QTemporaryDir config;
                qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
                QSettings().setValue("EnableLegacySupport", c.legacy);
                if (!NikonControl::create())
                    _exit(2);
                if (moduleCount != c.count)
                    _exit(3);
                // A change within the run waits for the next start.
                QSettings().setValue("EnableLegacySupport", !c.legacy);
                const auto again = NikonControl::create();
                _exit(again && moduleCount == c.count ? 0 : 4);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
