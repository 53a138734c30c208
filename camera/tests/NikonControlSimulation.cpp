/*
 * Test-side control of the simulated camera modules and a log of every call camera control makes
 * into them. SimulatedModules finds each module library that is already loaded and calls its
 * SimCamera_* functions by name. EntryLog swaps each module entry point for a logging trampoline
 * that records the call and then either passes it to the optional fault layer or forwards it to
 * the entry it saved in g_originals. The trampolines reach the active log through s_active and the
 * fault layer through g_fault, so both must be set before camera control makes any call.
 */
#include "NikonControlSimulation.h"

#include "ModuleLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Casts a dlsym result to the function type the setter expects; a null symbol stays null, so each
// setter's `if` skips the call.
template <typename Function> Function resolve(void* symbol) {
    return reinterpret_cast<Function>(symbol);
}

// The real entry of each slot, saved by the EntryLog constructor; the trampoline of slot i
// forwards here.
std::array<MAIDEntryPointProc, kModuleSlotCount> g_originals{};

std::mutex g_faultMutex;
// Held by shared_ptr so that a call that has already taken the old layer keeps it alive after
// setFault replaces it.
std::shared_ptr<const EntryFault> g_fault;

// The slot index is a template argument because an entry point is a plain function pointer that
// carries no context, so each slot needs a function of its own.
template <int Index>
int32_t loggingEntry(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
                     MAIDData data, MAIDCompletionProc completion, MAIDRef completionRef) {
    EntryLog::record({Index, object, object ? object->objectType : 0u, command, param});
    // The layer is copied out under the mutex and called with no lock held, so a layer that
    // blocks, like the stalled capture in the quit test, does not stop setFault on other threads.
    if (const std::shared_ptr<const EntryFault> fault = EntryLog::fault())
        return (*fault)({Index, object, command, param, dataType, data, completion, completionRef},
                        g_originals[Index]);
    return g_originals[Index](object, command, param, dataType, data, completion, completionRef);
}

template <std::size_t... I>
constexpr std::array<MAIDEntryPointProc, sizeof...(I)> loggingEntries(std::index_sequence<I...>) {
    // For kModuleSlotCount 3 this yields {&loggingEntry<0>, &loggingEntry<1>, &loggingEntry<2>}.
    return {&loggingEntry<static_cast<int>(I)>...};
}

constexpr auto kLoggingEntries = loggingEntries(std::make_index_sequence<kModuleSlotCount>());

} // namespace

// RTLD_NOLOAD returns a handle only for a library that is already loaded, and that handle is what
// the destructor's dlclose releases. A missing library counts as a test failure, but its null
// handle is still pushed so that indices keep matching module numbers.
SimulatedModules::SimulatedModules() {
    const std::string directory = moduleBundlesDirectory();
    for (uint32_t i = 0; i < moduleCount; ++i) {
        const std::string path = moduleBundlePath(directory, static_cast<int>(i));
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(handle, nullptr) << path << " is not loaded";
        m_handles.push_back(handle);
        if (handle)
            reset(static_cast<int>(i));
    }
}

SimulatedModules::~SimulatedModules() {
    for (void* handle : m_handles) {
        if (handle)
            dlclose(handle);
    }
}

// at() throws for a module index past the loaded ones. A missing symbol fails the test and returns
// null, which turns the setter into a no-op.
void* SimulatedModules::symbol(int module, const char* name) const {
    void* handle = m_handles.at(static_cast<std::size_t>(module));
    void* found = handle ? dlsym(handle, name) : nullptr;
    if (found == nullptr)
        ADD_FAILURE() << "module " << module << " lacks " << name;
    return found;
}

void SimulatedModules::reset(int module) {
    if (auto f = resolve<void (*)()>(symbol(module, "SimCamera_Reset")))
        f();
}

void SimulatedModules::setAsyncRate(int module, uint32_t milliseconds) {
    if (auto f = resolve<void (*)(uint32_t)>(symbol(module, "SimCamera_SetAsyncRate")))
        f(milliseconds);
}

void SimulatedModules::attach(int module, const char* model, double delaySeconds) {
    if (auto f = resolve<void (*)(const char*, double)>(symbol(module, "SimCamera_Attach")))
        f(model, delaySeconds);
}

void SimulatedModules::detach(int module) {
    if (auto f = resolve<void (*)()>(symbol(module, "SimCamera_Detach")))
        f();
}

void SimulatedModules::setBatteryLevel(int module, int32_t level) {
    if (auto f = resolve<void (*)(int32_t)>(symbol(module, "SimCamera_SetBatteryLevel")))
        f(level);
}

void SimulatedModules::setCameraType(int module, uint32_t code) {
    if (auto f = resolve<void (*)(uint32_t)>(symbol(module, "SimCamera_SetCameraType")))
        f(code);
}

void SimulatedModules::setExposureScale(int module, uint32_t msPerSecond) {
    if (auto f = resolve<void (*)(uint32_t)>(symbol(module, "SimCamera_SetExposureScale")))
        f(msPerSecond);
}

