// A fault of one shot stays with that shot: the simulated camera's faults injected
// through the real entry point, every delivered file compared with what the camera
// rendered for its shot, and the camera left holding nothing that could be delivered.

#include "CaptureTestSupport.h"
#include "MaidInterface.h"
#include "ModuleLoader.h"
#include "NikonControlTestSupport.h"

#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace {

using Method = NikonControlDelegate::Method;

constexpr uint32_t kRawPlusJpegFine = 7;
// Capability listings one shot's picture opening can give up on: each listing is
// restarted 64 times after -124 before it fails.
constexpr uint32_t kOneFailedListing = 65;

// The single JPEGs delivered, in order.
std::vector<QByteArray> jpegs(const RecordingDelegate& delegate) {
    std::vector<QByteArray> files;
    for (const auto& call : delegate.images()) {
        EXPECT_EQ(call.method, Method::DidCaptureJPEGImage);
        files.push_back(call.first);
    }
    return files;
}

std::vector<QByteArray> renderedJpegs(const SimFaults& faults, const std::vector<uint32_t>& shots) {
    std::vector<QByteArray> files;
    for (uint32_t shot : shots)
        files.push_back(faults.rendered(shot));
    return files;
}

// ---- busy belongs to the shot that set it ----

struct DeferredCase {
    const char* name;
    int module;
    const char* model;
};

std::ostream& operator<<(std::ostream& out, const DeferredCase& c) {
    return out << c.name;
}

class DeferredCompletions : public CaptureFixture,
                            public ::testing::WithParamInterface<DeferredCase> {};

// The capture-complete event comes inside the waits of the picture's opening; it
// used to clear busy before the acquisition set it again for good.
TEST_P(DeferredCompletions, CaptureCompleteInsideTheAcquisitionDoesNotLeaveBusyStuck) {
    const DeferredCase& c = GetParam();
    attach(c.module, c.model);
    SimFaults faults(c.module);
    faults.setDeferredCompletions(true);
    for (int shot = 0; shot < 2; ++shot) {
        SCOPED_TRACE(shot);
        control->capture();
        ASSERT_TRUE(waitUntil([&] {
            return delegate->images().size() == size_t(shot) + 1 && !control->busy();
        })) << "busy stayed YES";
    }
    EXPECT_EQ(jpegs(*delegate), renderedJpegs(faults, {0, 1}));
    EXPECT_EQ(faults.pictureCount(), 0u);
    EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, DeferredCompletions,
    ::testing::Values(DeferredCase{"CaptureCompleteEvent", CaptureFixture::kModuleD90, "D90"},
                      DeferredCase{"TransferEndsTheShot", CaptureFixture::kModuleD80, "D80"}),
    CaseName());

// ---- every shot delivers its own picture, in order ----

struct SeriesFaultCase {
    const char* name;
    std::function<void(const SimFaults&)> inject;
    std::vector<uint32_t> delivered; // the shots whose pictures arrive
    int lost;                        // pictures reported as not captured
};

std::ostream& operator<<(std::ostream& out, const SeriesFaultCase& c) {
    return out << c.name;
}

class FaultOnTheFirstShot : public CaptureFixture,
                            public ::testing::WithParamInterface<SeriesFaultCase> {};

