// The camera worker's side of setting changes, shots and series. Worker thread.

#include "CameraPublishing.h"
#include "CameraWorker.h"
#include "MaidClient.h"
#include "ModuleLoader.h"
#include "ReleaseWait.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

namespace {

std::atomic<double> releaseWaitScale{1.0};

// Adds 1 to the counter its reference points to; looks at nothing else.
void captureStartCompletion(tagNkMAIDObject*, uint32_t, uint32_t, uint32_t, MAIDData,
                            MAIDRef reference, int32_t) noexcept {
    if (reference != nullptr)
        ++*static_cast<int32_t*>(reference);
}

// How long the wait for a release may go without any move, from the camera's shutter speed.
// Long-exposure noise reduction cannot be read through the modules, so it is assumed on. An
// open shutter (Bulb) has no fixed limit: the wait lasts while the camera is there, and ends
// at once when the program quits.
int releaseWaitLimitMs(tagRefObj* source) {
    const std::optional<QString> speed = camera::currentShutterSpeed(source);
    const auto limit = camera::releaseWaitLimit(
        camera::shutterTime(speed ? speed->toStdString() : std::string()), true);
    if (!limit)
        return INT_MAX;
    const double scaled = static_cast<double>(limit->count()) * releaseWaitScale.load();
    return static_cast<int>(std::min<double>(scaled, INT_MAX));
}

bool isReleaseSuccess(int32_t result) {
    return result == MAIDResultOK || result == MAIDResultPending;
}

// Modules that end a shot with the end of its picture's transfer, not with a
// capture-complete event.
bool endsShotWithTransfer(int32_t module) {
    return module == kModuleIndexD200 || module == kModuleIndexD80 || module == kModuleIndexD40 ||
           module == kModuleIndexD70;
}

// Modules that focus and release in two steps rather than with one AF-capture start.
bool releasesInTwoSteps(int32_t module) {
    return module == kModuleIndexD200 || module == kModuleIndexD2 || module == kModuleIndexD70 ||
           module == kModuleIndexD50;
}

} // namespace

void CameraWorker::setReleaseWaitScale(double scale) {
    if (scale > 0)
        releaseWaitScale.store(scale);
}

void CameraWorker::setCameraValueForKey(const CameraValueRequest& request) {
    tagRefObj* source = activeModuleIndex != -1 ? sourceNode() : nullptr;
    if (source != nullptr && maidCapabilitySupports(source, request.capability, MAIDOperationSet) &&
        maidSetCapability(source->object, request.capability, MAIDDataTypeUnsigned,
                          static_cast<MAIDData>(request.value.toULongLong())))
        return; // the new index already shows; the camera reports its value if it differs
    publish(request.key, request.reset);
}

int32_t CameraWorker::startAndWait(tagRefObj* source, uint32_t capability) {
    // Read before the start, so that no module call comes between the release and its wait.
    const int limitMs =
        capability == CNkCapSourceAutoFocus ? kFocusWaitLimitMs : releaseWaitLimitMs(source);
    m_startCompletions = 0;
    // 152 asks to try again: pauses of 1 ms, doubling up to 32 ms, so a camera that
    // stays busy costs the worker next to nothing, and a failed shot once it has
    // answered so for kRetryLimitMs (or at once when the program ends).
    QElapsedTimer retrying;
    retrying.start();
    int pauseMs = 1;
    int32_t result;
    for (;;) {
        result = maidDispatch(source->object, MAIDCommandStartCapability, capability,
                              MAIDDataTypeNull, 0, captureStartCompletion, &m_startCompletions);
        // A shot not yet released when the program starts quitting is not taken.
        if (result != MAIDResultRetry || retrying.hasExpired(kRetryLimitMs) || m_shots->closed() ||
            !maidPause(pauseMs))
            break;
        pauseMs = std::min(pauseMs * 2, 32);
    }
    if (!isReleaseSuccess(result))
        return result;
    // Counted before the wait: the camera may report the shot's completion inside it.
    if (capability != CNkCapSourceAutoFocus)
        ++m_seriesReleased;
    // The module delivers its events, the new picture among them, inside these pumps. A
    // pump that fails ends the wait with the shot released, and so does a picture that
    // arrives (its camera took the shot, whether or not it ever confirms the release);
    // a wait that runs out (the camera never confirmed, or the program is ending) fails
    // the shot.
    m_releaseWaiting = true;
    const bool confirmed =
        maidWaitForCompletion(source->object, &m_startCompletions, 1, nullptr, limitMs);
    m_releaseWaiting = false;
    if (!confirmed)
        return MAIDResultUnexpected;
    return result;
}

