// A camera module that is slow, stuck or reports nonsense costs no picture, crashes
// nothing and stalls no series: faults put between camera control and the simulated
// modules through a thin layer over the module entry points, and every delivered file
// compared with what the camera rendered.

#include "CaptureTestSupport.h"
#include "MaidInterface.h"
#include "ModuleLoader.h"
#include "NikonControlTestSupport.h"

#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using Method = NikonControlDelegate::Method;
using CaptureFailure = NikonControlDelegate::CaptureFailure;

constexpr uint32_t kFineRawPlusJpeg = 7;

std::vector<QByteArray> deliveredJpegs(const RecordingDelegate& delegate) {
    std::vector<QByteArray> files;
    for (const auto& call : delegate.images()) {
        EXPECT_EQ(call.method, Method::DidCaptureJPEGImage);
        files.push_back(call.first);
    }
    return files;
}

std::vector<QByteArray> rendered(const SimFaults& faults, uint32_t count) {
    std::vector<QByteArray> files;
    for (uint32_t shot = 0; shot < count; ++shot)
        files.push_back(faults.rendered(shot));
    return files;
}

template <typename T> T* as(MAIDData data) {
    return reinterpret_cast<T*>(data);
}

// ---- a detach ends every series ----

struct DetachCase {
    const char* name;
    std::function<void(NikonControl&)> start;
};

std::ostream& operator<<(std::ostream& out, const DetachCase& c) {
    return out << c.name;
}

class DetachDuringASeries : public CaptureFixture,
                            public ::testing::WithParamInterface<DetachCase> {};

// The rest of a bracketing series stayed queued and armed: one ordinary shot of the
// camera attached again fired the leftover steps and reported a finished series.
TEST_P(DetachDuringASeries, EndsTheSeriesAndTellsTheDelegateOnce) {
    Watchdog watchdog(60, "a detach during a series");
    attach(kModuleD90, "D90");
    control->setShutterMin(30);
    control->setShutterMax(34);
    control->setShutterStep(0);
    control->setShutterDelay(2); // 1 s between the shots: time to detach
    control->setIntervalSeconds(1);
    // Every release takes a while, so the series is still running at the detach.
    EntryLog::setFault([](const EntryArgs& call, MAIDEntryPointProc module) {
        if (call.command == MAIDCommandStartCapability && call.param == CNkCapAFCapture)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return forward(call, module);
    });
    GetParam().start(*control);
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 1; }));
    sim->detach(kModuleD90);
    ASSERT_TRUE(waitUntil([&] { return !control->connected(); }));
    // However the camera's going shows (a shot it cut off, a series left waiting, or a
    // release it made fail first), it is told once.
    const auto told = [&] { return delegate->count(Method::DidNotCaptureImage); };
    ASSERT_TRUE(waitUntil([&] { return told() == 1; }));
    EXPECT_FALSE(control->bracketing());
    EXPECT_EQ(control->shotQueue().size(), 0u);

    attach(kModuleD90, "D90");
    const int releases = starts(CNkCapAFCapture);
    control->capture();
    // A leftover step would follow the shot asked for before busy went back to NO.
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() >= 2 && !control->busy(); }));
    ASSERT_TRUE(pollsPass(kModuleD90));
    EXPECT_EQ(starts(CNkCapAFCapture), releases + 1) << "only the one shot asked for";
    EXPECT_EQ(delegate->count(Method::DidFinishBracketing), 0);
    EXPECT_EQ(told(), 1) << "told once";
    EXPECT_FALSE(control->bracketing());
}

INSTANTIATE_TEST_SUITE_P(
    Series, DetachDuringASeries,
    ::testing::Values(DetachCase{"Bracketing", [](NikonControl& c) { c.startBracketing(); }},
                      DetachCase{"CountedShots",
                                 [](NikonControl& c) { c.captureWithNumberOfShots(5); }}),
    CaseName());