// A five-shot series whose first transfer fails: the failed picture used to stay
// listed, so every later shot delivered the one before it and the last stayed on
// the camera.
TEST_P(FaultOnTheFirstShot, EveryShotOfTheSeriesDeliversItsOwnPicture) {
    const SeriesFaultCase& c = GetParam();
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    faults.setChunkSize(8192);
    c.inject(faults);
    control->setShutterMin(30);
    control->setShutterMax(34);
    control->setShutterStep(0);
    control->setShutterDelay(0);
    control->startBracketing();
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->count(Method::DidFinishBracketing) == 1 && !control->busy(); }));
    ASSERT_EQ(faults.takenCount(), 5u);
    EXPECT_EQ(jpegs(*delegate), renderedJpegs(faults, c.delivered));
    EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), c.lost);
    EXPECT_EQ(faults.pictureCount(), 0u);
    EXPECT_EQ(control->bracketingCurrent(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultOnTheFirstShot,
    ::testing::Values(
        // Retried at once, and whole the second time.
        SeriesFaultCase{"ShortTransfer",
                        [](const SimFaults& f) { f.injectShortTransfer(1000); },
                        {0, 1, 2, 3, 4},
                        0},
        SeriesFaultCase{"PictureListingGivesUp",
                        [](const SimFaults& f) { f.injectCapabilityChurn(kOneFailedListing); },
                        {0, 1, 2, 3, 4},
                        0},
        // The camera counts an overrun transfer as done and drops the picture, so
        // the retry finds nothing: reported, and the later shots are not shifted.
        SeriesFaultCase{
            "Overrun", [](const SimFaults& f) { f.injectOverrun(6000); }, {1, 2, 3, 4}, 1}),
    CaseName());

TEST_F(CaptureFixture, PictureThatFailsTwiceIsReportedAndNeverHandedToALaterShot) {
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    sim->injectResult(kModuleD90, MAIDCommandStartCapability, CNkCapImageAcquire,
                      MAIDResultUnexpected, 2);
    control->capture();
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->count(Method::DidNotCaptureImage) == 1 && !control->busy(); }));
    EXPECT_TRUE(delegate->images().empty());
    EXPECT_FALSE(delegate->calls.back().outOfFocus);

    sim->changeValue(kModuleD90, CNkCapShutterSpeed, 20); // a picture unlike the first
    ASSERT_TRUE(waitUntil([&] { return control->shutterSelected() == 20u; }));
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 1 && !control->busy(); }));
    ASSERT_EQ(faults.takenCount(), 2u);
    EXPECT_NE(faults.rendered(0), faults.rendered(1));
    EXPECT_EQ(jpegs(*delegate), renderedJpegs(faults, {1}));
    EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), 1) << "reported once";
    // The camera keeps the lost picture on its card; it no longer waits for us.
    EXPECT_EQ(faults.pictureCount(), 1u);
}

// ---- RAW+JPEG pairs are paired within their own shot ----

struct PairFaultCase {
    const char* name;
    std::function<void(const SimFaults&)> inject;
};

std::ostream& operator<<(std::ostream& out, const PairFaultCase& c) {
    return out << c.name;
}

class PairAfterAFault : public CaptureFixture,
                        public ::testing::WithParamInterface<PairFaultCase> {};

// A JPEG held from a spoiled pair used to swallow the next good pair.
TEST_P(PairAfterAFault, EachShotDeliversItsOwnPair) {
    attach(kModuleD90, "D90");
    sim->changeValue(kModuleD90, CNkCapCompressionLevel, kRawPlusJpegFine);
    ASSERT_TRUE(waitUntil([&] { return control->compressionSelected() == kRawPlusJpegFine; }));
    SimFaults faults(kModuleD90);
    faults.setChunkSize(65536);
    GetParam().inject(faults);
    for (uint32_t shot = 0; shot < 2; ++shot) {
        if (shot == 1) {
            sim->changeValue(kModuleD90, CNkCapShutterSpeed, 20);
            ASSERT_TRUE(waitUntil([&] { return control->shutterSelected() == 20u; }));
        }
        control->capture();
        ASSERT_TRUE(waitUntil([&] {
            return delegate->images().size() == shot + 1 && !control->busy();
        })) << "shot "
            << shot;
    }
    const auto images = delegate->images();
    ASSERT_EQ(images.size(), 2u);
    for (uint32_t shot = 0; shot < 2; ++shot) {
        SCOPED_TRACE(shot);
        EXPECT_EQ(images[shot].method, Method::DidCaptureRAWAndJPEGImage);
        EXPECT_EQ(images[shot].first, faults.rendered(shot, 1)) << "the RAW";
        EXPECT_EQ(images[shot].second, faults.rendered(shot, 0)) << "the JPEG";
    }
    EXPECT_NE(images[0].first, images[1].first);
    EXPECT_EQ(faults.pictureCount(), 0u);
    EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PairAfterAFault,
    ::testing::Values(
        PairFaultCase{"RawBeforeJpeg", [](const SimFaults& f) { f.injectReversedFiles(); }},
        PairFaultCase{"ShortRaw", [](const SimFaults& f) { f.injectShortTransfer(1000); }}),
    CaseName());