void CameraWorker::captureWithOptions(const std::optional<CaptureOptions>& options) {
    if (m_shots->closed()) {
        report(NikonControlDelegate::CaptureFailure::NotTaken);
        return;
    }
    if (activeModuleIndex == -1)
        return;
    m_shot = ++m_lastShot;
    m_goneReported = false;
    m_nextShotWaiting = false;
    m_seriesReleased = 0;
    m_seriesPictures = 0;
    m_finishOwed = false;
    shoot(options);
}

void CameraWorker::shoot(const std::optional<CaptureOptions>& options) {
    publish(QStringLiteral("busy"), true);
    tagRefObj* source = sourceNode();

    if (source != nullptr && options && options->shutter &&
        maidCapabilitySupports(source, CNkCapShutterSpeed, MAIDOperationSet) &&
        maidSetCapability(source->object, CNkCapShutterSpeed, MAIDDataTypeUnsigned,
                          static_cast<MAIDData>(*options->shutter)))
        publish(QStringLiteral("shutterSelected"), *options->shutter);

    bool released = false;
    bool outOfFocus = false;
    bool memoryFull = false;
    if (source != nullptr && releasesInTwoSteps(activeModuleIndex)) {
        bool focused = true;
        if (maidCapabilitySupports(source, CNkCapSourceAutoFocus, MAIDOperationStart)) {
            const int32_t result = startAndWait(source, CNkCapSourceAutoFocus);
            if (!isReleaseSuccess(result)) {
                focused = false;
                outOfFocus = result == MAIDResultOutOfFocus;
            }
        }
        if (focused && maidCapabilitySupports(source, CNkCapCapture, MAIDOperationStart)) {
            const int32_t result = startAndWait(source, CNkCapCapture);
            released = isReleaseSuccess(result);
            memoryFull = result == MAIDResultMemoryFull;
        }
    } else if (source != nullptr &&
               maidCapabilitySupports(source, CNkCapAFCapture, MAIDOperationStart)) {
        const int32_t result = startAndWait(source, CNkCapAFCapture);
        released = isReleaseSuccess(result);
        outOfFocus = result == MAIDResultOutOfFocus;
        memoryFull = result == MAIDResultMemoryFull;
    }
    if (!released) {
        using Failure = NikonControlDelegate::CaptureFailure;
        shotFailed(outOfFocus   ? Failure::OutOfFocus
                   : memoryFull ? Failure::MemoryFull
                                : Failure::NotReleased);
        return;
    }
    // Released: busy stays YES until the shot completes.
}

void CameraWorker::shotFailed(NikonControlDelegate::CaptureFailure reason) {
    // The series ends with its failed shot: left queued, its other shots would be fired
    // by the next shot the photographer asks for, and a bracketing series would never
    // be reported finished. The delegate learns of the end from the failure report,
    // which comes after the series' state has been cleared.
    m_shot = 0;
    m_nextShotWaiting = false;
    m_finishOwed = false;
    m_shots->clear();
    const bool bracketing = m_shots->endBracketing();
    NikonControl* control = m_control;
    post([control, bracketing] {
        control->showCaptureQueue();
        if (bracketing)
            control->setBracketing(false);
    });
    publish(QStringLiteral("busy"), false);
    report(reason);
}

void CameraWorker::report(NikonControlDelegate::CaptureFailure reason) {
    NikonControl* control = m_control;
    post([control, reason] { control->captureFailed(reason); });
}

