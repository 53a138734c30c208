// Setting changes, shots, series and image transfers through NikonControl, its worker
// thread and the simulated camera modules.

#include "CaptureTestSupport.h"
#include "MaidInterface.h"
#include "NikonControlTestSupport.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>

namespace {

using Method = NikonControlDelegate::Method;
using CaptureFailure = NikonControlDelegate::CaptureFailure;

// ---- Setting changes ----

const char* const kCameraKeys[] = {
    "shutterSelected",  "apertureSelected",    "exposureCompSelected", "wbmodeSelected",
    "wbspecSelected",   "sensitivitySelected", "compressionSelected",  "sizeSelected",
    "meteringSelected", "liveViewZoomSelected"};

uint indexOf(const NikonControl& control, const char* key) {
    return control.property(key).toUInt();
}

TEST_F(CaptureFixture, SettingWriteWithoutCameraShowsThenSnapsBack) {
    for (const char* key : kCameraKeys) {
        SCOPED_TRACE(key);
        QSignalSpy spy(control.get(), control->metaObject()
                                          ->property(control->metaObject()->indexOfProperty(key))
                                          .notifySignal());
        control->setValue(QLatin1String(key), 5u);
        EXPECT_EQ(indexOf(*control, key), 5u) << "the new index shows at once";
        ASSERT_TRUE(waitUntil([&] { return indexOf(*control, key) == 0u; }));
        EXPECT_EQ(spy.count(), 2) << "the change and the change back";
    }
    EXPECT_EQ(sets(CNkCapShutterSpeed), 0);
}

TEST_F(CaptureFixture, SettingWriteWhileBusySnapsBackForEveryKey) {
    attach(kModuleD90, "D90");
    control->setSettingsValueForKey({QStringLiteral("busy"), true});
    log->clear();
    for (const char* key : kCameraKeys) {
        SCOPED_TRACE(key);
        const uint old = indexOf(*control, key);
        control->setValue(QLatin1String(key), old + 1);
        EXPECT_EQ(indexOf(*control, key), old + 1);
        ASSERT_TRUE(waitUntil([&] { return indexOf(*control, key) == old; }));
    }
    for (uint32_t capability : {CNkCapShutterSpeed, CNkCapAperture, CNkCapWBMode,
                                CNkCapLiveViewImageZoomRate, CNkCapMeteringMode})
        EXPECT_EQ(sets(capability), 0) << std::hex << capability;
}

TEST_F(CaptureFixture, SettingAcceptedByCameraStaysAndRefusedOneReturns) {
    attach(kModuleD90, "D90");
    const uint oldShutter = control->shutterSelected();
    control->setValue(QStringLiteral("shutterSelected"), 5u);
    ASSERT_TRUE(waitUntil([&] { return sets(CNkCapShutterSpeed) == 1; }));
    // Nothing published back: the index stays through a few polls.
    ASSERT_TRUE(pollsPass(kModuleD90));
    EXPECT_EQ(control->shutterSelected(), 5u);
    EXPECT_NE(oldShutter, 5u);

    // Metering is set by value; the camera does not let aperture be set any more.
    control->setValue(QStringLiteral("meteringSelected"), 2u);
    ASSERT_TRUE(waitUntil([&] { return sets(CNkCapMeteringMode) == 1; }));
    sim->setCapabilityOperations(kModuleD90, CNkCapAperture, MAIDOperationGet);
    ASSERT_TRUE(pollsPass(kModuleD90)); // the changed capability is listed again
    const uint oldAperture = control->apertureSelected();
    control->setValue(QStringLiteral("apertureSelected"), oldAperture + 2);
    EXPECT_EQ(control->apertureSelected(), oldAperture + 2);
    ASSERT_TRUE(waitUntil([&] { return control->apertureSelected() == oldAperture; }));
    EXPECT_EQ(sets(CNkCapAperture), 0);
    EXPECT_EQ(control->meteringSelected(), 2u);
}

TEST_F(CaptureFixture, WhiteBalanceDetailFollowsTheMode) {
    attach(kModuleD90, "D90");
    // Mode 0 (auto): the detail has no capability, so it snaps back even with a camera.
    control->setValue(QStringLiteral("wbspecSelected"), 3u);
    ASSERT_TRUE(waitUntil([&] { return control->wbspecSelected() == 0u; }));

    control->setValue(QStringLiteral("wbmodeSelected"), 12u);
    EXPECT_EQ(control->wbspecValues(), control->wbtempValues()) << "re-pointed at once";
    ASSERT_TRUE(waitUntil([&] { return sets(CNkCapWBMode) == 1; }));
    ASSERT_TRUE(pollsPass(kModuleD90)); // the colour temperature becomes settable
    control->setValue(QStringLiteral("wbspecSelected"), 4u);
    EXPECT_EQ(control->wbtempSelected(), 4u) << "the mirror follows at once";
    ASSERT_TRUE(waitUntil([&] { return sets(CNkCapWBTuneColorTemp) == 1; }));
    ASSERT_TRUE(pollsPass(kModuleD90));
    EXPECT_EQ(control->wbspecSelected(), 4u);
    EXPECT_EQ(control->wbtempSelected(), 4u);

    // Refused by the camera: both return.
    sim->setCapabilityOperations(kModuleD90, CNkCapWBTuneColorTemp, MAIDOperationGet);
    ASSERT_TRUE(pollsPass(kModuleD90));
    control->setValue(QStringLiteral("wbspecSelected"), 6u);
    ASSERT_TRUE(waitUntil(
        [&] { return control->wbspecSelected() == 4u && control->wbtempSelected() == 4u; }));
}

TEST_F(CaptureFixture, OtherKeysArePlainPropertyWrites) {
    control->setValue(QStringLiteral("wbtypeSelected"), 3u);
    control->setValue(QStringLiteral("shutterMin"), 7u);
    // A snap-back or a request to the camera would have been queued by now.
    ASSERT_TRUE(workerCaughtUp(*control));
    EXPECT_EQ(control->wbtypeSelected(), 3u);
    EXPECT_EQ(control->shutterMin(), 7u);
    EXPECT_EQ(control->wbspecSelected(), 0u) << "no mirror for a plain write";
}

// ---- Requests and the shot queue ----

TEST_F(CaptureFixture, RequestsFailingTheGuardAreDroppedSilently) {
    control->capture();
    control->captureWithNumberOfShots(3);
    control->startBracketing();
    EXPECT_EQ(control->shotQueue().size(), 0u);
    EXPECT_FALSE(control->bracketing());

    attach(kModuleD90, "D90");
    control->setSettingsValueForKey({QStringLiteral("busy"), true});
    control->captureWithNumberOfShots(2);
    control->startBracketing();
    control->capture();
    ASSERT_TRUE(workerCaughtUp(*control)); // a request let through has been carried out
    EXPECT_EQ(control->shotQueue().size(), 0u);
    EXPECT_EQ(starts(CNkCapAFCapture), 0);
    EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(CaptureFixture, CountedSeriesTakesEachShotAfterThePreviousCompleted) {
    attach(kModuleD90, "D90");
    control->captureWithNumberOfShots(0);
    ASSERT_TRUE(workerCaughtUp(*control));
    EXPECT_EQ(starts(CNkCapAFCapture), 0);

    control->captureWithNumberOfShots(3);
    EXPECT_EQ(control->shotQueue().size(), 2u) << "the first entry went to the worker";
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 3 && !control->busy(); }));
    const auto images = delegate->images();
    for (const auto& image : images) {
        EXPECT_EQ(image.method, Method::DidCaptureJPEGImage);
        EXPECT_TRUE(isJpeg(image.first));
        EXPECT_TRUE(image.onMainThread);
    }
    EXPECT_TRUE(images[0].busy && images[1].busy) << "busy across the whole series";
    EXPECT_EQ(starts(CNkCapAFCapture), 3);
    EXPECT_EQ(control->bracketingCurrent(), 3u);
    EXPECT_EQ(delegate->count(Method::DidFinishBracketing), 0);
}

