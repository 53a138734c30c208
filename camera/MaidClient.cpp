/*
 * Turns the module's asynchronous commands into blocking calls: a waiting wrapper hands the module
 * a malloc'd completion record, then pumps MAIDCommandAsync until the record's completion bumps a
 * counter on the caller's stack. The node tree grows as children are opened (array slot, node,
 * object record, open, capability list, callbacks, in that order) and shrinks deepest first, with
 * each node's callbacks removed before its object is closed and its memory freed. All procs of one
 * node share a single malloc'd context, which is freed when they are removed. The ending flag, its
 * mutex and its condition variable are the only state shared across threads; every pause and wait
 * checks them.
 */
#include "MaidClient.h"

#include "ModuleLoader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// Read by maidInstallCallbacks at install time only, so a node opened before these are assigned
// keeps no event proc of its level.
MAIDEventProc maidModuleEventProc = nullptr;
MAIDEventProc maidSourceEventProc = nullptr;

namespace {

// The ending switch: written by the main thread, read by the worker; the condition
// variable wakes a paused worker when the program starts ending.
std::atomic<bool> g_ending{false};
std::mutex g_pauseMutex;
std::condition_variable g_pauseWake;

constexpr const char* kNoMemoryMessage = "There is not enough memory";
constexpr const char* kOpenFailedMessage = "Failed in Opening an object.";

// Flushed at once so each message shows up even when standard output is a pipe or file and would
// otherwise be buffered.
void writeLine(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

// Accepted only for StartCapability: besides OK and Pending, the three start notices also mean the
// process has started.
bool isStartSuccess(int32_t result) {
    return result == MAIDResultOK || result == MAIDResultPending ||
           result == MAIDResultStartNotice1 || result == MAIDResultStartNotice2 ||
           result == MAIDResultStartNotice3;
}

// Pending counts as success; any other result ends maidWaitForCompletion's loop as if the wait
// were done.
bool isPumpSuccess(int32_t result) {
    return result == MAIDResultOK || result == MAIDResultPending;
}

// One command with maidCommandCompletion, waited for; returns the entry's immediate result.
// Without an addressed module maidDispatch calls nobody, so no completion would ever come
// to free the record: that case answers -127 without dispatching.
int32_t runWaitingCommand(tagNkMAIDObject* object, uint32_t command, uint32_t param,
                          uint32_t dataType, MAIDData data) {
    if (!maidModuleAddressed())
        return MAIDResultNotSupported;
    // Lives on this call's stack; the completion raises it from 0 to 1. The record is
    // heap-allocated because a completion may arrive after this call has returned.
    int32_t counter = 0;
    auto* record = static_cast<MAIDCompletionRecord*>(std::malloc(sizeof(MAIDCompletionRecord)));
    if (!record)
        return MAIDResultNoMemory;
    record->counter = &counter;
    record->result = MAIDResultOK;
    record->reserved = nullptr;
    const int32_t result =
        maidDispatch(object, command, param, dataType, data, maidCommandCompletion, record);
    // Target 1 with the default limit: returns when the completion has come, the pump fails, the
    // program is ending, or nothing has moved for kMaidWaitLimitMs.
    maidWaitForCompletion(object, &counter, 1);
    // Still owed: the record stays with the module, and its late completion must not reach
    // this call's counter any more.
    if (counter < 1)
        record->counter = nullptr;
    return result;
}

// Frees only the node's own blocks and the children array itself, not the child nodes it points
// at, so callers empty the subtree first.
void freeNode(tagRefObj* node) {
    std::free(node->object);
    std::free(node->capabilities);
    std::free(node->children);
    std::free(node);
}

// Drops `child` from the parent's children, keeping their order.
void unlinkChild(tagRefObj* parent, tagRefObj* child) {
    // Example: children [A,B,C] with B dropped: A stays at 0, C moves to 1, count becomes 2; the
    // array keeps its size unless it empties, when it is freed and nulled.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < parent->childCount; ++i) {
        if (parent->children[i] != child)
            parent->children[kept++] = parent->children[i];
    }
    parent->childCount = kept;
    if (kept == 0) {
        std::free(parent->children);
        parent->children = nullptr;
    }
}

// Gives back the slot maidOpenChild grew before a failed open, since childCount was never raised;
// if realloc fails, the larger block stays valid and is kept.
void shrinkChildren(tagRefObj* node) {
    if (node->childCount == 0) {
        std::free(node->children);
        node->children = nullptr;
        return;
    }
    auto* shrunk = static_cast<tagRefObj**>(
        std::realloc(node->children, node->childCount * sizeof(tagRefObj*)));
    if (shrunk)
        node->children = shrunk;
}

// Removes the callbacks of `node` and of everything under it, closes the objects deepest
// first and frees every node under `node`. Once a close has failed, the rest is still closed
// and freed: the tree is being given up, and a node left behind would leak with its
// callbacks still pointing at it.
bool closeAndFreeChildren(tagRefObj* node) {
    bool allClosed = true;
    for (uint32_t i = 0; i < node->childCount; ++i) {
        tagRefObj* child = node->children[i];
        if (!closeAndFreeChildren(child))
            allClosed = false;
        // Callbacks come off before the close and free, because the context they carry points at
        // this node.
        maidRemoveCallbacks(child);
        if (!maidCloseObject(child->object))
            allClosed = false;
        freeNode(child);
    }
    std::free(node->children);
    node->children = nullptr;
    node->childCount = 0;
    return allClosed;
}

} // namespace

