/*
 * Runs the simulated camera module behind the protocol. A single Module, found by the name of its
 * own library file, collects control requests on a locked queue. It applies them at the start of
 * each entry call, before checking for an injected result. Attach, detach and reset change the
 * simulated body, and every attach or loss is reported to the client as an event on the module
 * object. Polling makes a delayed attach happen and holds back completions while a timed exposure
 * runs. After each command, the counters read by the control API's getters are published.
 */
#include "SimModule.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace simcamera {
namespace {

const char* const kModuleNames[] = {
    "Type0001 Module", "Type0002 Module", "Type0003 Module", "Type0004 Module", "Type0005 Module",
    "Type0006 Module", "Type0007 Module", "Type0008 Module", "Type0009 Module", "Type0010 Module",
    "D200 Module",     "D80 Module",      "D40 Module",      "D2 Module",       "D100 Module",
    "D70 Module",      "D50 Module",      "D1 Module"};

// The library's own module name: its file name without ".bundle".
std::string ownModuleName() {
    // dladdr on the entry point's own address gives the path of the loaded library that contains
    // this code, so each copy of the library finds its own name.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&MAIDEntryPoint), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash != std::string::npos)
        path = path.substr(slash + 1);
    // Example: "/x/y/Foo.bundle" becomes "Foo". A name that is exactly ".bundle", or has no such
    // suffix, is kept unchanged.
    const std::string suffix = ".bundle";
    if (path.size() > suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        path.resize(path.size() - suffix.size());
    return path;
}

} // namespace

// A function-local static is built on first use, and C++11 makes that first construction
// thread-safe.
Module& module() {
    static Module instance;
    return instance;
}

// m_index stays -1 when the library's name is not in the table. If it is found, it is the name's
// position among the 18 entries.
Module::Module() : m_name(ownModuleName()) {
    for (int i = 0; i < 18; ++i) {
        if (m_name == kModuleNames[i])
            m_index = i;
    }
}

// Callable from any thread. The change runs later, on the entry thread, in applyRequests.
void Module::request(std::function<void(Module&)> change) {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requests.push_back(std::move(change));
}

// The queue is swapped out under the lock and run after the lock is released. A request can then
// queue another request without deadlocking on the non-recursive mutex; that new one runs at the
// next entry call.
void Module::applyRequests() {
    std::vector<std::function<void(Module&)>> requests;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        requests.swap(m_requests);
    }
    for (auto& change : requests)
        change(*this);
}

// Publishes atomic counters, so control API threads can read them without touching the camera
// state.
void Module::commandDone() {
    attachedFlag = m_camera ? 1 : 0;
    openObjects = static_cast<uint32_t>(m_objects.size());
    pictureCount = static_cast<uint32_t>(m_pictures.size());
}

void Module::reset() {
    chunkSize = 262144;
    exposureMsPerSecond = 0;
    m_exposureEnds = {};
    asyncRate = 250;
    deferredCompletions = false;
    typeOverride.reset();
    batteryLevel.reset();
    imageSize.reset();
    injections.clear();
    churnTimes = 0;
    churnExtra = false;
    shortTransferMissing.reset();
    detachAfterChunks.reset();
    fileKindOverride.reset();
    reverseFiles = false;
    overrunBytes.reset();
    operationOverrides.clear();
    visibilityOverrides.clear();
    removedCapabilities.clear();
    m_pendingModel.reset();
    // Pending events are dropped before disconnecting, so the child-removed event that
    // disconnectCamera queues survives the reset.
    m_events.clear();
    // A camera still attached goes the way a real one does: the client hears of it.
    if (m_camera)
        disconnectCamera();
    m_pictures.clear();
    m_liveViewFrame.clear();
    // m_taken is also read by taken() from other threads, so it is cleared under its mutex.
    std::lock_guard<std::mutex> lock(m_takenMutex);
    m_taken.clear();
}

std::vector<std::vector<ImageFile>> Module::taken() const {
    std::lock_guard<std::mutex> lock(m_takenMutex);
    return m_taken;
}

// ---- Camera attach and detach ----------------------------------------------------------

void Module::attach(const std::string& model, double delaySeconds) {
    // A negative delay is clamped to zero. The camera appears only once connectCamera runs, from
    // poll, after m_attachAt.
    m_pendingModel = model;
    m_attachAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(std::max(0.0, delaySeconds)));
}