struct BracketCase {
    const char* name;
    uint shutterMin, shutterMax, shutterStep;
    std::vector<uint> indices;
};

std::ostream& operator<<(std::ostream& out, const BracketCase& c) {
    return out << c.name;
}

class Bracketing : public CaptureFixture, public ::testing::WithParamInterface<BracketCase> {};

TEST_P(Bracketing, QueuesTheRangeAndAlwaysShootsTheUpperEnd) {
    const BracketCase& c = GetParam();
    attach(kModuleD90, "D90");
    std::vector<uint> shot;
    QObject::connect(control.get(), &NikonControl::shutterSelectedChanged, control.get(),
                     [&] { shot.push_back(control->shutterSelected()); });
    control->setShutterMin(c.shutterMin);
    control->setShutterMax(c.shutterMax);
    control->setShutterStep(c.shutterStep);
    control->setShutterDelay(0);
    control->startBracketing();
    EXPECT_TRUE(control->bracketing());
    EXPECT_EQ(control->bracketingCount(), c.indices.size());
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Method::DidFinishBracketing) == 1; }));
    EXPECT_EQ(shot, c.indices);
    EXPECT_EQ(delegate->images().size(), c.indices.size());
    EXPECT_EQ(control->bracketingCurrent(), c.indices.size());
    EXPECT_FALSE(control->bracketing());
    EXPECT_FALSE(control->busy());
    ASSERT_TRUE(pollsPass(kModuleD90)); // a second report would follow at once
    EXPECT_EQ(delegate->count(Method::DidFinishBracketing), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, Bracketing,
    ::testing::Values(BracketCase{"EveryIndex", 3, 10, 0, {3, 4, 5, 6, 7, 8, 9, 10}},
                      BracketCase{"StepsOfThreeEndsSwapped", 10, 3, 2, {3, 6, 9, 10}},
                      BracketCase{"EqualEnds", 5, 5, 2, {5}}),
    CaseName());