void SimulatedModules::injectResult(int module, uint32_t command, uint32_t param, int32_t result,
                                    uint32_t times) {
    if (auto f = resolve<void (*)(uint32_t, uint32_t, int32_t, uint32_t)>(
            symbol(module, "SimCamera_InjectResult")))
        f(command, param, result, times);
}

// Always targets the source object type; the caller chooses only the capability.
void SimulatedModules::setCapabilityOperations(int module, uint32_t capability,
                                               uint32_t operations) {
    if (auto f = resolve<void (*)(uint32_t, uint32_t, uint32_t)>(
            symbol(module, "SimCamera_SetCapabilityOperations")))
        f(MAIDObjectTypeSource, capability, operations);
}

void SimulatedModules::setCapabilityVisibility(int module, uint32_t capability,
                                               uint32_t visibility) {
    if (auto f = resolve<void (*)(uint32_t, uint32_t, uint32_t)>(
            symbol(module, "SimCamera_SetCapabilityVisibility")))
        f(MAIDObjectTypeSource, capability, visibility);
}

void SimulatedModules::changeValue(int module, uint32_t capability, uint32_t value) {
    if (auto f = resolve<void (*)(uint32_t, uint32_t)>(symbol(module, "SimCamera_ChangeValue")))
        f(capability, value);
}

void SimulatedModules::removeCapability(int module, uint32_t objectType, uint32_t capability) {
    if (auto f =
            resolve<void (*)(uint32_t, uint32_t)>(symbol(module, "SimCamera_RemoveCapability")))
        f(objectType, capability);
}

void SimulatedModules::setDeferredCompletions(int module, bool deferred) {
    if (auto f = resolve<void (*)(int)>(symbol(module, "SimCamera_SetDeferredCompletions")))
        f(deferred ? 1 : 0);
}

void SimulatedModules::injectCapabilityChurn(int module, uint32_t times) {
    if (auto f = resolve<void (*)(uint32_t)>(symbol(module, "SimCamera_InjectCapabilityChurn")))
        f(times);
}

int32_t forward(const EntryArgs& call, MAIDEntryPointProc module) {
    return module(call.object, call.command, call.param, call.dataType, call.data, call.completion,
                  call.completionRef);
}

// The wrapper is built before the lock is taken, so the critical section is only the swap; an
// empty function installs no layer.
void EntryLog::setFault(EntryFault fault) {
    std::shared_ptr<const EntryFault> layer =
        fault ? std::make_shared<const EntryFault>(std::move(fault)) : nullptr;
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_fault = std::move(layer);
}

std::shared_ptr<const EntryFault> EntryLog::fault() {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    return g_fault;
}

EntryLog* EntryLog::s_active = nullptr;

// Swaps only the first moduleCount slots. A second live log would take over s_active.
EntryLog::EntryLog() {
    s_active = this;
    for (uint32_t i = 0; i < moduleCount; ++i) {
        g_originals[i] = moduleEntryPoints[i];
        moduleEntryPoints[i] = kLoggingEntries[i];
    }
}

// Restores the entry points before clearing s_active, so calls that arrive afterwards reach the
// modules directly and are not recorded.
EntryLog::~EntryLog() {
    for (uint32_t i = 0; i < moduleCount; ++i)
        moduleEntryPoints[i] = g_originals[i];
    s_active = nullptr;
    setFault(nullptr);
}

// Static because the trampolines have no object; it drops the call when no log is active.
void EntryLog::record(const EntryCall& call) {
    EntryLog* log = s_active;
    if (log == nullptr)
        return;
    std::lock_guard<std::mutex> lock(log->m_mutex);
    log->m_calls.push_back(call);
}

std::vector<EntryCall> EntryLog::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void EntryLog::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

namespace {
bool isPoll(const EntryCall& call) {
    return call.command == MAIDCommandAsync && call.objectType == MAIDObjectTypeModule;
}
} // namespace

// Scans every call and keeps the last matching poll, so a module reopened on a new object reports
// the newest one.
const tagNkMAIDObject* EntryLog::moduleObject(int module) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const tagNkMAIDObject* object = nullptr;
    for (const EntryCall& call : m_calls) {
        if (call.module == module && isPoll(call))
            object = call.object;
    }
    return object;
}

int EntryLog::polls(int module) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [module](const auto& c) {
        return c.module == module && isPoll(c);
    }));
}

// Collects each distinct polled object once, in the order it was first seen.
std::vector<const tagNkMAIDObject*> EntryLog::polledModuleObjects() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<const tagNkMAIDObject*> objects;
    for (const EntryCall& call : m_calls) {
        if (isPoll(call) && std::find(objects.begin(), objects.end(), call.object) == objects.end())
            objects.push_back(call.object);
    }
    return objects;
}

bool EntryLog::sawGet(uint32_t capability) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_calls.begin(), m_calls.end(), [capability](const EntryCall& c) {
        return c.command == MAIDCommandGetCapability && c.param == capability;
    });
}