// Open and close carry no completion, so only the immediate result counts and nothing is waited
// for.
bool maidOpenObject(tagNkMAIDObject* parent, tagNkMAIDObject* child, uint32_t id) {
    return maidDispatch(parent, MAIDCommandOpenObject, id, MAIDDataTypeObjectPointer,
                        reinterpret_cast<MAIDData>(child), nullptr, nullptr) == MAIDResultOK;
}

bool maidCloseObject(tagNkMAIDObject* object) {
    return maidDispatch(object, MAIDCommandCloseObject, 0, MAIDDataTypeNull, 0, nullptr, nullptr) ==
           MAIDResultOK;
}

bool maidAsync(tagNkMAIDObject* object) {
    return isPumpSuccess(
        maidDispatch(object, MAIDCommandAsync, 0, MAIDDataTypeNull, 0, nullptr, nullptr));
}

bool maidGetCapability(tagNkMAIDObject* object, uint32_t capability, uint32_t dataType,
                       MAIDData data) {
    return runWaitingCommand(object, MAIDCommandGetCapability, capability, dataType, data) ==
           MAIDResultOK;
}

bool maidSetCapability(tagNkMAIDObject* object, uint32_t capability, uint32_t dataType,
                       MAIDData data) {
    return runWaitingCommand(object, MAIDCommandSetCapability, capability, dataType, data) ==
           MAIDResultOK;
}

bool maidGetCapabilityArray(tagNkMAIDObject* object, uint32_t capability, uint32_t dataType,
                            MAIDData data) {
    return runWaitingCommand(object, MAIDCommandGetCapabilityArray, capability, dataType, data) ==
           MAIDResultOK;
}

bool maidEnumerateChildren(tagNkMAIDObject* object) {
    return runWaitingCommand(object, MAIDCommandEnumerateChildren, 0, MAIDDataTypeNull, 0) ==
           MAIDResultOK;
}

bool maidEnumerateCapabilities(tagNkMAIDObject* object, uint32_t* count, tagNkMAIDCapInfo** array) {
    *count = 0;
    *array = nullptr;
    // Any -124, at the count or at the info step, restarts from the count, as the list may have
    // changed in between. With a limit of 64, attempts 0 through 64 run (65 in all) before failing
    // with an empty, null list.
    for (int restarts = 0;; ++restarts) {
        if (restarts > kMaidListingRestartLimit) {
            *count = 0;
            return false;
        }
        int32_t result =
            runWaitingCommand(object, MAIDCommandGetCapabilityCount, 0, MAIDDataTypeUnsignedPointer,
                              reinterpret_cast<MAIDData>(count));
        if (result == MAIDResultBufferSize)
            continue;
        if (result == MAIDResultOK && *count > 0) {
            // Zeroed, so a list the module fails to fill holds no stray capability.
            auto* block =
                static_cast<tagNkMAIDCapInfo*>(std::calloc(*count, sizeof(tagNkMAIDCapInfo)));
            // A failed allocation reports success with no capabilities, so the node simply
            // supports nothing.
            if (!block) {
                *count = 0;
                return true;
            }
            *array = block;
            result = runWaitingCommand(object, MAIDCommandGetCapabilityInfo, *count,
                                       MAIDDataTypeCapabilityInfoPointer,
                                       reinterpret_cast<MAIDData>(block));
            if (result == MAIDResultBufferSize) {
                std::free(block);
                *array = nullptr;
                continue;
            }
        }
        // A zero count succeeds with a null list. An info step failing otherwise leaves the zeroed
        // block in *array with the count, for the caller to free.
        return isPumpSuccess(result);
    }
}