TEST_F(CaptureFixture, ShutterDelayPacesTheFollowingBracketingShots) {
    attach(kModuleD80, "D80");
    control->setShutterMin(30);
    control->setShutterMax(32);
    control->setShutterStep(0);
    control->setShutterDelay(1); // half a second
    control->startBracketing();
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Method::DidFinishBracketing) == 1; }));
    const auto images = delegate->images();
    ASSERT_EQ(images.size(), 3u);
    EXPECT_GE(images[1].atMs - images[0].atMs, 450);
    EXPECT_GE(images[2].atMs - images[1].atMs, 450);
}

TEST_F(CaptureFixture, StopBracketingDuringADelayStillTakesTheScheduledShotOnly) {
    attach(kModuleD80, "D80");
    control->setShutterMin(20);
    control->setShutterMax(25);
    control->setShutterStep(0);
    control->setShutterDelay(2); // one second
    control->startBracketing();
    ASSERT_TRUE(waitUntil([&] { return control->bracketingCurrent() == 1; }));
    control->stopBracketing();
    EXPECT_FALSE(control->bracketing());
    // A shot left queued would keep the series, and busy, going: idle means the series is over.
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() >= 2 && !control->busy(); }));
    ASSERT_TRUE(workerCaughtUp(*control));
    EXPECT_EQ(delegate->images().size(), 2u);
    EXPECT_EQ(control->shotQueue().size(), 0u);
    EXPECT_EQ(delegate->count(Method::DidFinishBracketing), 0);
}

TEST_F(CaptureFixture, IntervalTickWhileBusyIsSkipped) {
    attach(kModuleD90, "D90");
    control->setIntervalSeconds(1);
    control->setSettingsValueForKey({QStringLiteral("busy"), true});
    control->startInterval();
    EXPECT_TRUE(control->lock());
    ASSERT_NE(control->interval(), nullptr);
    QSignalSpy ticks(control->interval(), &QTimer::timeout);
    ASSERT_TRUE(waitUntil([&] { return ticks.count() >= 1; }));
    ASSERT_TRUE(workerCaughtUp(*control)); // a shot the tick asked for has been started
    EXPECT_EQ(starts(CNkCapAFCapture), 0);

    control->setSettingsValueForKey({QStringLiteral("busy"), false});
    ASSERT_TRUE(waitUntil([&] { return !delegate->images().empty(); }));
    control->stopInterval();
    EXPECT_FALSE(control->lock());
    EXPECT_FALSE(control->interval()->isActive());
}