// ---- the modules that end a shot with its transfer ----

struct EarlyReturnCase {
    const char* name;
    uint32_t churn;
    int lost;
};

std::ostream& operator<<(std::ostream& out, const EarlyReturnCase& c) {
    return out << c.name;
}

class D80EarlyReturn : public CaptureFixture,
                       public ::testing::WithParamInterface<EarlyReturnCase> {};

// The picture's capabilities cannot be listed, so the acquisition returns before any
// transfer: no transfer end ever came to end the shot, and busy stayed YES.
TEST_P(D80EarlyReturn, AcquisitionThatReturnsEarlyStillEndsTheShot) {
    const EarlyReturnCase& c = GetParam();
    attach(kModuleD80, "D80");
    SimFaults faults(kModuleD80);
    faults.injectCapabilityChurn(c.churn);
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return control->bracketingCurrent() == 1 && !control->busy(); }))
        << "busy stayed YES";
    EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), c.lost);

    control->capture();
    ASSERT_TRUE(waitUntil([&] { return control->bracketingCurrent() == 2 && !control->busy(); }));
    std::vector<uint32_t> delivered = {1};
    if (c.lost == 0)
        delivered.insert(delivered.begin(), 0);
    EXPECT_EQ(jpegs(*delegate), renderedJpegs(faults, delivered));
    // A picture that failed twice stays on the card, never delivered to a later shot.
    EXPECT_EQ(faults.pictureCount(), static_cast<uint32_t>(c.lost));
}

INSTANTIATE_TEST_SUITE_P(Listings, D80EarlyReturn,
                         ::testing::Values(EarlyReturnCase{"OnceThenWhole", kOneFailedListing, 0},
                                           EarlyReturnCase{"Twice", 2 * kOneFailedListing, 1}),
                         CaseName());

// ---- a camera that keeps answering 152 ----

TEST_F(CaptureFixture, CameraThatKeepsAnsweringRetryGetsAFailedShot) {
    Watchdog watchdog(60, "a shot against a camera answering 152");
    attach(kModuleD90, "D90");
    sim->injectResult(kModuleD90, MAIDCommandStartCapability, CNkCapAFCapture, MAIDResultRetry,
                      0xFFFFFFFFu);
    control->capture();
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->count(Method::DidNotCaptureImage) == 1 && !control->busy(); }));
    EXPECT_FALSE(delegate->calls.back().outOfFocus);
    EXPECT_TRUE(delegate->images().empty());
    // Paused between tries: a few hundred over the bound, not millions.
    EXPECT_LT(starts(CNkCapAFCapture), 2000);
}

TEST_F(CaptureFixture, QuitDuringARetryStormEndsTheWorkerAndClosesTheModules) {
    Watchdog watchdog(30, "quitting while the camera answers 152");
    attach(kModuleD90, "D90");
    sim->injectResult(kModuleD90, MAIDCommandStartCapability, CNkCapAFCapture, MAIDResultRetry,
                      0xFFFFFFFFu);
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return starts(CNkCapAFCapture) >= 3; }));
    const QPointer<QThread> worker = control->thread();
    control->close();
    EXPECT_EQ(control->thread(), nullptr);
    control.reset();
    const std::vector<EntryCall> calls = log->calls();
    int closes = 0;
    for (const EntryCall& call : calls)
        closes += call.command == MAIDCommandCloseObject && call.objectType == MAIDObjectTypeModule;
    EXPECT_EQ(closes, static_cast<int>(moduleCount)) << "every module closed";
    // Only the worker calls the modules, and it has ended.
    EXPECT_TRUE(worker.isNull()) << "the worker was left running";
    EXPECT_EQ(log->calls().size(), calls.size()) << "nothing calls a module any more";
}

} // namespace
