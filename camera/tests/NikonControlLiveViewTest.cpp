// Live view through NikonControl, its worker thread and the simulated camera modules.

#include "CameraWorker.h"
#include "CaptureTestSupport.h"
#include "MaidInterface.h"
#include "NikonControlTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

#include <ostream>

namespace {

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
    waitUntil([] { return false; }, 400);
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
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(sets(CNkCapLiveViewStatus), 0);
    EXPECT_FALSE(control->inLiveView());
    control->disableLiveView();
    EXPECT_FALSE(control->lock());
}

TEST_F(CaptureFixture, CameraRefusingLiveViewIsStillAskedForFrames) {
    attach(kModuleD90, "D90");
    sim->setCapabilityOperations(kModuleD90, CNkCapLiveViewStatus, MAIDOperationGet);
    waitUntil([] { return false; }, 300);
    control->enableLiveView();
    ASSERT_TRUE(waitUntil([&] { return reads(CNkCapGetLiveViewImage) >= 3; }));
    EXPECT_FALSE(control->inLiveView());
    EXPECT_TRUE(control->liveViewImage().isNull());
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
    waitUntil([] { return false; }, 400);
    EXPECT_EQ(reads(CNkCapGetLiveViewImage), before);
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