// A zero period ticks at every pass of the event loop; before the fix every tick
// between two shots queued another shot on the worker, and all of them were still
// taken after Stop.
TEST_F(CaptureFixture, ZeroPeriodIntervalTakesNoShotAfterStop) {
    attach(kModuleD90, "D90");
    control->startInterval();
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() >= 3; }));
    control->stopInterval();
    const int startsAtStop = starts(CNkCapAFCapture);
    // Only a shot the worker had already begun may still complete.
    ASSERT_TRUE(waitUntilIdle());
    // Every request queued before the stop has been taken or dropped.
    ASSERT_TRUE(workerCaughtUp(*control));
    EXPECT_TRUE(waitUntilIdle());
    EXPECT_LE(starts(CNkCapAFCapture), startsAtStop + 1);
    EXPECT_LE(delegate->images().size(), size_t(startsAtStop + 1));
    // One request at a time while it ran: every start was a shot delivered.
    EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), 0);
    EXPECT_FALSE(control->lock());
}

TEST_F(CaptureFixture, RetryResultRepeatsTheStart) {
    attach(kModuleD90, "D90");
    sim->injectResult(kModuleD90, MAIDCommandStartCapability, CNkCapAFCapture, MAIDResultRetry, 2);
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 1 && !control->busy(); }));
    EXPECT_EQ(starts(CNkCapAFCapture), 3);
    EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), 0);
}

struct FailedStartCase {
    const char* name;
    int module;
    const char* model;
    uint32_t capability;
    int32_t result;
    bool outOfFocus;
};

std::ostream& operator<<(std::ostream& out, const FailedStartCase& c) {
    return out << c.name;
}

class FailedStart : public CaptureFixture, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStart, ReportsOutOfFocusOnlyForAutofocusStarts) {
    const FailedStartCase& c = GetParam();
    attach(c.module, c.model);
    sim->injectResult(c.module, MAIDCommandStartCapability, c.capability, c.result, 1);
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Method::DidNotCaptureImage) == 1; }));
    EXPECT_EQ(delegate->calls.back().outOfFocus, c.outOfFocus);
    EXPECT_FALSE(control->busy());
    ASSERT_TRUE(pollsPass(c.module));
    EXPECT_TRUE(delegate->images().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Results, FailedStart,
    ::testing::Values(FailedStartCase{"AutofocusOutOfFocus", CaptureFixture::kModuleD70, "D70",
                                      CNkCapSourceAutoFocus, MAIDResultOutOfFocus, true},
                      FailedStartCase{"CaptureOutOfFocusCode", CaptureFixture::kModuleD70, "D70",
                                      CNkCapCapture, MAIDResultOutOfFocus, false},
                      FailedStartCase{"AFCaptureOutOfFocus", CaptureFixture::kModuleD90, "D90",
                                      CNkCapAFCapture, MAIDResultOutOfFocus, true},
                      FailedStartCase{"StartNoticeIsAFailureHere", CaptureFixture::kModuleD90,
                                      "D90", CNkCapAFCapture, MAIDResultStartNotice2, false}),
    CaseName());

