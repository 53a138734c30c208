// The exported C functions of the simulated module: its entry point and the control API.
// No exception leaves them.
#include "SimCameraControl.h"
#include "SimModule.h"

#include <algorithm>
#include <cstring>
#include <string>

using simcamera::Module;
using simcamera::module;

namespace {

// Passes one change to the module's request. Any exception, including one while copying the change
// into the queue, is swallowed so none reaches the C callers.
template <typename Change> void request(Change change) {
    try {
        module().request(change);
    } catch (...) {
        // Out of memory while queueing: the request is dropped.
    }
}

} // namespace

extern "C" {

// Every protocol call goes through module().entry. An exception turns into MAIDResultUnexpected
// instead of crossing the C boundary.
__attribute__((visibility("default"))) int32_t
MAIDEntryPoint(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
               MAIDData data, MAIDCompletionProc completion, MAIDRef completionRef) {
    try {
        return module().entry(object, command, param, dataType, data, completion, completionRef);
    } catch (...) {
        return MAIDResultUnexpected;
    }
}

__attribute__((visibility("default"))) void SimCamera_Reset(void) {
    request([](Module& m) { m.reset(); });
}

// The name is copied into a std::string before queueing, so the caller's string need not outlive
// the call, and a null model becomes an empty name. Building the string can throw before request
// is reached, hence the separate try.
__attribute__((visibility("default"))) void SimCamera_Attach(const char* model,
                                                             double delaySeconds) {
    try {
        std::string name = model ? model : "";
        request([name, delaySeconds](Module& m) { m.attach(name, delaySeconds); });
    } catch (...) {
    }
}

__attribute__((visibility("default"))) void SimCamera_Detach(void) {
    request([](Module& m) { m.detach(); });
}

// Reads the atomic flag directly rather than through a request, so an attach or detach that was
// only just requested may not show yet.
__attribute__((visibility("default"))) int SimCamera_IsAttached(void) {
    return module().attachedFlag.load();
}

__attribute__((visibility("default"))) void SimCamera_SetCameraType(uint32_t code) {
    request([code](Module& m) { m.typeOverride = code; });
}

__attribute__((visibility("default"))) void SimCamera_SetImageSize(uint32_t width,
                                                                   uint32_t height) {
    // A size outside 2 to 16384 on either side is ignored without notice; for example, 1x480
    // leaves the size unchanged.
    if (width < 2 || height < 2 || width > 16384 || height > 16384)
        return;
    request([width, height](Module& m) { m.imageSize = std::make_pair(width, height); });
}

__attribute__((visibility("default"))) void SimCamera_SetChunkSize(uint32_t bytes) {
    // A size of zero is raised to 1.
    request([bytes](Module& m) { m.chunkSize = bytes > 0 ? bytes : 1; });
}

__attribute__((visibility("default"))) void SimCamera_SetExposureScale(uint32_t msPerSecond) {
    request([msPerSecond](Module& m) { m.exposureMsPerSecond = msPerSecond; });
}

__attribute__((visibility("default"))) void SimCamera_SetAsyncRate(uint32_t milliseconds) {
    request([milliseconds](Module& m) { m.asyncRate = milliseconds; });
}

__attribute__((visibility("default"))) void SimCamera_SetBatteryLevel(int32_t level) {
    request([level](Module& m) { m.batteryLevel = level; });
}

__attribute__((visibility("default"))) void SimCamera_SetDeferredCompletions(int deferred) {
    request([deferred](Module& m) { m.deferredCompletions = deferred != 0; });
}

__attribute__((visibility("default"))) void SimCamera_InjectResult(uint32_t command, uint32_t param,
                                                                   int32_t result, uint32_t times) {
    // A count of zero is ignored. Otherwise the injection is appended, so several injections for
    // the same command and parameter accumulate.
    if (times == 0)
        return;
    request([=](Module& m) { m.injections.push_back({command, param, result, times}); });
}

__attribute__((visibility("default"))) void SimCamera_InjectCapabilityChurn(uint32_t times) {
    request([times](Module& m) { m.churnTimes = times; });
}

__attribute__((visibility("default"))) void SimCamera_InjectShortTransfer(uint32_t missing) {
    request([missing](Module& m) { m.shortTransferMissing = missing; });
}

__attribute__((visibility("default"))) void SimCamera_InjectDetachDuringTransfer(uint32_t chunks) {
    request([chunks](Module& m) { m.detachAfterChunks = chunks; });
}

__attribute__((visibility("default"))) void SimCamera_InjectFileKind(uint32_t kind) {
    request([kind](Module& m) { m.fileKindOverride = kind; });
}

__attribute__((visibility("default"))) void SimCamera_InjectReversedFiles(void) {
    request([](Module& m) { m.reverseFiles = true; });
}

__attribute__((visibility("default"))) void SimCamera_InjectOverrun(uint32_t extraBytes) {
    request([extraBytes](Module& m) { m.overrunBytes = extraBytes; });
}

__attribute__((visibility("default"))) void
SimCamera_SetCapabilityOperations(uint32_t objectType, uint32_t capability, uint32_t operations) {
    // Only changes on the source object are reported. An override on another object type takes
    // effect the next time capabilities() builds that object's list, since the overrides are
    // applied there on every call.
    request([=](Module& m) {
        m.operationOverrides[{objectType, capability}] = operations;
        if (objectType == MAIDObjectTypeSource)
            m.reportCapabilityChanged(capability);
    });
}

__attribute__((visibility("default"))) void
SimCamera_SetCapabilityVisibility(uint32_t objectType, uint32_t capability, uint32_t visibility) {
    request([=](Module& m) {
        m.visibilityOverrides[{objectType, capability}] = visibility;
        if (objectType == MAIDObjectTypeSource)
            m.reportCapabilityChanged(capability);
    });
}

__attribute__((visibility("default"))) void SimCamera_RemoveCapability(uint32_t objectType,
                                                                       uint32_t capability) {
    request([=](Module& m) {
        // The set makes a repeated removal change nothing, though the change is still reported for
        // the source.
        m.removedCapabilities.insert({objectType, capability});
        if (objectType == MAIDObjectTypeSource)
            m.reportCapabilityChanged(capability);
    });
}

__attribute__((visibility("default"))) void SimCamera_ChangeValue(uint32_t capability,
                                                                  uint32_t value) {
    request([=](Module& m) { m.changeValue(capability, value); });
}

__attribute__((visibility("default"))) uint32_t SimCamera_OpenObjectCount(void) {
    // Like the other counters, this is read directly without going through a request.
    return module().openObjects.load();
}

__attribute__((visibility("default"))) uint32_t SimCamera_PictureCount(void) {
    return module().pictureCount.load();
}

__attribute__((visibility("default"))) uint32_t SimCamera_TakenCount(void) {
    try {
        // taken() can throw, for example when memory runs out; the count is then 0.
        return static_cast<uint32_t>(module().taken().size());
    } catch (...) {
        return 0;
    }
}

__attribute__((visibility("default"))) uint32_t
SimCamera_TakenFile(uint32_t shot, uint32_t file, void* buffer, uint32_t capacity) {
    try {
        const auto taken = module().taken();
        // An index out of range gives 0, the same result as an empty file.
        if (shot >= taken.size() || file >= taken[shot].size())
            return 0;
        const std::vector<uint8_t>& bytes = *taken[shot][file].bytes;
        // A null buffer only queries the size. Otherwise at most capacity bytes are copied, yet
        // the full size is returned, so a result above capacity means a truncated copy: a
        // 5000-byte file into a 4096-byte buffer copies 4096 and returns 5000.
        if (buffer != nullptr)
            std::memcpy(buffer, bytes.data(), std::min<size_t>(capacity, bytes.size()));
        return static_cast<uint32_t>(bytes.size());
    } catch (...) {
        return 0;
    }
}

} // extern "C"