bool maidStartCapability(tagNkMAIDObject* object, uint32_t capability,
                         MAIDCompletionProc completion, MAIDRef completionRef) {
    return isStartSuccess(maidDispatch(object, MAIDCommandStartCapability, capability,
                                       MAIDDataTypeNull, 0, completion, completionRef));
}

void maidSetEnding(bool ending) {
    {
        // Stored under the mutex so a worker between its predicate check and its wait cannot miss
        // the notification below.
        std::lock_guard<std::mutex> lock(g_pauseMutex);
        g_ending.store(ending);
    }
    g_pauseWake.notify_all();
}

bool maidEnding() {
    return g_ending.load();
}

bool maidPause(int ms) {
    std::unique_lock<std::mutex> lock(g_pauseMutex);
    // The predicate returns at once if ending is already set, and also guards against spurious
    // wakeups.
    g_pauseWake.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_ending.load(); });
    return !g_ending.load();
}

// Only paused time counts as idle: pauses run 1, 2, 4, 8, 16, 16… ms, so a pump that itself works
// for seconds never brings the wait nearer its limit.
bool maidWaitForCompletion(tagNkMAIDObject* object, int32_t* counter, int32_t target,
                           const uint64_t* progress, int limitMs) {
    int32_t count = *counter;
    uint64_t seen = progress != nullptr ? *progress : 0;
    // Time spent pausing since the last move: a pump that works for long (a transfer
    // delivered inside it) is not idleness.
    int idleMs = 0;
    int pauseMs = 0;
    while (*counter < target) {
        const int32_t result =
            maidDispatch(object, MAIDCommandAsync, 0, MAIDDataTypeNull, 0, nullptr, nullptr);
        // A failing pump ends the wait with true; callers that need the completion must look at
        // the counter themselves.
        if (!isPumpSuccess(result))
            return true;
        // Checked again right after the pump, since the module usually calls the completion from
        // inside it.
        if (*counter >= target)
            return true;
        // Checked after the pump, so even while ending each wait gets exactly one pump before
        // giving up.
        if (maidEnding())
            return false;
        const uint64_t moved = progress != nullptr ? *progress : 0;
        // Any move of the counter or of *progress resets both the idle time and the pause, so
        // pumping resumes back to back.
        if (*counter != count || moved != seen) {
            count = *counter;
            seen = moved;
            idleMs = 0;
            pauseMs = 0;
            continue;
        }
        if (idleMs > limitMs)
            return false;
        pauseMs = pauseMs == 0 ? 1 : std::min(pauseMs * 2, kMaidLongestPauseMs);
        maidPause(pauseMs);
        idleMs += pauseMs;
    }
    return true;
}

tagNkMAIDCapInfo* maidFindCapabilityInfo(tagRefObj* node, uint32_t capability) {
    if (!node || !node->capabilities)
        return nullptr;
    for (uint32_t i = 0; i < node->capabilityCount; ++i) {
        if (node->capabilities[i].id == capability)
            return &node->capabilities[i];
    }
    return nullptr;
}

bool maidCapabilitySupports(tagRefObj* node, uint32_t capability, uint32_t operations) {
    const tagNkMAIDCapInfo* info = maidFindCapabilityInfo(node, capability);
    return info && (info->operations & operations) != 0;
}

// The first read fills elementCount and bytesPerElement; only then is the buffer allocated and
// filled by the array read. Example: 100 elements of 4 bytes each need 400 bytes.
bool maidReadArrayCapability(tagRefObj* node, uint32_t capability, tagNkMAIDArray* array,
                             uint64_t maxBytes) {
    const tagNkMAIDCapInfo* info = maidFindCapabilityInfo(node, capability);
    if (!info || info->type != MAIDCapTypeArray || !(info->operations & MAIDOperationGet))
        return false;
    // The list may be listed again (and freed) while the read below waits.
    const uint32_t operations = info->operations;
    if (!maidGetCapability(node->object, capability, MAIDDataTypeArrayPointer,
                           reinterpret_cast<MAIDData>(array)))
        return false;
    if (!(operations & MAIDOperationGetArray))
        return false;
    const uint64_t bytes = uint64_t{array->elementCount} * array->bytesPerElement;
    // The SIZE_MAX test matters where size_t is narrower than 64 bits, where the cast below could
    // otherwise truncate.
    if (bytes > maxBytes || bytes > SIZE_MAX)
        return false;
    // An empty array still gets a one-byte block, so a successful read always leaves a pointer to
    // free.
    array->data = std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
    if (!array->data)
        return false;
    if (!maidGetCapabilityArray(node->object, capability, MAIDDataTypeArrayPointer,
                                reinterpret_cast<MAIDData>(array))) {
        std::free(array->data);
        array->data = nullptr;
        return false;
    }
    return true;
}