void CameraWorker::captureComplete() {
    if (m_acquisition.active()) {
        // Arrived inside the waits of a picture's acquisition: completing here would
        // clear busy under the acquisition, which would then hold it YES for good.
        m_completionOwed = true;
        return;
    }
    if (m_gate->abandoned())
        return;
    NikonControl* control = m_control;
    post([control] { control->setBracketingCurrent(control->bracketingCurrent() + 1); });
    if (m_shot == 0) {
        // No shot of ours is in flight (it failed, the camera went, or the picture
        // was taken on the camera): nothing to start, and no busy of a shot to keep.
        if (m_busy)
            publish(QStringLiteral("busy"), false);
        return;
    }
    if (const std::optional<CaptureOptions> next = m_shots->takeFirst()) {
        post([control] { control->showCaptureQueue(); });
        // Started from the worker's event loop, never nested inside the shot or the
        // transfer that completed; dropped when its series has ended meanwhile, and
        // reported as not taken when the program quits before it starts.
        const auto ms = static_cast<int>(std::lround(std::max(next->delay, 0.0) * 1000.0));
        const quint64 series = m_shot;
        m_nextShotWaiting = true;
        QTimer::singleShot(ms, this, [this, options = *next, series] {
            if (m_shot == series)
                m_nextShotWaiting = false;
            if (m_shots->closed())
                report(NikonControlDelegate::CaptureFailure::NotTaken);
            else if (m_shot == series && activeModuleIndex != -1)
                shoot(options);
        });
        return;
    }
    m_shot = 0;
    publish(QStringLiteral("busy"), false);
    if (!m_shots->endBracketing())
        return;
    if (m_seriesPictures >= m_seriesReleased) {
        finishBracketing();
        return;
    }
    // The camera completed the last shot before its picture came: the series' end is
    // reported after the picture, or after a bound when it never comes.
    m_finishOwed = true;
    const quint64 token = ++m_finishToken;
    QTimer::singleShot(kFinishWaitMs, this, [this, token] {
        if (m_finishOwed && m_finishToken == token)
            finishBracketing();
    });
}

void CameraWorker::finishBracketing() {
    m_finishOwed = false;
    NikonControl* control = m_control;
    post([control] { control->bracketingFinished(); });
}

void CameraWorker::pictureDone() {
    ++m_seriesPictures;
    if (m_finishOwed && m_seriesPictures >= m_seriesReleased)
        finishBracketing();
}

void CameraWorker::acquisitionStarted() {
    if (!m_busy)
        publish(QStringLiteral("busy"), true);
}

void CameraWorker::acquisitionEnded(bool endsShot) {
    // The picture of the shot whose release is still awaited has come: the camera
    // took it, so the wait for the release's confirmation is over.
    if (m_releaseWaiting && endsShot)
        ++m_startCompletions;
    const bool complete = m_completionOwed || (endsShot && endsShotWithTransfer(activeModuleIndex));
    m_completionOwed = false;
    if (complete)
        captureComplete();
    else if (m_shot == 0 && m_busy)
        publish(QStringLiteral("busy"), false);
}

void CameraWorker::pictureLost(bool cameraGone) {
    // The module announced the going inside this acquisition: disconnected() has told of
    // the picture already, as cut off.
    if (activeModuleIndex == -1)
        return;
    if (!cameraGone) {
        report(NikonControlDelegate::CaptureFailure::LeftOnCamera);
        return;
    }
    // Said here rather than when the module announces the going (at its next poll): by
    // then a module that ends its shot with the transfer has completed the shot, and
    // nothing would tell that its picture was lost. The series cannot go on without
    // the camera either: its queued shots are dropped now, before the shot's end could
    // start one.
    m_goneReported = true;
    m_shots->clear();
    m_shots->endBracketing();
    m_finishOwed = false;
    NikonControl* control = m_control;
    post([control] {
        control->showCaptureQueue();
        control->seriesEndedByCameraGone(true, false);
    });
}

void CameraWorker::clearCaptureQueue() {
    m_shots->clear();
    NikonControl* control = m_control;
    post([control] { control->showCaptureQueue(); });
}
