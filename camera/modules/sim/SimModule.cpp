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
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&MAIDEntryPoint), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash != std::string::npos)
        path = path.substr(slash + 1);
    const std::string suffix = ".bundle";
    if (path.size() > suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        path.resize(path.size() - suffix.size());
    return path;
}

} // namespace

Module& module() {
    static Module instance;
    return instance;
}

Module::Module() : m_name(ownModuleName()) {
    for (int i = 0; i < 18; ++i) {
        if (m_name == kModuleNames[i])
            m_index = i;
    }
}

void Module::request(std::function<void(Module&)> change) {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requests.push_back(std::move(change));
}

void Module::applyRequests() {
    std::vector<std::function<void(Module&)>> requests;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        requests.swap(m_requests);
    }
    for (auto& change : requests)
        change(*this);
}

void Module::updateCounters() {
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
    m_events.clear();
    // A camera still attached goes the way a real one does: the client hears of it.
    if (m_camera)
        disconnectCamera();
    m_pictures.clear();
    m_liveViewFrame.clear();
    std::lock_guard<std::mutex> lock(m_takenMutex);
    m_taken.clear();
}

std::vector<std::vector<ImageFile>> Module::taken() const {
    std::lock_guard<std::mutex> lock(m_takenMutex);
    return m_taken;
}

// ---- Camera attach and detach ----------------------------------------------------------

void Module::attach(const std::string& model, double delaySeconds) {
    m_pendingModel = model;
    m_attachAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(std::max(0.0, delaySeconds)));
}

void Module::connectCamera() {
    if (!m_pendingModel || !m_moduleObject || Clock::now() < m_attachAt)
        return;
    if (!m_camera) {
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
    if (m_transfer)
        endTransfer(MAIDResultNoSource);
    m_camera.reset();
    m_pictures.clear();
    m_liveViewFrame.clear();
    // Whatever the camera still had to say is lost with it.
    std::erase_if(m_events, [this](const PendingEvent& e) { return e.target != m_moduleObject; });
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
            if (std::sscanf(value.c_str(), "%ux%u", &w, &h) == 2 && w >= 2 && h >= 2 &&
                w <= 16384 && h <= 16384)
                imageSize = std::make_pair(w, h);
        }
    }
    if (model.empty())
        return;
    if (moduleName.empty())
        moduleName = modelInfo(model).module;
    if (moduleName == m_name)
        attach(model, delay);
}

// ---- Entry -----------------------------------------------------------------------------

