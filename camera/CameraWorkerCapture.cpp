// The camera worker's side of setting changes, shots and series. Worker thread.

#include "CameraWorker.h"
#include "MaidClient.h"
#include "ModuleLoader.h"

#include <QTimer>

#include <cmath>

namespace {

// Adds 1 to the counter its reference points to; looks at nothing else.
void captureStartCompletion(tagNkMAIDObject*, uint32_t, uint32_t, uint32_t, MAIDData,
                            MAIDRef reference, int32_t) noexcept {
    if (reference != nullptr)
        ++*static_cast<int32_t*>(reference);
}

bool isReleaseSuccess(int32_t result) {
    return result == MAIDResultOK || result == MAIDResultPending;
}

// Modules that focus and release in two steps rather than with one AF-capture start.
bool releasesInTwoSteps(int32_t module) {
    return module == kModuleIndexD200 || module == kModuleIndexD2 || module == kModuleIndexD70 ||
           module == kModuleIndexD50;
}

} // namespace

void CameraWorker::setCameraValueForKey(const CameraValueRequest& request) {
    tagRefObj* source = activeModuleIndex != -1 ? sourceNode() : nullptr;
    if (source != nullptr && maidCapabilitySupports(source, request.capability, MAIDOperationSet) &&
        maidSetCapability(source->object, request.capability, MAIDDataTypeUnsigned,
                          static_cast<MAIDData>(request.value.toULongLong())))
        return; // the new index already shows; the camera reports its value if it differs
    publish(request.key, request.reset);
}

int32_t CameraWorker::startAndWait(tagRefObj* source, uint32_t capability) {
    m_startCompletions = 0;
    int32_t result;
    do {
        result = maidDispatch(source->object, MAIDCommandStartCapability, capability,
                              MAIDDataTypeNull, 0, captureStartCompletion, &m_startCompletions);
    } while (result == MAIDResultRetry);
    if (!isReleaseSuccess(result))
        return result;
    // The module delivers its events, the new picture among them, inside these calls.
    while (m_startCompletions <= 0) {
        const int32_t pumped = maidDispatch(source->object, MAIDCommandAsync, 0, MAIDDataTypeNull,
                                            0, nullptr, nullptr);
        if (pumped != MAIDResultOK && pumped != MAIDResultPending)
            break;
    }
    return result;
}

void CameraWorker::captureWithOptions(const std::optional<CaptureOptions>& options) {
    if (activeModuleIndex == -1)
        return;
    publish(QStringLiteral("busy"), true);
    tagRefObj* source = sourceNode();

    if (source != nullptr && options && options->shutter &&
        maidCapabilitySupports(source, CNkCapShutterSpeed, MAIDOperationSet) &&
        maidSetCapability(source->object, CNkCapShutterSpeed, MAIDDataTypeUnsigned,
                          static_cast<MAIDData>(*options->shutter)))
        publish(QStringLiteral("shutterSelected"), *options->shutter);

    bool released = false;
    bool outOfFocus = false;
    if (source != nullptr && releasesInTwoSteps(activeModuleIndex)) {
        bool focused = true;
        if (maidCapabilitySupports(source, CNkCapSourceAutoFocus, MAIDOperationStart)) {
            const int32_t result = startAndWait(source, CNkCapSourceAutoFocus);
            if (!isReleaseSuccess(result)) {
                focused = false;
                outOfFocus = result == MAIDResultOutOfFocus;
            }
        }
        if (focused && maidCapabilitySupports(source, CNkCapCapture, MAIDOperationStart))
            released = isReleaseSuccess(startAndWait(source, CNkCapCapture));
    } else if (source != nullptr &&
               maidCapabilitySupports(source, CNkCapAFCapture, MAIDOperationStart)) {
        const int32_t result = startAndWait(source, CNkCapAFCapture);
        released = isReleaseSuccess(result);
        outOfFocus = result == MAIDResultOutOfFocus;
    }
    if (released)
        return; // busy stays YES until the shot completes

    // The queue keeps the shots behind the failed one.
    publish(QStringLiteral("busy"), false);
    NikonControl* control = m_control;
    post([control, outOfFocus] { control->captureFailedWithOutOfFocus(outOfFocus); });
}

void CameraWorker::captureComplete() {
    NikonControl* control = m_control;
    post([control] { control->setBracketingCurrent(control->bracketingCurrent() + 1); });
    if (const std::optional<CaptureOptions> next = control->shotQueue().takeFirst()) {
        // Started from the worker's event loop, never nested inside the shot or the
        // transfer that completed.
        const auto ms = static_cast<int>(std::lround(std::max(next->delay, 0.0) * 1000.0));
        QTimer::singleShot(ms, this, [this, options = *next] { captureWithOptions(options); });
        return;
    }
    publish(QStringLiteral("busy"), false);
    if (control->shotQueue().endBracketing())
        post([control] { control->bracketingFinished(); });
}

void CameraWorker::clearCaptureQueue() {
    m_control->shotQueue().clear();
}