// An interval stopped for good when the camera was unplugged and plugged in again. It
// waits while the camera is away, taking and reporting nothing, and goes on by itself
// once the camera is back.
TEST_F(CaptureFixture, IntervalWaitsForTheCameraAndResumesWhenItReturns) {
    Watchdog watchdog(60, "an interval across a detach");
    attach(kModuleD90, "D90");
    control->setIntervalSeconds(1);
    control->startInterval();
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 1 && !control->busy(); }));
    sim->detach(kModuleD90);
    ASSERT_TRUE(waitUntil([&] { return !control->connected(); }));
    const int releases = starts(CNkCapAFCapture);
    ASSERT_NE(control->interval(), nullptr);
    QSignalSpy ticks(control->interval(), &QTimer::timeout);
    ASSERT_TRUE(waitUntil([&] { return ticks.count() >= 2; })) << "two ticks without a camera";
    ASSERT_TRUE(pollsPass(kModuleD90)) << "the worker has done what the ticks asked";
    EXPECT_EQ(starts(CNkCapAFCapture), releases);
    EXPECT_TRUE(control->lock()) << "the interval still holds the capture commands";
    ASSERT_NE(control->interval(), nullptr);
    EXPECT_TRUE(control->interval()->isActive());
    EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), 0) << "nothing was lost";

    attach(kModuleD90, "D90");
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 3; }))
        << "shooting goes on with the camera attached again";
    control->stopInterval();
    EXPECT_FALSE(control->lock());
    EXPECT_TRUE(waitUntilIdle());
}

// ---- sizes and counts the module reports ----

TEST_F(CaptureFixture, LiveViewFrameClaimingFourGigabytesIsSkipped) {
    Watchdog watchdog(60, "live view with a frame of 4 GB");
    attach(kModuleD90, "D90");
    std::atomic<int> falsified{0};
    EntryLog::setFault([&](const EntryArgs& call, MAIDEntryPointProc module) {
        const int32_t result = forward(call, module);
        if (call.command == MAIDCommandGetCapability && call.param == CNkCapGetLiveViewImage &&
            call.dataType == MAIDDataTypeArrayPointer && falsified < 3) {
            as<tagNkMAIDArray>(call.data)->elementCount = 0xFFFFFFF0u;
            ++falsified;
        }
        return result;
    });
    ASSERT_TRUE(waitUntil([&] { return control->canLiveView(); }));
    control->enableLiveView();
    ASSERT_TRUE(waitUntil([&] { return falsified == 3; }));
    ASSERT_TRUE(waitUntil([&] { return !control->liveViewImage().isNull(); }))
        << "the frames after the false ones still arrive";
    EXPECT_EQ(control->liveViewImage().size(), QSize(320, 212));
    control->disableLiveView();
}

// Rewrites the data-info records the first transfer attempt hands to camera control.
class DataInfoFault {
public:
    enum Kind { HugeFileTotal, RowDataOverflow, DropJpegFiles };

    explicit DataInfoFault(Kind kind, int attempts = 1) : m_kind(kind), m_attempts(attempts) {
        EntryLog::setFault([this](const EntryArgs& call, MAIDEntryPointProc module) {
            if (call.command != MAIDCommandSetCapability || call.param != CNkCapImageDataProc ||
                call.dataType != MAIDDataTypeCallbackPointer || m_attempts == 0)
                return forward(call, module);
            --m_attempts;
            m_original = *as<MAIDCallbackRecord>(call.data);
            MAIDCallbackRecord wrapped{reinterpret_cast<MAIDProc>(&DataInfoFault::proc), this};
            EntryArgs changed = call;
            changed.data = reinterpret_cast<MAIDData>(&wrapped);
            return forward(changed, module);
        });
    }

private:
    static int32_t proc(MAIDRef reference, const tagNkMAIDDataInfo* info, const void* bytes) {
        auto* self = static_cast<DataInfoFault*>(reference);
        auto original = reinterpret_cast<MAIDDataProc>(self->m_original.proc);
        const auto& file = *reinterpret_cast<const tagNkMAIDFileInfo*>(info);
        switch (self->m_kind) {
        case HugeFileTotal: {
            tagNkMAIDFileInfo changed = file;
            changed.totalLength = 0xFFFFFFF0u;
            return original(self->m_original.reference, &changed.base, bytes);
        }
        case RowDataOverflow: {
            MAIDImageInfo rows{};
            rows.base.type = MAIDDataInfoTypeImage;
            rows.totalHeight = 0xFFFFFFFFu;
            rows.blockHeight = 1;
            rows.rowBytes = 0xFFFFFFFFu;
            return original(self->m_original.reference, &rows.base, bytes);
        }
        case DropJpegFiles:
            if (file.fileDataType == MAIDFileDataTypeJPEG)
                return MAIDResultOK;
            return original(self->m_original.reference, info, bytes);
        }
        return MAIDResultOK;
    }

    Kind m_kind;
    std::atomic<int> m_attempts;
    MAIDCallbackRecord m_original{};
};

struct SizeCase {
    const char* name;
    DataInfoFault::Kind kind;
};

std::ostream& operator<<(std::ostream& out, const SizeCase& c) {
    return out << c.name;
}