tagRefObj* maidChildWithID(tagRefObj* node, uint32_t id) {
    if (!node || !node->children)
        return nullptr;
    for (uint32_t i = 0; i < node->childCount; ++i) {
        if (node->children[i]->id == id)
            return node->children[i];
    }
    return nullptr;
}

// childCount rises only after a successful open, so on each failure the count is unchanged and
// shrinkChildren trims the slot just grown.
bool maidOpenChild(tagRefObj* node, uint32_t id) {
    if (!node || !node->object)
        return false;
    auto* grown = static_cast<tagRefObj**>(
        std::realloc(node->children, (node->childCount + 1) * sizeof(tagRefObj*)));
    if (!grown) {
        writeLine(kNoMemoryMessage);
        return false;
    }
    node->children = grown;
    auto* child = static_cast<tagRefObj*>(std::calloc(1, sizeof(tagRefObj)));
    if (!child) {
        writeLine(kNoMemoryMessage);
        shrinkChildren(node);
        return false;
    }
    node->children[node->childCount] = child;
    child->id = id;
    child->parent = node;
    child->object = static_cast<tagNkMAIDObject*>(std::calloc(1, sizeof(tagNkMAIDObject)));
    if (!child->object) {
        writeLine(kNoMemoryMessage);
        std::free(child);
        shrinkChildren(node);
        return false;
    }
    // The object's client reference points back at its node.
    child->object->clientReference = child;
    if (!maidOpenObject(node->object, child->object, id)) {
        writeLine(kOpenFailedMessage);
        std::free(child->object);
        std::free(child);
        shrinkChildren(node);
        return false;
    }
    ++node->childCount;
    // Results are not checked: a child whose listing fails stays open with no capabilities, and
    // maidCapabilitySupports then finds no proc to install.
    maidEnumerateCapabilities(child->object, &child->capabilityCount, &child->capabilities);
    maidInstallCallbacks(child);
    return true;
}

bool maidCloseChild(tagRefObj* node, uint32_t id) {
    tagRefObj* child = maidChildWithID(node, id);
    if (!child)
        return false;
    // Each successful close unlinks the child at index 0, moving the next one there; a failure
    // stops here and leaves the rest open.
    while (child->childCount > 0) {
        if (!maidCloseChild(child, child->children[0]->id))
            return false;
    }
    maidRemoveCallbacks(child);
    if (!maidCloseObject(child->object))
        return false;
    unlinkChild(node, child);
    freeNode(child);
    return true;
}

// The module node itself is not freed; its object is freed and nulled, so a second call returns
// true at once.
bool maidCloseObjectTree(tagRefObj* moduleNode) {
    if (!moduleNode || !moduleNode->object)
        return true;
    bool allClosed = closeAndFreeChildren(moduleNode);
    maidRemoveCallbacks(moduleNode);
    if (!maidCloseObject(moduleNode->object))
        allClosed = false;
    std::free(moduleNode->object);
    moduleNode->object = nullptr;
    std::free(moduleNode->capabilities);
    moduleNode->capabilities = nullptr;
    moduleNode->capabilityCount = 0;
    return allClosed;
}

bool maidInstallCallbacks(tagRefObj* node) {
    // One context serves every proc of the node. The function returns true even when nothing was
    // installed.
    auto* context = static_cast<MAIDProcContext*>(std::malloc(sizeof(MAIDProcContext)));
    if (!context)
        return true;
    context->control = controlInstance;
    context->node = node;

    // The context is freed with the callbacks; one that no proc holds (an object whose
    // capabilities could not be listed) is freed here.
    bool held = false;
    if (maidCapabilitySupports(node, CNkCapProgressProc, MAIDOperationSet)) {
        MAIDCallbackRecord record{reinterpret_cast<MAIDProc>(&progressProc), context};
        held |= maidSetCapability(node->object, CNkCapProgressProc, MAIDDataTypeCallbackPointer,
                                  reinterpret_cast<MAIDData>(&record));
    }
    MAIDEventProc eventProc = nullptr;
    switch (node->object->objectType) {
    case MAIDObjectTypeModule:
        eventProc = maidModuleEventProc;
        break;
    case MAIDObjectTypeSource:
        eventProc = maidSourceEventProc;
        break;
    case MAIDObjectTypeItem:
        eventProc = itemEventProc;
        break;
    case MAIDObjectTypeDataObject:
        eventProc = dataObjectEventProc;
        break;
    default:
        break;
    }
    if (eventProc && maidCapabilitySupports(node, CNkCapEventProc, MAIDOperationSet)) {
        MAIDCallbackRecord record{reinterpret_cast<MAIDProc>(eventProc), context};
        held |= maidSetCapability(node->object, CNkCapEventProc, MAIDDataTypeCallbackPointer,
                                  reinterpret_cast<MAIDData>(&record));
    }
    if (node->object->objectType == MAIDObjectTypeModule &&
        maidCapabilitySupports(node, CNkCapUIRequestProc, MAIDOperationSet)) {
        MAIDCallbackRecord record{reinterpret_cast<MAIDProc>(&uiRequestProc), context};
        held |= maidSetCapability(node->object, CNkCapUIRequestProc, MAIDDataTypeCallbackPointer,
                                  reinterpret_cast<MAIDData>(&record));
    }
    if (!held)
        std::free(context);
    return true;
}

