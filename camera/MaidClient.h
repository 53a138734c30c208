// The camera module client layer: a tree of nodes mirroring each module's open objects,
// synchronous wrappers over the asynchronous module commands, capability listing, opening
// and closing of children, and the callbacks that need no object of their own.
//
// Plain functions over plain records: every record allocated here is freed here, exactly
// once. Called on the camera worker thread only; the modules call the callbacks on that
// thread from inside the calls made here, so the tree can change under a waiting caller.
// Every call reaches a module through maidDispatch. Messages go to standard output.
#pragma once

#include "MaidInterface.h"

#include <cstdint>

// One open object. Owns its object record, children (array and nodes) and capability list.
struct tagRefObj {
    tagNkMAIDObject* object;
    uint32_t id; // MAID_MODULE_NODE_ID for a module's root, else the id the parent reported
    tagRefObj* parent;
    uint32_t childCount;
    tagRefObj** children;
    uint32_t capabilityCount;
    tagNkMAIDCapInfo* capabilities;
};

// The reference handed to a node's progress, event and user-interface procs; lives while the
// node's callbacks are installed.
struct MAIDProcContext {
    void* control; // controlInstance when the callbacks were installed; not owned
    tagRefObj* node;
};

// Allocated by a waiting wrapper for one command, freed by maidCommandCompletion. `counter`
// points at the waiting call's counter, or is null once that call has given up waiting, so a
// late completion touches nothing but the record.
struct MAIDCompletionRecord {
    int32_t* counter;
    int32_t result;
    void* reserved;
};

// Event procs of the module and source levels, which camera control supplies; while null,
// no event proc is installed on objects of that level.
extern MAIDEventProc maidModuleEventProc;
extern MAIDEventProc maidSourceEventProc;

// How often one listing is restarted after -124 before it gives up with failure.
inline constexpr int kMaidListingRestartLimit = 64;

// ---- Command wrappers (success as the entry's immediate result says) ----
bool maidOpenObject(tagNkMAIDObject* parent, tagNkMAIDObject* child, uint32_t id);
bool maidCloseObject(tagNkMAIDObject* object);
bool maidAsync(tagNkMAIDObject* object);
bool maidGetCapability(tagNkMAIDObject* object, uint32_t capability, uint32_t dataType,
                       MAIDData data);
bool maidSetCapability(tagNkMAIDObject* object, uint32_t capability, uint32_t dataType,
                       MAIDData data);
bool maidGetCapabilityArray(tagNkMAIDObject* object, uint32_t capability, uint32_t dataType,
                            MAIDData data);
bool maidEnumerateChildren(tagNkMAIDObject* object);
// Lists the capabilities into a new block (freed with free) stored in *array; the count in
// *count. Restarts while the module answers -124.
bool maidEnumerateCapabilities(tagNkMAIDObject* object, uint32_t* count, tagNkMAIDCapInfo** array);
// Starts a process capability with the caller's completion; accepts 0, 1 and 164 to 166.
bool maidStartCapability(tagNkMAIDObject* object, uint32_t capability,
                         MAIDCompletionProc completion, MAIDRef completionRef);

// ---- Waiting ----
// A wait for a completion gives up when nothing has moved for this long (longer than the
// slowest exposure a camera takes before it completes a release).
inline constexpr int kMaidWaitLimitMs = 60000;
// Longest pause between two pumps of a wait that sees nothing move, in milliseconds.
inline constexpr int kMaidLongestPauseMs = 16;

// The program is ending (true), or camera control runs again (false). While it is ending,
// every pause returns at once and every wait gives up after one pump that brings nothing.
// Any thread.
void maidSetEnding(bool ending);
bool maidEnding();
// Pauses the calling thread for `ms` milliseconds, or less when the program starts ending;
// false when it is ending. Any thread.
bool maidPause(int ms);

// Pumps the module until *counter reaches target or the pump fails (true), or until the wait
// runs out (false): `limitMs` of pauses without a move, or at once when the program is
// ending.
// Pumps back to back while *progress (when given) or the counter moves; otherwise pauses
// between pumps, 1 ms at first, doubling up to kMaidLongestPauseMs.
bool maidWaitForCompletion(tagNkMAIDObject* object, int32_t* counter, int32_t target,
                           const uint64_t* progress = nullptr, int limitMs = kMaidWaitLimitMs);

// ---- Nodes ----
tagNkMAIDCapInfo* maidFindCapabilityInfo(tagRefObj* node, uint32_t capability);
bool maidCapabilitySupports(tagRefObj* node, uint32_t capability, uint32_t operations);
// Reads one array capability (type 11) into `array`; on success the caller frees
// array->data with free, which holds elementCount × bytesPerElement bytes. An array the
// module announces as larger than `maxBytes` is not read (false).
bool maidReadArrayCapability(tagRefObj* node, uint32_t capability, tagNkMAIDArray* array,
                             uint64_t maxBytes = UINT64_MAX);
tagRefObj* maidChildWithID(tagRefObj* node, uint32_t id);
// Opens child `id` of the node's object, lists its capabilities and installs its callbacks.
// A failure leaves the node as it was.
bool maidOpenChild(tagRefObj* node, uint32_t id);
// Closes child `id` and everything under it, deepest first. A failed close leaves that
// object open and linked.
bool maidCloseChild(tagRefObj* node, uint32_t id);
// Closes a module's whole tree, data objects before items before sources before the module,
// and frees every node under it; the module node itself stays with the caller, emptied.
bool maidCloseObjectTree(tagRefObj* moduleNode);
bool maidInstallCallbacks(tagRefObj* node);
bool maidRemoveCallbacks(tagRefObj* node);

// ---- Callbacks ----
// The modules call these through C pointers: none lets an exception out.
void maidCommandCompletion(tagNkMAIDObject* object, uint32_t command, uint32_t param,
                           uint32_t dataType, MAIDData data, MAIDRef completionRef,
                           int32_t result) noexcept;
// Item level: a capability change lists the item's capabilities again, a child added or
// removed (its data object) is opened or closed.
void itemEventProc(MAIDRef reference, uint32_t event, MAIDData data) noexcept;
void dataObjectEventProc(MAIDRef reference, uint32_t event, MAIDData data) noexcept;
void progressProc(MAIDRef reference, uint32_t command, uint32_t param, uint32_t done,
                  uint32_t total) noexcept;
// Answers every request with 0, the answer the module assumes without a proc.
uint32_t uiRequestProc(MAIDRef reference, const void* request) noexcept;