class FalsePictureSize : public CaptureFixture, public ::testing::WithParamInterface<SizeCase> {};

// Sizes beyond any picture file are refused before anything is reserved or computed with
// them. The camera counts the transfer as done and drops the picture, so it is reported;
// the next shot delivers its own picture.
TEST_P(FalsePictureSize, IsRefusedAndReported) {
    Watchdog watchdog(60, "a transfer announcing a false size");
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    DataInfoFault fault(GetParam().kind);
    control->capture();
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->count(CaptureFailure::LeftOnCamera) == 1 && !control->busy(); }));
    EXPECT_TRUE(delegate->images().empty());
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 1 && !control->busy(); }));
    ASSERT_EQ(faults.takenCount(), 2u);
    EXPECT_EQ(delegate->images()[0].first, faults.rendered(1));
    EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FalsePictureSize,
    ::testing::Values(SizeCase{"FileOfFourGigabytes", DataInfoFault::HugeFileTotal},
                      SizeCase{"RowsBeyond64Bits", DataInfoFault::RowDataOverflow}),
    CaseName());

struct RangeCase {
    const char* name;
    uint32_t steps;
    bool offered;
};

std::ostream& operator<<(std::ostream& out, const RangeCase& c) {
    return out << c.name;
}

class ExposureCompRange : public CaptureFixture, public ::testing::WithParamInterface<RangeCase> {};

// A range of 2^32 - 1 steps used to be turned into as many texts: the attach never ended.
TEST_P(ExposureCompRange, BeyondTenThousandStepsIsPublishedAsUnsupported) {
    Watchdog watchdog(60, "a camera offering a huge range");
    const RangeCase& c = GetParam();
    EntryLog::setFault([&c](const EntryArgs& call, MAIDEntryPointProc module) {
        const int32_t result = forward(call, module);
        if (call.command == MAIDCommandGetCapability && call.param == CNkCapExposureComp &&
            call.dataType == MAIDDataTypeRangePointer)
            as<MAIDRangeValue>(call.data)->steps = c.steps;
        return result;
    });
    attach(kModuleD90, "D90");
    EXPECT_FALSE(control->shutterValues().isEmpty()) << "the other settings were published";
    if (c.offered) {
        EXPECT_EQ(control->exposureCompValues().size(), static_cast<qsizetype>(c.steps));
        EXPECT_TRUE(control->exposureCompEditable());
    } else {
        EXPECT_TRUE(control->exposureCompValues().isEmpty());
        EXPECT_EQ(control->exposureCompSelected(), 0u);
        EXPECT_FALSE(control->exposureCompEditable());
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, ExposureCompRange,
                         ::testing::Values(RangeCase{"TenThousand", 10000, true},
                                           RangeCase{"ThreeMillion", 3000000, false},
                                           RangeCase{"TwoToThe32MinusOne", 0xFFFFFFFFu, false}),
                         CaseName());

// ---- the end of a shot ----

// The camera never confirms the release, but the picture comes: the series went on only
// after a minute, and the picture that arrived was reported as not captured.
TEST_F(CaptureFixture, ReleaseConfirmationThatNeverComesNeitherStallsNorLosesTheSeries) {
    Watchdog watchdog(60, "releases that are never confirmed");
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    EntryLog::setFault([](const EntryArgs& call, MAIDEntryPointProc module) {
        if (call.command == MAIDCommandStartCapability && call.param == CNkCapAFCapture) {
            EntryArgs dropped = call;
            dropped.completion = nullptr;
            dropped.completionRef = nullptr;
            return forward(dropped, module);
        }
        return forward(call, module);
    });
    control->captureWithNumberOfShots(3);
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 3 && !control->busy(); }))
        << "the series stalled";
    EXPECT_EQ(deliveredJpegs(*delegate), rendered(faults, 3));
    EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), 0);
    EXPECT_EQ(control->bracketingCurrent(), 3u);
}