bool Module::takeInjection(uint32_t command, uint32_t param, int32_t* result) {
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

int32_t Module::finish(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
                       MAIDData data, MAIDCompletionProc proc, MAIDRef ref, int32_t result,
                       bool mayDefer) {
    if (proc) {
        if (mayDefer && deferredCompletions)
            m_completions.push_back({object, command, param, dataType, data, proc, ref, result});
        else
            proc(object, command, param, dataType, data, ref, result);
    }
    return result;
}

int32_t Module::entry(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
                      MAIDData data, MAIDCompletionProc completion, MAIDRef completionRef) {
    applyRequests();
    int32_t result = MAIDResultOK;
    if (takeInjection(command, param, &result)) {
        updateCounters();
        return finish(object, command, param, dataType, data, completion, completionRef, result,
                      false);
    }
    bool mayDefer = true;
    switch (command) {
    case MAIDCommandAsync:
        result = pump(object);
        updateCounters();
        return result;
    case MAIDCommandOpenObject:
        result = open(object, param, data);
        mayDefer = false;
        break;
    case MAIDCommandCloseObject:
        result = close(object);
        mayDefer = false;
        break;
    case MAIDCommandGetCapabilityCount:
        result = getCount(object, dataType, data);
        break;
    case MAIDCommandGetCapabilityInfo:
        result = getInfo(object, param, dataType, data);
        break;
    case MAIDCommandGetCapability:
        result = get(object, param, dataType, data);
        break;
    case MAIDCommandGetCapabilityArray:
        result = getArray(object, param, dataType, data);
        break;
    case MAIDCommandSetCapability:
        result = set(object, param, dataType, data);
        break;
    case MAIDCommandEnumerateChildren:
        result = enumerateChildren(object);
        break;
    case MAIDCommandStartCapability:
        // A start that is under way calls the completion itself when it ends.
        result = start(object, param, completion, completionRef);
        updateCounters();
        if (result == MAIDResultPending)
            return result;
        mayDefer = false;
        break;
    default:
        result = MAIDResultNotSupported;
        mayDefer = false;
        break;
    }
    updateCounters();
    return finish(object, command, param, dataType, data, completion, completionRef, result,
                  mayDefer);
}

// ---- Objects ---------------------------------------------------------------------------

ObjectState* Module::find(tagNkMAIDObject* object) {
    if (!object)
        return nullptr;
    auto it = m_objects.find(object);
    return it == m_objects.end() ? nullptr : &it->second;
}

tagNkMAIDObject* Module::findById(uint32_t kind, uint32_t id) {
    for (auto& [record, state] : m_objects) {
        if (state.kind == kind && state.id == id)
            return record;
    }
    return nullptr;
}

int32_t Module::open(tagNkMAIDObject* parent, uint32_t id, MAIDData data) {
    auto* child = reinterpret_cast<tagNkMAIDObject*>(data);
    if (!child)
        return MAIDResultBadParameter;
    if (m_objects.count(child))
        return MAIDResultBusy;
    uint32_t kind = 0;
    if (!parent) {
        if (m_moduleObject || id != 0)
            return MAIDResultBusy;
        kind = MAIDObjectTypeModule;
    } else {
        ObjectState* parentState = find(parent);
        if (!parentState)
            return MAIDResultBadObject;
        switch (parentState->kind) {
        case MAIDObjectTypeModule:
            if (!m_camera)
                return MAIDResultNoSource;
            if (id != MAID_SOURCE_ID)
                return MAIDResultBadParameter;
            kind = MAIDObjectTypeSource;
            break;
        case MAIDObjectTypeSource:
            if (!m_camera)
                return MAIDResultNoSource;
            if (std::none_of(m_pictures.begin(), m_pictures.end(),
                             [id](const Picture& p) { return p.id == id; }))
                return MAIDResultBadParameter;
            kind = MAIDObjectTypeItem;
            break;
        case MAIDObjectTypeItem:
            if (!m_camera)
                return MAIDResultNoSource;
            if (id != MAID_DATA_OBJECT_ID)
                return MAIDResultBadParameter;
            kind = MAIDObjectTypeDataObject;
            break;
        default:
            return MAIDResultBadParameter;
        }
        // One object per child; every picture has its own data object, all with id 1.
        const bool taken = std::any_of(m_objects.begin(), m_objects.end(), [&](const auto& entry) {
            return entry.second.kind == kind && entry.second.id == id &&
                   entry.second.parent == parent;
        });
        if (taken)
            return MAIDResultBusy;
    }
    child->objectType = kind;
    child->id = id;
    child->moduleReference = this;
    m_objects[child] = ObjectState{kind, id, parent};
    if (kind == MAIDObjectTypeModule) {
        m_moduleObject = child;
        readEnvironment();
        if (m_camera) // a camera that stayed attached while the module was closed
            queueEvent(child, MAIDEventChildAdded, MAID_SOURCE_ID);
    }
    return MAIDResultOK;
}

// Drops an object and everything under it; completions still owed are paid with
// MAIDResultAborted.
void Module::forget(tagNkMAIDObject* object) {
    std::vector<tagNkMAIDObject*> children;
    for (auto& [record, state] : m_objects) {
        if (state.parent == object)
            children.push_back(record);
    }
    for (tagNkMAIDObject* child : children)
        forget(child);
    if (m_transfer && m_transfer->dataObject == object)
        endTransfer(MAIDResultAborted);
    std::erase_if(m_events, [object](const PendingEvent& e) { return e.target == object; });
    std::vector<PendingCompletion> owed;
    for (auto it = m_completions.begin(); it != m_completions.end();) {
        if (it->object == object) {
            owed.push_back(*it);
            it = m_completions.erase(it);
        } else {
            ++it;
        }
    }
    m_objects.erase(object);
    if (object == m_moduleObject)
        m_moduleObject = nullptr;
    for (const PendingCompletion& c : owed)
        c.proc(c.object, c.command, c.param, c.dataType, c.data, c.reference, MAIDResultAborted);
}

int32_t Module::close(tagNkMAIDObject* object) {
    if (!find(object))
        return MAIDResultBadObject;
    forget(object);
    return MAIDResultOK;
}

// ---- Events and the pump ---------------------------------------------------------------

void Module::queueEvent(tagNkMAIDObject* target, uint32_t event, MAIDData data) {
    m_events.push_back({target, event, data});
}

void Module::deliver(tagNkMAIDObject* target, uint32_t event, MAIDData data) {
    ObjectState* state = find(target);
    if (!state || !state->eventProc.proc)
        return;
    const MAIDCallbackRecord proc = state->eventProc;
    reinterpret_cast<MAIDEventProc>(proc.proc)(proc.reference, event, data);
}

void Module::deliverCompletions() {
    size_t due = m_completions.size();
    while (due-- > 0 && !m_completions.empty()) {
        const PendingCompletion c = m_completions.front();
        m_completions.pop_front();
        c.proc(c.object, c.command, c.param, c.dataType, c.data, c.reference, c.result);
    }
}

// Module-level events (a camera came or went) only reach the client while it pumps the
// module object itself.
void Module::deliverEvents(bool moduleLevel) {
    size_t due = m_events.size();
    while (due-- > 0) {
        auto it = std::find_if(m_events.begin(), m_events.end(), [&](const PendingEvent& e) {
            return moduleLevel || e.target != m_moduleObject;
        });
        if (it == m_events.end())
            return;
        const PendingEvent e = *it;
        m_events.erase(it);
        deliver(e.target, e.event, e.data);
    }
}

int32_t Module::pump(tagNkMAIDObject* object) {
    if (!find(object))
        return MAIDResultBadObject;
    connectCamera();
    if (Clock::now() < m_exposureEnds)
        return MAIDResultOK; // still exposing: nothing to tell yet
    deliverCompletions();
    if (m_transfer) {
        // Nothing else happens until the transfer is over.
        stepTransfer();
        return MAIDResultOK;
    }
    deliverEvents(object == m_moduleObject);
    return MAIDResultOK;
}

int32_t Module::enumerateChildren(tagNkMAIDObject* object) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    std::vector<uint32_t> ids;
    switch (state->kind) {
    case MAIDObjectTypeModule:
        if (m_camera)
            ids.push_back(MAID_SOURCE_ID);
        break;
    case MAIDObjectTypeSource:
        if (!m_camera)
            return MAIDResultNoSource;
        for (const Picture& p : m_pictures)
            ids.push_back(p.id);
        break;
    case MAIDObjectTypeItem:
        if (!m_camera)
            return MAIDResultNoSource;
        ids.push_back(MAID_DATA_OBJECT_ID);
        break;
    default:
        break;
    }
    for (uint32_t id : ids)
        deliver(object, MAIDEventChildAdded, id);
    return MAIDResultOK;
}

} // namespace simcamera
