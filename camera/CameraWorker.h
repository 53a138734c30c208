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
#include "ShotQueue.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <memory>
#include <optional>

class PublishGate;
class QTimer;
struct tagRefObj;

class CameraWorker : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxModules = 18;
    // Polling interval of a module that gives none, in seconds.
    static constexpr double kDefaultAsyncInterval = 0.5;

    // `control` outlives the worker; it is only handed updates, on its own thread.
    explicit CameraWorker(NikonControl* control);
    ~CameraWorker() override;

    // Main thread: from now on no publish waits for the main thread any more, so a
    // worker caught in the middle of publishing runs through to its next request.
    void endPublishing();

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

    bool openCameraDrivers();
    void closeCameraDrivers();
    void connected(int index);
    void disconnected(int index);

    // ---- Setting changes, shots, transfers and live view ----

    // Sets one capability on the camera; shows the request's old index again when
    // the camera cannot take it.
    void setCameraValueForKey(const CameraValueRequest& request);
    // Takes one shot: sets the shutter speed the options ask for, focuses and
    // releases. `busy` is YES from here until the shot completes or fails.
    void captureWithOptions(const std::optional<CaptureOptions>& options);
    // A shot completed: starts the next queued one after its delay, or ends the
    // series.
    void captureComplete();
    void clearCaptureQueue();
    ImageAcquisition& acquisition() { return m_acquisition; }
    void enableLiveView();
    void disableLiveView();
    // Reads one live-view frame and hands its picture to the main thread.
    void liveViewImage();

private:
    void async(int index);
    void startPolling(int index);
    void stopPolling(int index);
    void stopLiveViewTimer();

    NikonControl* const m_control;
    const std::shared_ptr<PublishGate> m_gate;
    std::array<tagRefObj*, kMaxModules> m_cameraDrivers{}; // owned; freed on close
    std::array<QTimer*, kMaxModules> m_timers{};           // children of this worker
    QTimer* m_liveViewTimer = nullptr;
    bool m_busy = false; // the last value of busy this worker published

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
    QMetaObject::invokeMethod(m_control, std::move(function), Qt::QueuedConnection);
}
