// A long exposure through NikonControl, its worker and the simulated camera, played at a
// twentieth of its time: the camera tells nothing while it exposes, and camera control's
// wait for the release (derived from the shutter speed, scaled by the same 0.05) must not
// give the shot up meanwhile. The fixed 45 s wait it replaced (here 2.25 s) did.
#include "CameraWorker.h"
#include "CaptureTestSupport.h"
#include "NikonControlTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST_F(CaptureFixture, ThirtySecondExposureIsNotFailedWhileTheCameraExposes) {
    attach(kModuleD90, "D90");
    ASSERT_EQ(control->shutterValues().value(0), QStringLiteral("30 sec"));
    control->setValue(QStringLiteral("shutterSelected"), 0u);
    ASSERT_TRUE(waitUntil([&] { return sets(CNkCapShutterSpeed) == 1; }));
    ASSERT_TRUE(pollsPass(kModuleD90)); // a refusal would have shown the old index again
    ASSERT_EQ(control->shutterSelected(), 0u);
    // 30 s exposes 3 s here; the wait allows (2 x 30 s + 45 s) x 0.05 = 5.25 s.
    sim->setExposureScale(kModuleD90, 100);
    CameraWorker::setReleaseWaitScale(0.05);
    control->capture();
    const bool delivered = waitUntil([&] { return !delegate->images().empty(); }, 60000);
    CameraWorker::setReleaseWaitScale(1.0);
    ASSERT_TRUE(delivered);
    ASSERT_TRUE(waitUntilIdle(20000));
    EXPECT_EQ(delegate->count(NikonControlDelegate::Method::DidNotCaptureImage), 0)
        << "the shot was failed while the camera still exposed";
}

} // namespace
