// The simulated camera module: a simulated body (CameraState) behind the module protocol,
// with the faults and settings the control API asks for.
//
// One Module exists per loaded library. It runs on the thread that calls the entry point;
// requests from the control API arrive through a locked queue that the entry drains first.
// Callbacks into the client may re-enter the entry, so no reference into the object table
// is held across a callback.
#pragma once

#include "MaidInterface.h"
#include "ProtocolModule.h"
#include "SimCameraControl.h"
#include "SimCameraState.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace simcamera {

struct Picture {
    uint32_t id;
    std::vector<ImageFile> files;
};

// Where the transfer under way stands: the files it sends, one block per Async call.
struct Blocks {
    std::vector<ImageFile> files;
    size_t fileIndex = 0;
    size_t offset = 0;
    uint32_t chunksSent = 0;
    uint32_t overrun = 0; // bytes the last file sends beyond its announced total
};

struct Injection {
    uint32_t command;
    uint32_t param;
    int32_t result;
    uint32_t times;
};

class Module : public maidmodule::ProtocolModule {
public:
    Module();

    // Queues a control request; it runs at the start of the next entry call.
    void request(std::function<void(Module&)> change);

    void reset();
    void attach(const std::string& model, double delaySeconds);
    void detach();
    void changeValue(uint32_t capability, uint32_t value);

    // Settings of the control API, applied by queued requests.
    uint32_t chunkSize = 262144;
    // Milliseconds each second of a release's exposure takes; 0: the release is at once.
    uint32_t exposureMsPerSecond = 0;
    uint32_t asyncRate = 250;
    bool deferredCompletions = false;
    std::optional<uint32_t> typeOverride;
    std::optional<int32_t> batteryLevel;
    std::optional<std::pair<uint32_t, uint32_t>> imageSize;
    std::vector<Injection> injections;
    uint32_t churnTimes = 0;
    bool churnExtra = false;
    std::optional<uint32_t> shortTransferMissing;
    std::optional<uint32_t> detachAfterChunks;
    std::optional<uint32_t> fileKindOverride;
    bool reverseFiles = false;
    std::optional<uint32_t> overrunBytes;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> operationOverrides;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> visibilityOverrides;
    std::set<std::pair<uint32_t, uint32_t>> removedCapabilities;

    // Published for the getters of the control API.
    std::atomic<int> attachedFlag{0};
    std::atomic<uint32_t> openObjects{0};
    std::atomic<uint32_t> pictureCount{0};

    // The files of every picture taken since the last reset, for the getters.
    std::vector<std::vector<ImageFile>> taken() const;

    // Queues a capability-changed event for the camera.
    void reportCapabilityChanged(uint32_t capability);

private:
    using Clock = std::chrono::steady_clock;

    using ObjectState = maidmodule::ObjectState;

    // ---- The module protocol ----
    bool hasCamera() const override;
    std::vector<uint32_t> pictureIds() const override;
    std::vector<tagNkMAIDCapInfo> capabilities(uint32_t kind) override;
    int32_t getValue(const ObjectState& state, uint32_t capability, uint32_t dataType,
                     MAIDData data) override;
    int32_t getArrayValue(uint32_t capability, uint32_t dataType, MAIDData data) override;
    int32_t setValue(tagNkMAIDObject* object, const ObjectState& state, uint32_t capability,
                     uint32_t dataType, MAIDData data) override;
    int32_t startCapability(tagNkMAIDObject* object, const ObjectState& state, uint32_t capability,
                            MAIDCompletionProc proc, MAIDRef ref) override;
    bool poll(bool moduleLevel) override;
    void stepTransfer() override;
    // Applies the queued control requests, then answers an injected result.
    bool beginCommand(uint32_t command, uint32_t param, int32_t& result) override;
    void commandDone() override;
    bool defersCompletions() const override;
    void moduleOpened() override;
    int32_t getCount(tagNkMAIDObject* object, uint32_t dataType, MAIDData data) override;

    void applyRequests();
    void readEnvironment();
    bool takeInjection(uint32_t command, uint32_t param, int32_t* result);
    int32_t getCamera(uint32_t capability, uint32_t dataType, MAIDData data);
    int32_t setCamera(uint32_t capability, uint32_t dataType, MAIDData data);
    // Ends the transfer under way with `result`; a whole one leaves the camera's pictures.
    void endTransfer(int32_t result);
    void connectCamera();
    void disconnectCamera();
    bool isCompletionFamily() const;

    std::mutex m_requestMutex;
    std::vector<std::function<void(Module&)>> m_requests;

    std::string m_name;
    int m_index = -1;
    uint32_t m_moduleMode = 0;
    std::optional<CameraState> m_camera;
    std::optional<std::string> m_pendingModel;
    Clock::time_point m_attachAt;
    // A release exposes until then: its completion and events wait.
    Clock::time_point m_exposureEnds{};
    Blocks m_blocks; // of m_transfer
    std::vector<Picture> m_pictures;
    uint32_t m_nextPictureId = 0x10001;
    mutable std::mutex m_takenMutex;
    std::vector<std::vector<ImageFile>> m_taken;
};

Module& module();

} // namespace simcamera