// The shots behind a failed one stayed queued: the next single Capture fired all of
// them, and a bracketing series was never reported over.
TEST_F(CaptureFixture, FailedShotEndsItsSeries) {
    const struct {
        const char* name;
        std::function<void(NikonControl&)> start;
    } cases[] = {
        {"counted shots", [](NikonControl& c) { c.captureWithNumberOfShots(3); }},
        {"bracketing", [](NikonControl& c) { c.startBracketing(); }},
    };
    attach(kModuleD90, "D90");
    control->setShutterMin(30);
    control->setShutterMax(32);
    control->setShutterStep(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->calls.clear();
        // The second release of the series fails.
        std::atomic<int> releases{0};
        EntryLog::setFault([&releases](const EntryArgs& call, MAIDEntryPointProc module) {
            if (call.command == MAIDCommandStartCapability && call.param == CNkCapAFCapture &&
                ++releases == 2)
                return int32_t(MAIDResultUnexpected);
            return forward(call, module);
        });
        c.start(*control);
        ASSERT_TRUE(waitUntil([&] { return delegate->count(Method::DidNotCaptureImage) == 1; }));
        EXPECT_FALSE(control->busy());
        EXPECT_FALSE(control->bracketing());
        EXPECT_EQ(control->shotQueue().size(), 0u);
        EXPECT_TRUE(control->captureQueue().isEmpty());

        control->capture();
        // A leftover shot would follow the one asked for before busy went back to NO.
        ASSERT_TRUE(waitUntil([&] { return delegate->images().size() >= 2 && !control->busy(); }));
        ASSERT_TRUE(pollsPass(kModuleD90));
        EXPECT_EQ(delegate->images().size(), 2u) << "one shot of the series, and the one asked for";
        EXPECT_EQ(delegate->count(Method::DidFinishBracketing), 0);
        EntryLog::setFault(nullptr);
    }
}

TEST_F(CaptureFixture, DelegateThatDoesNotAnswerIsSkipped) {
    delegate->unanswered = {Method::DidCaptureJPEGImage, Method::DidFinishBracketing};
    attach(kModuleD90, "D90");
    control->setShutterMin(30);
    control->setShutterMax(31);
    control->startBracketing();
    ASSERT_TRUE(waitUntil([&] { return !control->bracketing() && !control->busy(); }));
    ASSERT_TRUE(pollsPass(kModuleD90));
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(control->bracketingCurrent(), 2u);
}

// ---- Image transfers ----

TEST_F(CaptureFixture, JpegInChunksIsDeliveredOnceWhole) {
    attach(kModuleD90, "D90");
    SimFaults(kModuleD90).setChunkSize(1000);
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return !delegate->images().empty() && !control->busy(); }));
    ASSERT_TRUE(pollsPass(kModuleD90));
    ASSERT_EQ(delegate->images().size(), 1u);
    const QByteArray jpeg = delegate->images()[0].first;
    EXPECT_GT(jpeg.size(), 3000);
    EXPECT_TRUE(isJpeg(jpeg));
}

struct RawJpegCase {
    const char* name;
    bool reversed;
    bool statusMissing;
    std::vector<Method> delivered;
};

std::ostream& operator<<(std::ostream& out, const RawJpegCase& c) {
    return out << c.name;
}

class RawPlusJpeg : public CaptureFixture, public ::testing::WithParamInterface<RawJpegCase> {};

