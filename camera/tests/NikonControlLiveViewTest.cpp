// Live view through NikonControl, its worker thread and the simulated camera modules.

#include "CameraTexts.h"
#include "CameraWorker.h"
#include "CaptureTestSupport.h"
#include "MaidInterface.h"
#include "ModuleLoader.h"
#include "NikonControlTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

#include <ostream>
#include <string>

namespace {

// A few periods of the worker's frame timer (a frame every 0.1 s): a frame timer still
// running has fired within them.
constexpr int kFramePeriodsMs = 300;

TEST(LiveViewHeader, SizeByModelIndex) {
    const struct {
        int32_t model;
        uint32_t bytes;
    } cases[] = {{1, 64},  {2, 128},  {3, 64}, {6, 384}, {7, 128},
                 {11, 64}, {16, 128}, {0, 0},  {-1, 0},  {17, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(liveViewHeaderSize(c.model), c.bytes) << "model " << c.model;
}

struct LiveViewCase {
    const char* name;
    int module;
    const char* model;
};

std::ostream& operator<<(std::ostream& out, const LiveViewCase& c) {
    return out << c.name;
}

class LiveView : public CaptureFixture, public ::testing::WithParamInterface<LiveViewCase> {};

// The frames carry a 384-byte (D7000) or 128-byte (D90) header before their JPEG; a
// wrong cut would not decode.
TEST_P(LiveView, FramesArriveDecodedUntilDisabled) {
    const LiveViewCase& c = GetParam();
    attach(c.module, c.model);
    ASSERT_TRUE(waitUntil([&] { return control->canLiveView(); }));
    control->enableLiveView();
    EXPECT_TRUE(control->lock());
    ASSERT_TRUE(waitUntil([&] { return control->inLiveView(); }));
    ASSERT_TRUE(waitUntil([&] { return !control->liveViewImage().isNull(); }));
    EXPECT_EQ(control->liveViewImage().size(), QSize(320, 212));

    // Whoever hears that live view ended finds no stale picture.
    std::optional<bool> pictureGoneWhenEnded;
    QObject::connect(control.get(), &NikonControl::inLiveViewChanged, control.get(), [&] {
        if (!control->inLiveView())
            pictureGoneWhenEnded = control->liveViewImage().isNull();
    });
    control->disableLiveView();
    EXPECT_FALSE(control->lock());
    ASSERT_TRUE(waitUntil([&] { return !control->inLiveView(); }));
    EXPECT_EQ(pictureGoneWhenEnded, std::optional<bool>(true));
    EXPECT_TRUE(control->liveViewImage().isNull());
    const int before = reads(CNkCapGetLiveViewImage);
    ASSERT_TRUE(workerTimerPasses(*control, kFramePeriodsMs));
    EXPECT_EQ(reads(CNkCapGetLiveViewImage), before) << "the frame timer stopped";
}

INSTANTIATE_TEST_SUITE_P(Models, LiveView,
                         ::testing::Values(LiveViewCase{"D7000", CaptureFixture::kModuleD7000,
                                                        "D7000"},
                                           LiveViewCase{"D90", CaptureFixture::kModuleD90, "D90"}),
                         CaseName());

TEST_F(CaptureFixture, LiveViewRequestsRefusedByTheGuardStillMoveTheLock) {
    control->disableLiveView();
    EXPECT_FALSE(control->lock());

    attach(kModuleD90, "D90");
    control->setSettingsValueForKey({QStringLiteral("busy"), true});
    control->enableLiveView();
    EXPECT_TRUE(control->lock());
    ASSERT_TRUE(workerCaughtUp(*control)); // a request let through has been carried out
    EXPECT_EQ(sets(CNkCapLiveViewStatus), 0);
    EXPECT_FALSE(control->inLiveView());
    control->disableLiveView();
    EXPECT_FALSE(control->lock());
}

struct FailingLiveViewCase {
    const char* name;
    // Makes the attached D90 give no live-view picture.
    void (*fault)(SimulatedModules& sim);
};

std::ostream& operator<<(std::ostream& out, const FailingLiveViewCase& c) {
    return out << c.name;
}

class FailingLiveView : public CaptureFixture,
                        public ::testing::WithParamInterface<FailingLiveViewCase> {};

// Frames are still asked for after a refusal (the camera may give them on request alone),
// but a camera that gives no picture for about a second ends live view: the frames stop,
// the capture commands are unlocked and the reason is there to show.
TEST_P(FailingLiveView, EndsWithAReasonAndUnlocksCapture) {
    attach(kModuleD90, "D90");
    GetParam().fault(*sim);
    ASSERT_TRUE(pollsPass(kModuleD90)); // a changed capability is listed again
    control->enableLiveView();
    EXPECT_TRUE(control->lock());
    ASSERT_TRUE(waitUntil([&] { return !control->liveViewMessage().isEmpty(); }));
    EXPECT_EQ(control->liveViewMessage(), camera::kLiveViewFailed);
    EXPECT_GE(reads(CNkCapGetLiveViewImage), 3);
    EXPECT_FALSE(control->lock()) << "capture is available again";
    EXPECT_FALSE(control->inLiveView());
    EXPECT_TRUE(control->liveViewImage().isNull());
    EXPECT_TRUE(control->canLiveView()) << "the photographer may try again";
    const int before = reads(CNkCapGetLiveViewImage);
    ASSERT_TRUE(workerTimerPasses(*control, kFramePeriodsMs));
    EXPECT_EQ(reads(CNkCapGetLiveViewImage), before) << "no frame is asked for any more";

    // A shot goes through now, and the reason goes with the next attempt.
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return !delegate->images().empty(); }));
    ASSERT_TRUE(waitUntilIdle());
    control->enableLiveView();
    EXPECT_TRUE(control->liveViewMessage().isEmpty());
    control->disableLiveView();
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingLiveView,
                         ::testing::Values(FailingLiveViewCase{"RefusesToSwitchOn",
                                                               [](SimulatedModules& sim) {
                                                                   sim.setCapabilityOperations(
                                                                       CaptureFixture::kModuleD90,
                                                                       CNkCapLiveViewStatus,
                                                                       MAIDOperationGet);
                                                               }},
                                           FailingLiveViewCase{"EveryFrameReadFails",
                                                               [](SimulatedModules& sim) {
                                                                   sim.injectResult(
                                                                       CaptureFixture::kModuleD90,
                                                                       MAIDCommandGetCapability,
                                                                       CNkCapGetLiveViewImage,
                                                                       MAIDResultUnexpected, 1000);
                                                               }}),
                         [](const auto& c) { return std::string(c.param.name); });