bool maidRemoveCallbacks(tagRefObj* node) {
    // The context is found through the installed procs: the event proc's reference, or, on
    // an object without a readable event proc, the progress or user-interface proc's.
    const bool isModule = node->object->objectType == MAIDObjectTypeModule;
    // The context is taken from the first proc that reads back a non-null reference, in this
    // order; the user-interface proc is looked at only on a module.
    const uint32_t holders[] = {CNkCapEventProc, CNkCapProgressProc, CNkCapUIRequestProc};
    MAIDCallbackRecord installed{nullptr, nullptr};
    bool found = false;
    for (uint32_t capability : holders) {
        if (capability == CNkCapUIRequestProc && !isModule)
            continue;
        if (maidCapabilitySupports(node, capability, MAIDOperationGet) &&
            maidGetCapability(node->object, capability, MAIDDataTypeCallbackPointer,
                              reinterpret_cast<MAIDData>(&installed)) &&
            installed.reference) {
            found = true;
            break;
        }
    }
    // All procs are cleared whether or not a context was found; the context is freed only if one
    // was read back.
    if (maidCapabilitySupports(node, CNkCapProgressProc, MAIDOperationSet))
        maidSetCapability(node->object, CNkCapProgressProc, MAIDDataTypeNull, 0);
    if (maidCapabilitySupports(node, CNkCapEventProc, MAIDOperationSet))
        maidSetCapability(node->object, CNkCapEventProc, MAIDDataTypeNull, 0);
    if (isModule && maidCapabilitySupports(node, CNkCapUIRequestProc, MAIDOperationSet))
        maidSetCapability(node->object, CNkCapUIRequestProc, MAIDDataTypeNull, 0);
    if (found)
        std::free(installed.reference);
    return true;
}

void maidCommandCompletion(tagNkMAIDObject*, uint32_t, uint32_t, uint32_t, MAIDData,
                           MAIDRef completionRef, int32_t result) noexcept {
    // The record is freed on every completion; a null counter means the waiting call has given up,
    // so only the record is touched.
    auto* record = static_cast<MAIDCompletionRecord*>(completionRef);
    if (!record)
        return;
    record->result = result;
    if (record->counter)
        ++*record->counter;
    std::free(record);
}

void itemEventProc(MAIDRef reference, uint32_t event, MAIDData data) noexcept {
    auto* context = static_cast<MAIDProcContext*>(reference);
    if (!context || !context->node)
        return;
    tagRefObj* node = context->node;
    // `data` carries the child's id for the child events. A capability change frees the old list
    // first, so any pointer into it becomes stale.
    switch (event) {
    case MAIDEventCapabilityChanged:
        std::free(node->capabilities);
        node->capabilities = nullptr;
        node->capabilityCount = 0;
        maidEnumerateCapabilities(node->object, &node->capabilityCount, &node->capabilities);
        break;
    case MAIDEventChildRemoved:
        maidCloseChild(node, static_cast<uint32_t>(data));
        break;
    case MAIDEventChildAdded:
        maidOpenChild(node, static_cast<uint32_t>(data));
        break;
    default:
        break;
    }
}

// Empty procs, installed so the module has something to call; they keep no state.
void dataObjectEventProc(MAIDRef, uint32_t, MAIDData) noexcept {}

void progressProc(MAIDRef, uint32_t, uint32_t, uint32_t, uint32_t) noexcept {}

// Ignores the request and its reference.
uint32_t uiRequestProc(MAIDRef, const void*) noexcept {
    return 0;
}