TEST_P(RawPlusJpeg, PairsTheFilesOfOneShot) {
    const RawJpegCase& c = GetParam();
    attach(kModuleD90, "D90");
    sim->changeValue(kModuleD90, CNkCapCompressionLevel, 7); // RAW+JPEG Fine
    ASSERT_TRUE(waitUntil([&] { return control->compressionSelected() == 7u; }));
    SimFaults faults(kModuleD90);
    if (c.reversed)
        faults.injectReversedFiles();
    if (c.statusMissing)
        faults.removeCapability(MAIDObjectTypeDataObject, CNkCapRawJpegImageStatus);
    control->capture();
    ASSERT_TRUE(waitUntil([&] {
        return starts(CNkCapImageAcquire) == 1 && faults.pictureCount() == 0 && !control->busy();
    }));
    ASSERT_TRUE(pollsPass(kModuleD90));
    const auto images = delegate->images();
    std::vector<Method> methods;
    for (const auto& image : images)
        methods.push_back(image.method);
    EXPECT_EQ(methods, c.delivered);
    for (const auto& image : images) {
        if (image.method == Method::DidCaptureRAWAndJPEGImage) {
            EXPECT_TRUE(isTiffStructured(image.first)) << "RAW first";
            EXPECT_TRUE(isJpeg(image.second));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RawPlusJpeg,
    ::testing::Values(RawJpegCase{"JpegThenRaw", false, false, {Method::DidCaptureRAWAndJPEGImage}},
                      // Paired whichever file comes first.
                      RawJpegCase{"RawThenJpeg", true, false, {Method::DidCaptureRAWAndJPEGImage}},
                      RawJpegCase{"StatusMissing",
                                  false,
                                  true,
                                  {Method::DidCaptureJPEGImage, Method::DidCaptureRAWImage}}),
    CaseName());

struct FileKindCase {
    const char* name;
    uint32_t kind;
    int tiffDeliveries;
};

std::ostream& operator<<(std::ostream& out, const FileKindCase& c) {
    return out << c.name;
}

class FileKind : public CaptureFixture, public ::testing::WithParamInterface<FileKindCase> {};

TEST_P(FileKind, OnlyKnownKindsAreDelivered) {
    const FileKindCase& c = GetParam();
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    faults.injectFileKind(c.kind);
    control->capture();
    ASSERT_TRUE(waitUntil([&] {
        return starts(CNkCapImageAcquire) == 1 && faults.pictureCount() == 0 && !control->busy();
    }));
    ASSERT_TRUE(pollsPass(kModuleD90));
    EXPECT_EQ(static_cast<int>(delegate->images().size()), c.tiffDeliveries);
    EXPECT_EQ(delegate->count(Method::DidCaptureTIFFImage), c.tiffDeliveries);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileKind,
                         ::testing::Values(FileKindCase{"Tiff", MAIDFileDataTypeTIFF, 1},
                                           FileKindCase{"Kind3", 3, 0},
                                           FileKindCase{"Kind8", 8, 0}),
                         CaseName());

TEST_F(CaptureFixture, TransferThatEndsShortIsRetriedAndOneThatOverrunsIsReported) {
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    faults.setChunkSize(4096);
    faults.injectShortTransfer(1000);
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 1 && !control->busy(); }));
    EXPECT_EQ(starts(CNkCapImageAcquire), 2) << "tried once more";
    EXPECT_EQ(delegate->images()[0].first, faults.rendered(0));

    // The last chunks run 6000 bytes past the announced total; the camera counts the
    // transfer as done and drops the picture, so the retry has nothing to fetch.
    faults.injectOverrun(6000);
    control->capture();
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->count(Method::DidNotCaptureImage) == 1 && !control->busy(); }));
    EXPECT_EQ(delegate->images().size(), 1u);

    control->capture();
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 2 && !control->busy(); }));
    EXPECT_EQ(delegate->images()[1].first, faults.rendered(2));
    EXPECT_EQ(faults.pictureCount(), 0u);
}

TEST_F(CaptureFixture, D80ModuleCompletesEachShotOnceWithItsTransfers) {
    attach(kModuleD80, "D80");
    SimFaults faults(kModuleD80);
    faults.injectShortTransfer(10);
    control->captureWithNumberOfShots(2);
    ASSERT_TRUE(waitUntil([&] { return control->bracketingCurrent() == 2 && !control->busy(); }));
    EXPECT_EQ(delegate->images().size(), 2u);
    EXPECT_EQ(starts(CNkCapImageAcquire), 3) << "the short one tried once more";
    EXPECT_EQ(control->bracketingCurrent(), 2u) << "one completion per shot";
    EXPECT_EQ(faults.pictureCount(), 0u);
}

TEST_F(CaptureFixture, RefusedAcquireStartIsRetriedAndThePictureClosed) {
    // The module calls the completion with the failure: the completion record is freed
    // there (LeakSanitizer and ASan watch for a leak or a second free), and the start
    // is tried once more.
    attach(kModuleD80, "D80");
    SimFaults faults(kModuleD80);
    sim->injectResult(kModuleD80, MAIDCommandStartCapability, CNkCapImageAcquire,
                      MAIDResultUnexpected, 1);
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return control->bracketingCurrent() == 1 && !control->busy(); }));
    ASSERT_EQ(delegate->images().size(), 1u);
    EXPECT_EQ(delegate->images()[0].first, faults.rendered(0));
    EXPECT_TRUE(waitUntil([&] { return faults.openObjectCount() == 2u; }))
        << "module and camera; the picture is closed";
}