// The capture commands' lock is shared with interval shooting: live view that ends on its
// own leaves it to the interval that still runs.
TEST_F(CaptureFixture, FailedLiveViewLeavesIntervalShootingLocked) {
    attach(kModuleD90, "D90");
    sim->setCapabilityOperations(kModuleD90, CNkCapLiveViewStatus, MAIDOperationGet);
    control->setIntervalHours(1);
    control->startInterval();
    control->enableLiveView();
    ASSERT_TRUE(waitUntil([&] { return control->liveViewMessage() == camera::kLiveViewFailed; }));
    EXPECT_TRUE(control->lock()) << "the interval still runs";
    control->stopInterval();
    EXPECT_FALSE(control->lock());
}

TEST_F(CaptureFixture, LiveViewRunsOnThroughAFewFailedFrames) {
    attach(kModuleD90, "D90");
    sim->injectResult(kModuleD90, MAIDCommandGetCapability, CNkCapGetLiveViewImage,
                      MAIDResultUnexpected, 5);
    control->enableLiveView();
    ASSERT_TRUE(waitUntil([&] { return !control->liveViewImage().isNull(); }));
    const int before = reads(CNkCapGetLiveViewImage);
    ASSERT_TRUE(waitUntil([&] { return reads(CNkCapGetLiveViewImage) >= before + 15; }));
    EXPECT_TRUE(control->inLiveView());
    EXPECT_TRUE(control->liveViewMessage().isEmpty());
    control->disableLiveView();
}

TEST_F(CaptureFixture, CameraWithoutLiveViewSaysSo) {
    attach(kModuleIndexD200, "D200");
    ASSERT_TRUE(waitUntil([&] { return control->liveViewMessage() == camera::kNoLiveView; }));
    EXPECT_FALSE(control->canLiveView());
    sim->detach(kModuleIndexD200);
    ASSERT_TRUE(waitUntil([&] { return !control->connected(); }));
    ASSERT_TRUE(waitUntil([&] { return control->liveViewMessage().isEmpty(); }))
        << "no camera, nothing to say";
}

TEST_F(CaptureFixture, DetachDuringLiveViewStopsFramesAndClearsTheFlags) {
    attach(kModuleD90, "D90");
    control->enableLiveView();
    ASSERT_TRUE(waitUntil([&] { return !control->liveViewImage().isNull(); }));
    sim->detach(kModuleD90);
    ASSERT_TRUE(waitUntil([&] { return !control->connected(); }));
    ASSERT_TRUE(waitUntil([&] {
        return !control->inLiveView() && !control->canLiveView() &&
               control->liveViewImage().isNull();
    }));
    EXPECT_TRUE(control->lock()) << "the lock keeps its value";
    const int before = reads(CNkCapGetLiveViewImage);
    ASSERT_TRUE(workerTimerPasses(*control, kFramePeriodsMs));
    EXPECT_EQ(reads(CNkCapGetLiveViewImage), before) << "the frame timer stopped";
    EXPECT_FALSE(control->busy());
}

} // namespace

namespace {

TEST_F(CaptureFixture, QuitDuringLiveViewSwitchesTheCamerasLiveViewOff) {
    attach(kModuleD90, "D90");
    control->enableLiveView();
    ASSERT_TRUE(waitUntil([&] { return !control->liveViewImage().isNull(); }));
    EXPECT_EQ(sets(CNkCapLiveViewStatus), 1);
    control.reset(); // closes the modules on the worker and joins it
    EXPECT_EQ(sets(CNkCapLiveViewStatus), 2);
}

} // namespace
