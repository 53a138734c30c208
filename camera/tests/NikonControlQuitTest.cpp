// Quitting never loses a picture that left the camera, never fires a queued shot, and
// never holds the main thread for long, also when a module call blocks: the simulated
// camera's pictures compared byte for byte with what reached the delegate.

#include "CaptureTestSupport.h"
#include "MaidInterface.h"
#include "ModuleLoader.h"
#include "NikonControlTestSupport.h"

#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using Method = NikonControlDelegate::Method;
using CaptureFailure = NikonControlDelegate::CaptureFailure;

// close() as the application calls it at quit, then the destruction: the main thread
// runs no event loop in between. How long that takes is QuitBench's figure; here the
// watchdogs catch a quit that never ends.
void quit(std::unique_ptr<NikonControl>& control) {
    control->close();
    control.reset();
}

// Every picture the camera took reached the delegate, whole and in order.
void expectEveryTakenPictureDelivered(const RecordingDelegate& delegate, const SimFaults& faults) {
    std::vector<QByteArray> delivered;
    for (const auto& call : delegate.images()) {
        EXPECT_EQ(call.method, Method::DidCaptureJPEGImage);
        delivered.push_back(call.first);
    }
    std::vector<QByteArray> taken;
    for (uint32_t shot = 0; shot < faults.takenCount(); ++shot)
        taken.push_back(faults.rendered(shot));
    EXPECT_EQ(delivered.size(), taken.size()) << "pictures taken and not delivered";
    EXPECT_TRUE(delivered == taken) << "a delivered picture differs from the one taken";
}

// The fixture's shots: how they are requested and when the program quits.
struct QuitCase {
    const char* name;
    std::function<void(CaptureFixture&, NikonControl&, const SimFaults&)> prepare;
    std::function<void(NikonControl&)> request;
    std::function<bool(const RecordingDelegate&, const SimFaults&)> quitWhen;
    int delayMs; // after quitWhen holds
    uint32_t requested;
};

std::ostream& operator<<(std::ostream& out, const QuitCase& c) {
    return out << c.name;
}

class QuitDuringShooting : public CaptureFixture, public ::testing::WithParamInterface<QuitCase> {
public:
    // Public for the case table.
    using CaptureFixture::attach;
};

bool always(const RecordingDelegate&, const SimFaults&) {
    return true;
}

// Deliveries reached the control as queued calls and were dropped with it when the
// program quit without running its event loop again.
TEST_P(QuitDuringShooting, EveryPictureThatLeftTheCameraIsDelivered) {
    Watchdog watchdog(60, "quitting while shooting");
    const QuitCase& c = GetParam();
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    c.prepare(*this, *control, faults);
    c.request(*control);
    ASSERT_TRUE(waitUntil([&] { return c.quitWhen(*delegate, faults); }, 20000));
    // Moments spread in time over a shot on purpose: the quit comes wherever the worker has got
    // to by then, and nothing below depends on where that was, so there is no event to name.
    if (c.delayMs > 0)
        waitUntil([] { return false; }, c.delayMs);

    quit(control);

    expectEveryTakenPictureDelivered(*delegate, faults);
    EXPECT_EQ(faults.pictureCount(), 0u) << "a picture stayed on the camera";
    EXPECT_EQ(delegate->count(CaptureFailure::NotTaken) + faults.takenCount(), c.requested)
        << "every requested shot was taken or reported as not taken";
    EXPECT_EQ(delegate->count(CaptureFailure::LeftOnCamera), 0);
}

void noPreparation(CaptureFixture&, NikonControl&, const SimFaults&) {}

void capture(NikonControl& control) {
    control.capture();
}

QuitCase afterCapture(const char* name, int delayMs) {
    return {name, noPreparation, capture, always, delayMs, 1};
}

INSTANTIATE_TEST_SUITE_P(
    Moments, QuitDuringShooting,
    ::testing::Values(afterCapture("AtOnceAfterACapture", 0),
                      afterCapture("100msAfterACapture", 100),
                      afterCapture("300msAfterACapture", 300),
                      afterCapture("700msAfterACapture", 700),
                      QuitCase{"DuringABracketingSeries",
                               [](CaptureFixture&, NikonControl& control, const SimFaults& faults) {
                                   faults.setChunkSize(65536);
                                   control.setShutterMin(30);
                                   control.setShutterMax(34);
                                   control.setShutterStep(0);
                                   control.setShutterDelay(0);
                               },
                               [](NikonControl& control) { control.startBracketing(); },
                               [](const RecordingDelegate& delegate, const SimFaults&) {
                                   return delegate.images().size() >= 2;
                               },
                               0, 5},
                      QuitCase{"WhileA24MPJpegIsTransferred",
                               [](CaptureFixture&, NikonControl&, const SimFaults& faults) {
                                   faults.setImageSize(6000, 4000);
                                   faults.setChunkSize(1 << 20);
                               },
                               capture,
                               [](const RecordingDelegate&, const SimFaults& faults) {
                                   return faults.takenCount() == 1;
                               },
                               0, 1}),
    CaseName());

// The queued requests used to be taken one by one while the program quit: the camera
// released for each of them, nothing was delivered, and the main thread waited.
TEST_F(CaptureFixture, QuitDropsTheQueuedShotsAndReportsThemAsNotTaken) {
    Watchdog watchdog(60, "quitting with 100 shots requested");
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    constexpr uint32_t kRequests = 100;
    for (uint32_t i = 0; i < kRequests; ++i)
        control->capture();

    quit(control);

    EXPECT_LE(starts(CNkCapAFCapture), 1) << "shutter releases while quitting";
    expectEveryTakenPictureDelivered(*delegate, faults);
    EXPECT_EQ(delegate->count(CaptureFailure::NotTaken) + faults.takenCount(), kRequests);
}

// A module call that takes far longer than quitting may wait (a stalled USB transfer):
// the worker used to be left with a pointer to the control it outlived, and used it when
// the call returned.
TEST_F(CaptureFixture, WorkerLeftInABlockedModuleCallNeverTouchesTheGoneControl) {
    Watchdog watchdog(60, "quitting while a module call blocks");
    attach(kModuleD90, "D90");
    // The call blocks until the test lets it go, after quit has returned: quitting
    // must not wait for it.
    std::atomic<bool> stalling{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> stalled{false};
    EntryLog::setFault([&](const EntryArgs& call, MAIDEntryPointProc module) {
        if (call.command == MAIDCommandStartCapability && call.param == CNkCapAFCapture &&
            !stalled.exchange(true)) {
            stalling = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int32_t result = forward(call, module);
            returned = true;
            return result;
        }
        return forward(call, module);
    });
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return stalling.load(); }));
    // Left running by the quit; its thread object stays with the modules.
    const QPointer<QThread> worker = control->thread();

    quit(control);
    EXPECT_FALSE(returned.load()) << "quitting waited for the blocked module call";
    release = true;

    // The worker returns from the call, ends its shot and closes the modules on its own;
    // under the address sanitizer a use of the gone control ends the test here.
    const auto moduleCloses = [&] {
        int closes = 0;
        for (const EntryCall& call : log->calls())
            closes +=
                call.command == MAIDCommandCloseObject && call.objectType == MAIDObjectTypeModule;
        return closes;
    };
    ASSERT_TRUE(waitUntil(
        [&] { return returned.load() && moduleCloses() == static_cast<int>(moduleCount); }, 20000))
        << "the worker left behind did not close the modules";
    // Nothing of it runs while the next test starts.
    EXPECT_TRUE(waitUntil([&] { return worker.isNull() || worker->isFinished(); }))
        << "the worker left behind did not end";
}

} // namespace