// Holds every new picture a camera reports until its capture-complete event has been
// delivered: a camera that completes the shot before it lists the picture.
class CompleteBeforePicture {
public:
    CompleteBeforePicture() {
        EntryLog::setFault([this](const EntryArgs& call, MAIDEntryPointProc module) {
            // Closing reads the installed proc back to free its reference: it must get
            // the control's own record, not this layer's.
            if (call.command == MAIDCommandGetCapability && call.param == CNkCapEventProc &&
                call.dataType == MAIDDataTypeCallbackPointer && call.object != nullptr &&
                call.object->objectType == MAIDObjectTypeSource) {
                const int32_t result = forward(call, module);
                auto* record = as<MAIDCallbackRecord>(call.data);
                if (record->reference == this)
                    *record = m_original;
                return result;
            }
            if (call.command != MAIDCommandSetCapability || call.param != CNkCapEventProc ||
                call.dataType != MAIDDataTypeCallbackPointer || call.object == nullptr ||
                call.object->objectType != MAIDObjectTypeSource)
                return forward(call, module);
            m_original = *as<MAIDCallbackRecord>(call.data);
            MAIDCallbackRecord wrapped{reinterpret_cast<MAIDProc>(&CompleteBeforePicture::proc),
                                       this};
            EntryArgs changed = call;
            changed.data = reinterpret_cast<MAIDData>(&wrapped);
            return forward(changed, module);
        });
    }

private:
    static void proc(MAIDRef reference, uint32_t event, MAIDData data) {
        auto* self = static_cast<CompleteBeforePicture*>(reference);
        auto original = reinterpret_cast<MAIDEventProc>(self->m_original.proc);
        if (event == MAIDEventChildAdded) {
            self->m_held.push_back(data);
            return;
        }
        original(self->m_original.reference, event, data);
        if (event != MAIDEventCaptureComplete)
            return;
        const std::vector<MAIDData> held = std::move(self->m_held);
        self->m_held.clear();
        for (const MAIDData picture : held)
            original(self->m_original.reference, MAIDEventChildAdded, picture);
    }

    MAIDCallbackRecord m_original{};
    std::vector<MAIDData> m_held; // worker thread only
};

TEST_F(CaptureFixture, BracketingFinishedIsReportedAfterTheSeriesLastPicture) {
    Watchdog watchdog(60, "a camera completing before its pictures");
    CompleteBeforePicture reorder; // in place when the camera's event proc is installed
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    control->setShutterMin(30);
    control->setShutterMax(32);
    control->setShutterStep(0);
    control->setShutterDelay(0);
    control->startBracketing();
    ASSERT_TRUE(waitUntil([&] {
        return delegate->count(Method::DidFinishBracketing) == 1 &&
               delegate->images().size() == 3 && !control->busy();
    }));
    EXPECT_EQ(delegate->calls.back().method, Method::DidFinishBracketing)
        << "the series' end came before its last picture";
    EXPECT_EQ(deliveredJpegs(*delegate), rendered(faults, 3));
    control.reset(); // closes the camera while the layer its event proc points into lives
}

// ---- what a picture's transfer leaves out ----

TEST_F(CaptureFixture, RawPlusJpegWhoseJpegNeverComesDeliversTheRawAndReportsIt) {
    Watchdog watchdog(60, "a RAW+JPEG shot without its JPEG");
    attach(kModuleD90, "D90");
    sim->changeValue(kModuleD90, CNkCapCompressionLevel, kFineRawPlusJpeg);
    ASSERT_TRUE(waitUntil([&] { return control->compressionSelected() == kFineRawPlusJpeg; }));
    SimFaults faults(kModuleD90);
    DataInfoFault fault(DataInfoFault::DropJpegFiles, 2);
    control->capture();
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->count(CaptureFailure::PartnerMissing) == 1 && !control->busy(); }));
    const auto images = delegate->images();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].method, Method::DidCaptureRAWImage);
    EXPECT_EQ(images[0].first, faults.rendered(0, 1));
    EXPECT_TRUE(control->rawjpeg());
}

// The shot queue and the receive buffers were declared as properties and never written.
TEST_F(CaptureFixture, QueueAndReceiveBuffersAreShownAsProperties) {
    Watchdog watchdog(60, "the queue and buffer properties");
    attach(kModuleD90, "D90");
    sim->changeValue(kModuleD90, CNkCapCompressionLevel, kFineRawPlusJpeg);
    ASSERT_TRUE(waitUntil([&] { return control->compressionSelected() == kFineRawPlusJpeg; }));
    SimFaults faults(kModuleD90);
    std::vector<qsizetype> queueSizes;
    std::vector<QByteArray> data;
    std::vector<QByteArray> data2;
    QObject::connect(control.get(), &NikonControl::captureQueueChanged,
                     [&] { queueSizes.push_back(control->captureQueue().size()); });
    QObject::connect(control.get(), &NikonControl::dataChanged,
                     [&] { data.push_back(control->data()); });
    QObject::connect(control.get(), &NikonControl::data2Changed,
                     [&] { data2.push_back(control->data2()); });
    control->captureWithNumberOfShots(3);
    ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 3 && !control->busy(); }));
    EXPECT_EQ(queueSizes, (std::vector<qsizetype>{2, 1, 0}));
    EXPECT_TRUE(control->rawjpeg());
    EXPECT_TRUE(control->data().isEmpty()) << "no buffer between transfers";
    EXPECT_TRUE(control->data2().isEmpty());
    for (uint32_t shot = 0; shot < 3; ++shot) {
        SCOPED_TRACE(shot);
        EXPECT_NE(std::find(data.begin(), data.end(), faults.rendered(shot, 1)), data.end());
        EXPECT_NE(std::find(data2.begin(), data2.end(), faults.rendered(shot, 0)), data2.end())
            << "the JPEG held for its RAW";
    }
}