TEST_F(CaptureFixture, DetachDuringATransferDeliversNothingAndFreesEverything) {
    attach(kModuleD80, "D80");
    SimFaults faults(kModuleD80);
    faults.setChunkSize(2048);
    faults.injectDetachDuringTransfer(3);
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return !control->connected(); }));
    // The transfer's end, failed, is the end of the shot for this module; its retry
    // finds the camera gone, so the picture is reported lost.
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Method::DidNotCaptureImage) == 1; }));
    EXPECT_TRUE(waitUntil([&] { return faults.openObjectCount() == 1u; }))
        << "only the module object stays open";
    EXPECT_TRUE(delegate->images().empty());

    // The camera comes back and shoots as before.
    attach(kModuleD80, "D80");
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 1; }));
}

// A camera unplugged while its picture was on the way told nothing, or told the wrong
// thing: a module that ends its shot with the transfer had completed the shot before its
// module announced the going, so the picture was reported as left on the camera, or (its
// listing failed) not at all; the other modules told it twice. Whatever the module, and
// wherever in the transfer the camera goes, the lost picture is told once, as the
// camera's going.
TEST_F(CaptureFixture, CameraGoneWithAPictureOnTheWayIsToldOnceAsGone) {
    const struct {
        const char* name;
        int module;
        const char* model;
        bool duringListing; // else after three chunks of the transfer
    } cases[] = {
        {"D80, transfer", kModuleD80, "D80", false},
        {"D80, listing", kModuleD80, "D80", true},
        {"D90, transfer", kModuleD90, "D90", false},
        {"D90, listing", kModuleD90, "D90", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attach(c.module, c.model);
        delegate->calls.clear();
        SimFaults faults(c.module);
        faults.setChunkSize(2048);
        if (c.duringListing) {
            // The camera goes as the picture it announced is looked for.
            auto detached = std::make_shared<std::atomic<bool>>(false);
            EntryLog::setFault([this, detached, module = c.module](const EntryArgs& call,
                                                                   MAIDEntryPointProc entry) {
                if (call.command == MAIDCommandGetCapability &&
                    call.param == CNkCapSourceChildren && !detached->exchange(true))
                    sim->detach(module);
                return forward(call, entry);
            });
        } else {
            faults.injectDetachDuringTransfer(3);
        }
        control->capture();
        // Every report of the going comes before its defaults are published.
        ASSERT_TRUE(waitUntil([&] {
            return !control->connected() && !control->busy() && control->shutterValues().isEmpty();
        }));
        EntryLog::setFault(nullptr);
        ASSERT_TRUE(waitUntil([&] { return delegate->count(Method::DidNotCaptureImage) > 0; }))
            << "the lost picture was not told";
        ASSERT_TRUE(pollsPass(c.module)); // a second report would follow at once
        EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), 1);
        EXPECT_EQ(delegate->count(CaptureFailure::CameraGone), 1);
        EXPECT_TRUE(delegate->images().empty());
        EXPECT_FALSE(control->bracketing());
    }
}

TEST_F(CaptureFixture, DetachDuringAShotDoesNotLeaveTheCameraBusyForever) {
    // This module ends a shot with the capture-complete event, which a camera
    // unplugged in the middle of its transfer never sends.
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    faults.setChunkSize(2048);
    faults.injectDetachDuringTransfer(3);
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return !control->connected(); }));
    ASSERT_TRUE(waitUntil([&] { return !control->busy(); }));
    EXPECT_TRUE(delegate->images().empty());

    // The camera comes back and shoots as before.
    attach(kModuleD90, "D90");
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 1; }));
}

} // namespace
