#pragma once
// The simulated camera modules as the camera-control tests drive them: their
// control functions, resolved in each loaded module library, and a log of every
// call that camera control makes through the module entry points.

#include "MaidInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SimulatedModules {
public:
    // Resolves the control functions of modules 0 to moduleCount - 1, which must
    // be loaded (after NikonControl::create), and resets each.
    SimulatedModules();
    ~SimulatedModules();
    SimulatedModules(const SimulatedModules&) = delete;
    SimulatedModules& operator=(const SimulatedModules&) = delete;

    int count() const { return static_cast<int>(m_handles.size()); }
    void reset(int module);
    void setAsyncRate(int module, uint32_t milliseconds);
    void attach(int module, const char* model, double delaySeconds = 0.0);
    void detach(int module);
    void setBatteryLevel(int module, int32_t level);
    void setCameraType(int module, uint32_t code);
    void injectResult(int module, uint32_t command, uint32_t param, int32_t result, uint32_t times);
    void setCapabilityOperations(int module, uint32_t capability, uint32_t operations);
    void setCapabilityVisibility(int module, uint32_t capability, uint32_t visibility);
    void changeValue(int module, uint32_t capability, uint32_t value);
    void removeCapability(int module, uint32_t objectType, uint32_t capability);
    void setDeferredCompletions(int module, bool deferred);
    void injectCapabilityChurn(int module, uint32_t times);
    void setExposureScale(int module, uint32_t msPerSecond);

private:
    void* symbol(int module, const char* name) const;
    std::vector<void*> m_handles;
};

// One call through a module entry point.
struct EntryCall {
    int module; // the entry point's module index
    const tagNkMAIDObject* object;
    uint32_t objectType; // 0 for the null object of a module open
    uint32_t command;
    uint32_t param;
};

// One call through a module entry point, with everything it passes.
struct EntryArgs {
    int module;
    tagNkMAIDObject* object;
    uint32_t command;
    uint32_t param;
    uint32_t dataType;
    MAIDData data;
    MAIDCompletionProc completion;
    MAIDRef completionRef;
};

// A fault layer over the module entry points: given each call and the module's own entry,
// returns what the caller sees. It may delay the call, answer it without the module,
// forward it with another completion, or change what the module answered.
using EntryFault = std::function<int32_t(const EntryArgs& call, MAIDEntryPointProc module)>;

// Forwards a call unchanged.
int32_t forward(const EntryArgs& call, MAIDEntryPointProc module);

// Replaces the loaded entry points with ones that log each call and forward it.
// Install after NikonControl::create and before open(); the destructor puts the
// entry points back (after the worker has ended).
class EntryLog {
public:
    EntryLog();
    ~EntryLog();

    // Puts `fault` between camera control and the modules (null: none). Any thread; a
    // call already inside the old layer finishes there.
    static void setFault(EntryFault fault);
    static std::shared_ptr<const EntryFault> fault();
    EntryLog(const EntryLog&) = delete;
    EntryLog& operator=(const EntryLog&) = delete;

    std::vector<EntryCall> calls() const;
    void clear();
    // The module object that module `module` was last polled on through its own
    // entry point, or null.
    const tagNkMAIDObject* moduleObject(int module) const;
    // Polls (Async calls on a module object) that reached entry `module`.
    int polls(int module) const;
    // Modules whose own module object was polled through any entry.
    std::vector<const tagNkMAIDObject*> polledModuleObjects() const;
    bool sawGet(uint32_t capability) const;

    static void record(const EntryCall& call);

private:
    static EntryLog* s_active;
    mutable std::mutex m_mutex;
    std::vector<EntryCall> m_calls;
};
