#pragma once
// The camera worker: the one thread that calls into the camera modules. It opens
// the modules, polls each with its own timer, handles a camera coming and going,
// and publishes the camera's properties to NikonControl on the main thread.
//
// Thread: created on the main thread and moved to NikonControl's worker thread;
// everything below runs there unless marked otherwise. The module trees, the
// polling timers and the process-wide module indices are touched on this thread
// only.

#include "CameraValueRequest.h"
#include "ImageAcquisition.h"
#include "MaidInterface.h"
#include "NikonControl.h"
#include "PublishGate.h"
#include "ShotQueue.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <memory>
#include <optional>

class QTimer;
struct tagRefObj;

class CameraWorker : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxModules = 18;
    // Polling interval of a module that gives none, in seconds.
    static constexpr double kDefaultAsyncInterval = 0.5;

    // `control` is only handed updates, on its own thread, and only until it abandons
    // this worker; the worker never reaches into it otherwise. `shots` is the queue it
    // shares with the control.
    CameraWorker(NikonControl* control, std::shared_ptr<ShotQueue> shots);
    ~CameraWorker() override;

    // Main thread: from now on no publish waits for the main thread any more, so a
    // worker caught in the middle of publishing runs through to its next request.
    void endPublishing();
    // Main thread, when NikonControl goes while this worker is still caught in a module
    // call: from now on nothing of the worker reaches the control object.
    void abandon();

    // Multiplies the wait for every release (derived from the shutter speed) by `scale`
    // > 0: 1 unless a test plays a long exposure in little time. Any thread.
    static void setReleaseWaitScale(double scale);

    // The worker running on the calling thread, or null; the module callbacks find it
    // here rather than through the control object.
    static CameraWorker* current();

    // The thread's start: opens the modules and starts their polling.
    void run();
    // The exit request, performed by NikonControl::close(); ends the event loop.
    void exit();
    // The thread's end, after the event loop: closes every module.
    void finish();

    // Hands one property value to the main thread and waits until it has been
    // applied, or until publishing has ended (then returns false at once). An
    // invalid value publishes nil.
    bool publish(const QString& key, const QVariant& value = QVariant());
    // Performs `function` on NikonControl's thread without waiting.
    template <typename Function> void post(Function function);

    NikonControl* control() const { return m_control; }
    // The root node of a module, or null when it is not open.
    tagRefObj* moduleNode(int index) const;
    // The attached camera's source node (child 1 of the active module), or null.
    tagRefObj* sourceNode() const;

    // Module events, called by the module event proc inside a pump of the module
    // `currentModuleIndex`.
    void moduleEvent(tagRefObj* moduleNode, uint32_t event, MAIDData data);
    // A module event ran out of memory: logged, and a camera whose attach it cut off
    // is listed and published again at its module's next poll.
    void attachInterrupted(uint32_t event, MAIDData data);

    bool openCameraDrivers();
    bool openModules();
    void closeCameraDrivers();
    void connected(int index);
    void disconnected(int index);

    // ---- Setting changes, shots, transfers and live view ----

    // Sets one capability on the camera; shows the request's old index again when
    // the camera cannot take it.
    void setCameraValueForKey(const CameraValueRequest& request);
    // Takes one shot, the first of a new series: sets the shutter speed the options
    // ask for, focuses and releases. `busy` is YES from here until the series'
    // last shot completes, or a shot fails or is cut off by the camera going.
    void captureWithOptions(const std::optional<CaptureOptions>& options);
    // A shot completed: starts the next queued one after its delay, or ends the
    // series. Inside a picture's acquisition the completion waits for its end.
    void captureComplete();
    void clearCaptureQueue();
    ImageAcquisition& acquisition() { return m_acquisition; }
    // The acquisition of a picture begins and ends. The acquisition holds `busy` YES
    // while it runs; when it ends, a completion that arrived meanwhile (or, for the
    // modules that end a shot with the transfer, the transfer's end) completes the
    // shot, and a busy that no shot owns goes back to NO.
    void acquisitionStarted();
    void acquisitionEnded(bool endsShot);
    // A picture that could not be transferred, after its one retry; it stays on the
    // camera. `cameraGone`: its transfer ended because the camera went, which is what is
    // reported, at once, and which ends the series in progress; the camera's going,
    // announced by its module afterwards, then reports nothing more of it.
    void pictureLost(bool cameraGone = false);
    // One picture the camera listed has been dealt with (delivered, lost or without
    // image data).
    void pictureDone();
    // Reports a shot that gave no picture (or less than it should) to the main thread.
    void report(NikonControlDelegate::CaptureFailure reason);
    // Blocks until the main thread has run everything posted before (true), or until it
    // no longer waits for the worker (false, at quit).
    bool waitForMainThread();
    // After waitForMainThread() has seen a picture's delivery run: whether the main thread
    // kept it whole (NikonControl::pictureNotSaved() was not called during it).
    bool deliveryKept();
    // Main thread, from inside a delivery: see NikonControl::pictureNotSaved().
    void deliveryNotKept();
    void enableLiveView();
    void disableLiveView();
    // Reads one live-view frame and hands its picture to the main thread. After
    // several frames in a row without a picture, live view ends and the main thread
    // hears why (NikonControl::liveViewFailed).
    void liveViewImage();

