#pragma once
// Helpers of the capture, transfer and live-view tests: a delegate that records what
// camera control reports, the simulated camera's transfer faults, and a test fixture
// with the worker running over the simulated modules.

#include "NikonControl.h"
#include "NikonControlDelegate.h"
#include "NikonControlSimulation.h"
#include "NikonControlTestSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Records every delegate call with the time it arrived and whether it came on the
// main thread.
class RecordingDelegate : public QObject, public NikonControlDelegate {
    Q_OBJECT

public:
    struct Call {
        Method method;
        QByteArray first;
        QByteArray second;
        bool outOfFocus = false;
        // For a failure heard through the reason method.
        std::optional<CaptureFailure> reason = std::nullopt;
        bool busy = false; // the control's busy flag at that moment
        qint64 atMs = 0;
        bool onMainThread = false;
    };

    RecordingDelegate();
    // Methods this delegate does not answer.
    std::set<Method> unanswered;

    bool answers(Method method) const override;
    void controlDidCaptureRAWImageWithData(NikonControl* control, const QByteArray& raw) override;
    void controlDidCaptureJPEGImageWithData(NikonControl* control, const QByteArray& jpeg) override;
    void controlDidCaptureTIFFImageWithData(NikonControl* control, const QByteArray& tiff) override;
    void controlDidCaptureRAWImageWithDataAndJPEGImageWithData(NikonControl* control,
                                                               const QByteArray& raw,
                                                               const QByteArray& jpeg) override;
    void controlDidFinishBracketing(NikonControl* control) override;
    void controlDidNotCaptureImageWithOutOfFocus(NikonControl* control, bool outOfFocus) override;
    // Recorded as a DidNotCaptureImage call with its reason. Answered unless it, or
    // the out-of-focus method, is in `unanswered`.
    void controlDidNotCaptureImageWithReason(NikonControl* control, CaptureFailure reason) override;

    std::vector<Call> calls;
    int count(Method method) const;
    int count(CaptureFailure reason) const;
    // The image deliveries (RAW, JPEG, TIFF or pair), in order.
    std::vector<Call> images() const;

private:
    void add(Call call, NikonControl* control);
    QElapsedTimer m_clock;
};

// Control functions of one simulated module that the shared helpers do not offer.
class SimFaults {
public:
    explicit SimFaults(int module);
    void setChunkSize(uint32_t bytes) const;
    void setImageSize(uint32_t width, uint32_t height) const;
    void injectShortTransfer(uint32_t missing) const;
    void injectOverrun(uint32_t extraBytes) const;
    void injectFileKind(uint32_t kind) const;
    void injectReversedFiles() const;
    void injectDetachDuringTransfer(uint32_t chunks) const;
    void setCapabilityOperations(uint32_t objectType, uint32_t capability,
                                 uint32_t operations) const;
    void removeCapability(uint32_t objectType, uint32_t capability) const;
    void setDeferredCompletions(bool deferred) const;
    void injectCapabilityChurn(uint32_t times) const;
    uint32_t openObjectCount() const;
    uint32_t pictureCount() const;
    // Pictures the camera took since the test began, and file `file` of picture
    // `shot` as the camera rendered it (a RAW+JPEG picture: 0 JPEG, 1 RAW).
    uint32_t takenCount() const;
    QByteArray rendered(uint32_t shot, uint32_t file = 0) const;

private:
    void* symbol(const char* name) const;
    void* m_handle = nullptr;
};

// Waits until the worker of `control` has run everything queued to it before this call, and
// what it posted to this thread meanwhile has been delivered: a request that went to the
// worker has then been carried out, and what it reports at once has arrived.
bool workerCaughtUp(const NikonControl& control);
// Waits until a timer of `ms` started on the worker now has fired there, then as
// workerCaughtUp(). Every worker timer due before it has fired first, however slow the
// machine: a timer of the worker that should have stopped has shown by then whether it still
// runs.
bool workerTimerPasses(const NikonControl& control, int ms);
// Waits until the worker has polled `module` `count` more times through the entries `log`
// watches, and what it published meanwhile has reached this thread.
bool pollsPass(const EntryLog& log, int module, int count);

// Camera modules with a fast polling rate, the entry log, the worker started and a
// recording delegate set. Legacy support is on, so the "D70 Module" (15) is loaded.
class CaptureFixture : public ::testing::Test {
public:
    static constexpr int kModuleD90 = 2;   // "Type0003 Module"
    static constexpr int kModuleD7000 = 5; // "Type0006 Module"
    static constexpr int kModuleD80 = 11;  // "D80 Module"
    static constexpr int kModuleD70 = 15;  // "D70 Module"

protected:
    void SetUp() override;
    void TearDown() override;

    // Attaches `model` on `module` and waits until `connected` is published.
    void attach(int module, const char* model);
    // Waits until no shot is in progress (busy published NO).
    bool waitUntilIdle(int timeoutMs = kEventWaitMs);
    // Starts of `capability` that reached the modules.
    int starts(uint32_t capability) const;
    int sets(uint32_t capability) const;
    // Reads of `capability` (a get, whether or not the array read follows).
    int reads(uint32_t capability) const;
    // Waits until the worker has polled `module` `count` more times and what it published
    // meanwhile has reached this thread. A change asked of the simulated module is made
    // at one poll and its event handled by the next, so that three polls show whether
    // anything came of it.
    bool pollsPass(int module, int count = 3);

    std::unique_ptr<NikonControl> control;
    std::unique_ptr<SimulatedModules> sim;
    std::unique_ptr<EntryLog> log;
    std::unique_ptr<RecordingDelegate> delegate;
};

// The name of a parameterised case: its `name` member.
struct CaseName {
    template <typename Info> std::string operator()(const Info& param) const {
        return param.param.name;
    }
};

bool isJpeg(const QByteArray& bytes);
bool isTiffStructured(const QByteArray& bytes); // TIFF and the DNG-structured RAW