struct ListingCase {
    const char* name;
    std::function<void(MAIDEnumValue&)> falsify;
    int times;    // listings falsified
    bool arrives; // the picture still arrives before any other shot
};

std::ostream& operator<<(std::ostream& out, const ListingCase& c) {
    return out << c.name;
}

class UnusableListing : public CaptureFixture, public ::testing::WithParamInterface<ListingCase> {};

// A listing of no items, or of 2-byte items, named no picture: the picture was neither
// delivered nor reported, and came with the next shot.
TEST_P(UnusableListing, PictureIsListedAgainOrReported) {
    Watchdog watchdog(60, "a camera whose listing names nothing");
    const ListingCase& c = GetParam();
    attach(kModuleD90, "D90");
    SimFaults faults(kModuleD90);
    std::atomic<int> left{c.times};
    EntryLog::setFault([&](const EntryArgs& call, MAIDEntryPointProc module) {
        const int32_t result = forward(call, module);
        if (call.command == MAIDCommandGetCapability && call.param == CNkCapSourceChildren &&
            call.dataType == MAIDDataTypeEnumPointer && left > 0) {
            c.falsify(*as<MAIDEnumValue>(call.data));
            --left;
        }
        return result;
    });
    control->capture();
    if (c.arrives) {
        ASSERT_TRUE(waitUntil([&] { return delegate->images().size() == 1 && !control->busy(); }));
        EXPECT_EQ(deliveredJpegs(*delegate), rendered(faults, 1));
        EXPECT_EQ(delegate->count(Method::DidNotCaptureImage), 0);
        return;
    }
    ASSERT_TRUE(waitUntil([&] {
        return delegate->count(CaptureFailure::LeftOnCamera) == 1 && !control->busy();
    })) << "the picture was neither delivered nor reported";
    EXPECT_TRUE(delegate->images().empty());
    EXPECT_EQ(faults.pictureCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, UnusableListing,
    ::testing::Values(
        ListingCase{"NoItemsTwice", [](MAIDEnumValue& v) { v.elementCount = 0; }, 2, true},
        ListingCase{"TwoByteItemsTwice", [](MAIDEnumValue& v) { v.bytesPerElement = 2; }, 2, true},
        ListingCase{"NoItemsEveryTime", [](MAIDEnumValue& v) { v.elementCount = 0; }, 1000, false}),
    CaseName());

// ---- opening again ----

// The previous worker is still closing a module that does not answer: open() used to
// wait for it without a bound.
TEST_F(CaptureFixture, OpenAfterCloseWaitsForTheOldWorkerOnlyBriefly) {
    Watchdog watchdog(60, "opening while the old worker is stuck");
    attach(kModuleD90, "D90");
    // The old worker's close blocks until the test lets it go, after open() returned.
    // The fault stays installed until TearDown, where the new worker closes its modules
    // through it, so it owns its flags rather than pointing into this frame.
    struct Stall {
        std::atomic<bool> stalled{false};
        std::atomic<bool> release{false};
        std::atomic<bool> returned{false};
    };
    const auto stall = std::make_shared<Stall>();
    EntryLog::setFault([stall](const EntryArgs& call, MAIDEntryPointProc module) {
        if (call.command == MAIDCommandCloseObject && call.object != nullptr &&
            call.object->objectType == MAIDObjectTypeModule && !stall->stalled.exchange(true)) {
            while (!stall->release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stall->returned = true;
        }
        return forward(call, module);
    });
    control->close();
    ASSERT_TRUE(waitUntil([&] { return stall->stalled.load(); }));
    control->open();
    EXPECT_FALSE(stall->returned.load()) << "open() waited for the stuck worker";
    stall->release = true;
    ASSERT_TRUE(
        waitUntil([&] { return stall->returned.load() && control->thread() != nullptr; }, 30000))
        << "the new worker never started";
    sim->attach(kModuleD90, "D90");
    ASSERT_TRUE(waitUntil([&] { return control->connected(); }, 30000));
}

} // namespace