private:
    // A release capability started and waited for: 152 is retried with growing
    // pauses for kRetryLimitMs at most.
    static constexpr int kRetryLimitMs = 10000;

    void shoot(const std::optional<CaptureOptions>& options);
    void shotFailed(NikonControlDelegate::CaptureFailure reason);
    // Reports the end of a bracketing series, once its pictures have come.
    void finishBracketing();
    // A focus start's wait gives up after this long without any move. A release's wait
    // is derived from the camera's shutter speed instead (ReleaseWait.h), so that a long
    // exposure and its noise reduction are not failed while the camera still exposes. A
    // picture that arrives ends either wait earlier.
    static constexpr int kFocusWaitLimitMs = 45000;
    // How long the end of a bracketing series waits for the pictures of its last shots.
    static constexpr int kFinishWaitMs = 10000;
    // Publishes an attached camera whose capabilities could be listed.
    void finishAttach(tagRefObj* source);
    void retryAttach(int index);
    void async(int index);
    void startPolling(int index);
    void stopPolling(int index);
    void stopLiveViewTimer();
    void frameFailed();

    NikonControl* const m_control;
    // The control's thread, where this object goes back to when its thread ends.
    QThread* const m_home;
    const std::shared_ptr<ShotQueue> m_shots;
    const std::shared_ptr<PublishGate> m_gate;
    std::array<tagRefObj*, kMaxModules> m_cameraDrivers{}; // owned; freed on close
    std::array<QTimer*, kMaxModules> m_timers{};           // children of this worker
    QTimer* m_liveViewTimer = nullptr;
    // Frames in a row that gave no picture since live view was switched on.
    int m_failedFrames = 0;
    bool m_busy = false; // the last value of busy this worker published
    // The series in flight, which owns busy's YES; 0 while none. Each series gets
    // its own token, so a delayed shot of a series that has ended is not taken.
    quint64 m_shot = 0;
    quint64 m_lastShot = 0;
    // The series' last shot has completed and its next one waits for its delay: no
    // shot is under way.
    bool m_nextShotWaiting = false;
    // The modules are being opened: cameras are asked for once all are open.
    bool m_opening = false;
    // A capture-complete event that arrived during an acquisition.
    bool m_completionOwed = false;
    // Shots of the running series that were released, and pictures dealt with since
    // it began: the series' end is reported once the two agree.
    quint64 m_seriesReleased = 0;
    quint64 m_seriesPictures = 0;
    // The end of a bracketing series waits for its last pictures; the token tells the
    // bound's timer whether it is still that wait.
    bool m_finishOwed = false;
    quint64 m_finishToken = 0;
    // A release is being waited for: a picture that arrives meanwhile ends the wait.
    bool m_releaseWaiting = false;
    // A picture lost to the camera's going has been reported as CameraGone: the going
    // itself reports nothing more. Cleared by the going and by a new series.
    bool m_goneReported = false;
    // A camera whose capabilities could not be listed when it came: its module, and
    // the source id, listed again at that module's next poll.
    int m_attachOwedModule = -1;
    uint32_t m_attachOwedSource = 0;

    int32_t startAndWait(tagRefObj* source, uint32_t capability);
    ImageAcquisition m_acquisition{*this};
    // Counts the completions of release starts. A member, not a local, so that a
    // completion arriving after its wait has given up still writes to live memory.
    int32_t m_startCompletions = 0;
};

// Header bytes that a live-view frame of model index `modelIndex` starts with; 0
// outside 1 to 16.
uint32_t liveViewHeaderSize(int32_t modelIndex);

// The event proc installed on every module object. `reference` is the node's
// MAIDProcContext, whose control is the NikonControl.
void moduleEventProc(MAIDRef reference, uint32_t event, MAIDData data) noexcept;
// The event proc installed on every camera (source) object.
void sourceEventProc(MAIDRef reference, uint32_t event, MAIDData data) noexcept;

template <typename Function> void CameraWorker::post(Function function) {
    NikonControl* control = m_control;
    m_gate->sendUnlessAbandoned([control, &function] {
        QMetaObject::invokeMethod(control, std::move(function), Qt::QueuedConnection);
    });
}