void Module::connectCamera() {
    // An attach waits until the module object is open and the delay has passed. If a camera is
    // already present, the pending model is simply dropped.
    if (!m_pendingModel || !m_moduleObject || Clock::now() < m_attachAt)
        return;
    if (!m_camera) {
        // Overrides from the control API are applied before the child-added event, so the client
        // never sees the model's defaults.
        m_camera.emplace(modelInfo(*m_pendingModel));
        if (typeOverride)
            m_camera->typeCode = *typeOverride;
        if (batteryLevel)
            m_camera->battery = *batteryLevel;
        if (imageSize) {
            m_camera->largeWidth = imageSize->first;
            m_camera->largeHeight = imageSize->second;
        }
        queueEvent(m_moduleObject, MAIDEventChildAdded, MAID_SOURCE_ID);
    }
    m_pendingModel.reset();
}

void Module::detach() {
    m_pendingModel.reset();
    if (m_camera)
        disconnectCamera();
}

void Module::disconnectCamera() {
    // Any transfer under way is ended with NoSource while the camera still exists, then the
    // camera's pictures and its queued events go with it.
    if (m_transfer)
        endTransfer(MAIDResultNoSource);
    m_camera.reset();
    m_pictures.clear();
    m_liveViewFrame.clear();
    dropCameraEvents();
    if (m_moduleObject)
        queueEvent(m_moduleObject, MAIDEventChildRemoved, MAID_SOURCE_ID);
}

void Module::changeValue(uint32_t capability, uint32_t value) {
    if (!m_camera)
        return;
    if (setCamera(capability, MAIDDataTypeUnsigned, value) != MAIDResultOK)
        return;
}

void Module::reportCapabilityChanged(uint32_t capability) {
    if (tagNkMAIDObject* source = findById(MAIDObjectTypeSource, MAID_SOURCE_ID))
        queueEvent(source, MAIDEventCapabilityChanged, capability);
}

// These are four specific positions in the module name table. Any unknown library (index -1) is
// not one of them.
bool Module::isCompletionFamily() const {
    // These modules end a shot with the end of its transfer and send no capture-complete
    // event.
    return m_index == 10 || m_index == 11 || m_index == 12 || m_index == 15;
}

void Module::readEnvironment() {
    const char* text = std::getenv("GLIMMERBOX_SIM_CAMERA");
    if (!text || !*text)
        return;
    std::string model, moduleName;
    double delay = 0.0;
    std::stringstream fields(text);
    std::string field;
    // Fields are separated by ';' and written key=value, for example
    // "model=M;attach=1.5;size=640x480". Fields without '=' and unknown keys are ignored. battery
    // and size are applied even when no model is given.
    while (std::getline(fields, field, ';')) {
        const auto eq = field.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "model") {
            model = value;
        } else if (key == "module") {
            moduleName = value;
        } else if (key == "attach") {
            delay = std::strtod(value.c_str(), nullptr);
        } else if (key == "battery") {
            batteryLevel = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
        } else if (key == "size") {
            unsigned w = 0, h = 0;
            // A size is taken only if both parts parse and each lies between 2 and 16384.
            if (std::sscanf(value.c_str(), "%ux%u", &w, &h) == 2 && w >= 2 && h >= 2 &&
                w <= 16384 && h <= 16384)
                imageSize = std::make_pair(w, h);
        }
    }
    if (model.empty())
        return;
    if (moduleName.empty())
        moduleName = modelInfo(model).module;
    // Several module libraries can read the same variable. Only the one whose own name matches the
    // model's module attaches.
    if (moduleName == m_name)
        attach(model, delay);
}

// ---- Entry -----------------------------------------------------------------------------

bool Module::takeInjection(uint32_t command, uint32_t param, int32_t* result) {
    // The first matching injection in list order wins, and SIM_ANY_PARAM matches any parameter.
    // The return right after erase keeps the invalidated iterator from being used.
    for (auto it = injections.begin(); it != injections.end(); ++it) {
        if (it->command == command && (it->param == SIM_ANY_PARAM || it->param == param)) {
            *result = it->result;
            if (--it->times == 0)
                injections.erase(it);
            return true;
        }
    }
    return false;
}

bool Module::beginCommand(uint32_t command, uint32_t param, int32_t& result) {
    // Requests run first, so an injection queued just before this call already applies to it.
    applyRequests();
    return takeInjection(command, param, &result);
}

bool Module::defersCompletions() const {
    return deferredCompletions;
}

// ---- The camera behind the protocol ----------------------------------------------------

bool Module::hasCamera() const {
    return m_camera.has_value();
}

std::vector<uint32_t> Module::pictureIds() const {
    return maidmodule::idsOf(m_pictures);
}

void Module::moduleOpened() {
    readEnvironment();
}

bool Module::poll(bool) {
    connectCamera();
    // m_exposureEnds starts at the clock's epoch, so polling reports ready until a release sets a
    // later end.
    return Clock::now() >= m_exposureEnds; // still exposing: nothing to tell yet
}

} // namespace simcamera
