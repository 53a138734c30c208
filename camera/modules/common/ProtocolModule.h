// What every camera module does the same way behind the module entry point: the object
// tree (module, source, items, data objects) with the callbacks the client installs on it,
// the dispatch of the entry's commands, the events and completions that go out from the
// Async pump, and the record of the one image transfer under way. A module derives from it
// and supplies what its camera does: whether one is attached, its pictures, its capability
// table and values, its starts, what it does when polled and how it reads a transfer's
// blocks.
//
// Everything runs on the thread that calls the entry point. Callbacks into the client may
// re-enter the entry, so no reference into the object table is held across a callback.
#pragma once

#include "BlockTransfer.h"
#include "MaidInterface.h"

#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace maidmodule {

struct ObjectState {
    uint32_t kind; // MAIDObjectType
    uint32_t id;
    tagNkMAIDObject* parent;
    MAIDCallbackRecord eventProc{};
    MAIDCallbackRecord progressProc{};
    MAIDCallbackRecord uiRequestProc{};
    MAIDCallbackRecord dataProc{};
};

struct PendingEvent {
    tagNkMAIDObject* target;
    uint32_t event;
    MAIDData data;
};

struct PendingCompletion {
    tagNkMAIDObject* object;
    uint32_t command;
    uint32_t param;
    uint32_t dataType;
    MAIDData data;
    MAIDCompletionProc proc;
    MAIDRef reference;
    int32_t result;
};

// The ids of a module's pictures (records with an `id`), oldest first, for pictureIds().
template <typename Pictures> std::vector<uint32_t> idsOf(const Pictures& pictures) {
    std::vector<uint32_t> ids;
    for (const auto& picture : pictures)
        ids.push_back(picture.id);
    return ids;
}

class ProtocolModule {
public:
    ProtocolModule() = default;
    ProtocolModule(const ProtocolModule&) = delete;
    ProtocolModule& operator=(const ProtocolModule&) = delete;
    virtual ~ProtocolModule() = default;

    int32_t entry(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
                  MAIDData data, MAIDCompletionProc completion, MAIDRef completionRef);

protected:
    // ---- What the module's camera supplies ----

    virtual bool hasCamera() const = 0;
    // The pictures on the camera that the client may open as items, oldest first.
    virtual std::vector<uint32_t> pictureIds() const = 0;
    // The whole capability table of an object of `kind`, protocolCapabilities() first.
    virtual std::vector<tagNkMAIDCapInfo> capabilities(uint32_t kind) = 0;
    // The get command once the capability is known to be readable and is not a callback.
    virtual int32_t getValue(const ObjectState& state, uint32_t capability, uint32_t dataType,
                             MAIDData data) = 0;
    // The array command on the source with a camera attached, `data` not null. The default
    // answers the source's pictures and the live-view frame last read.
    virtual int32_t getArrayValue(uint32_t capability, uint32_t dataType, MAIDData data);
    // The set command once the capability is known to be settable and is not a callback.
    virtual int32_t setValue(tagNkMAIDObject* object, const ObjectState& state, uint32_t capability,
                             uint32_t dataType, MAIDData data) = 0;
    // The start command once the capability is known to start, a camera attached for all but
    // the module object. MAIDResultPending: the start calls `proc` itself when it ends
    // (owe(), beginTransfer()); any other result is the command's at once.
    virtual int32_t startCapability(tagNkMAIDObject* object, const ObjectState& state,
                                    uint32_t capability, MAIDCompletionProc proc, MAIDRef ref) = 0;
    // The camera's share of an Async call on an open object, before completions and events
    // go out; `moduleLevel` when the client pumps the module object. False: nothing goes out
    // this time.
    virtual bool poll(bool moduleLevel) = 0;
    // Moves the transfer under way on; called from the Async pump instead of delivering
    // events.
    virtual void stepTransfer() = 0;

    // ---- Optional steps of the module's own ----

    // Before every command: true answers it with `result` without running it.
    virtual bool beginCommand(uint32_t command, uint32_t param, int32_t& result);
    // After every command, before its completion is called.
    virtual void commandDone() {}
    // True: completions of get, set, listing and enumeration commands wait for the next
    // Async call.
    virtual bool defersCompletions() const { return false; }
    // The client opened the module object (m_moduleObject is set).
    virtual void moduleOpened() {}
    // The client closes an object, before it and its children are forgotten.
    virtual void closing(const ObjectState& state);
    // An object of `kind` (0 when it was unknown) is gone from the table, its children
    // before it; its owed completions are paid right after.
    virtual void forgotten(uint32_t kind);
    virtual int32_t getCount(tagNkMAIDObject* object, uint32_t dataType, MAIDData data);

    // ---- The object tree ----

    ObjectState* find(tagNkMAIDObject* object);
    tagNkMAIDObject* findById(uint32_t kind, uint32_t id);
    std::optional<tagNkMAIDCapInfo> capability(uint32_t kind, uint32_t id);
    // The state of `object` when its table offers `operation` (MAIDOperation bits) on
    // `capability`; otherwise null, with the command's result in `failed`.
    ObjectState* offering(tagNkMAIDObject* object, uint32_t capability, uint32_t operation,
                          int32_t& failed);
    bool hasPicture(uint32_t id) const;

    // ---- Events and completions ----

    // Queues an event for `target` (nothing for null), delivered from the Async pump.
    void queueEvent(tagNkMAIDObject* target, uint32_t event, MAIDData data);
    // Drops the queued events of the camera's objects: what a camera that went still had to
    // say is lost with it. The module object's events stay.
    void dropCameraEvents();
    // Queues the completion of a start on `object` with `result`, paid from the next Async
    // call; returns MAIDResultPending. Nothing is queued without a proc.
    int32_t owe(tagNkMAIDObject* object, uint32_t capability, MAIDCompletionProc proc, MAIDRef ref,
                int32_t result);

    // ---- The transfer ----

    // Starts an image acquire on the data object `object`: one at a time, to a data proc
    // the client has installed, of a picture the camera still has. MAIDResultPending with
    // m_transfer set, or the command's failure.
    int32_t beginTransfer(tagNkMAIDObject* object, const ObjectState& state,
                          MAIDCompletionProc proc, MAIDRef ref);
    // Ends the transfer under way (if any) and calls its completion with `result`.
    void completeTransfer(int32_t result);
    // The completion a transfer is owed, for paying it later.
    static PendingCompletion transferCompletion(const Transfer& transfer, int32_t result);

    tagNkMAIDObject* m_moduleObject = nullptr;
    std::map<tagNkMAIDObject*, ObjectState> m_objects;
    std::deque<PendingEvent> m_events;
    std::deque<PendingCompletion> m_completions;
    std::optional<Transfer> m_transfer;
    // The live-view frame last read, for the array read that follows it.
    std::vector<unsigned char> m_liveViewFrame;

private:
    int32_t complete(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
                     MAIDData data, MAIDCompletionProc proc, MAIDRef ref, int32_t result,
                     bool mayDefer);
    int32_t open(tagNkMAIDObject* parent, uint32_t id, MAIDData data);
    int32_t close(tagNkMAIDObject* object);
    // Drops an object and everything under it; completions still owed are paid with
    // MAIDResultAborted.
    void forget(tagNkMAIDObject* object);
    int32_t pump(tagNkMAIDObject* object);
    int32_t enumerateChildren(tagNkMAIDObject* object);
    int32_t getInfo(tagNkMAIDObject* object, uint32_t count, uint32_t dataType, MAIDData data);
    int32_t get(tagNkMAIDObject* object, uint32_t capability, uint32_t dataType, MAIDData data);
    int32_t getArray(tagNkMAIDObject* object, uint32_t capability, uint32_t dataType,
                     MAIDData data);
    int32_t set(tagNkMAIDObject* object, uint32_t capability, uint32_t dataType, MAIDData data);
    int32_t start(tagNkMAIDObject* object, uint32_t capability, MAIDCompletionProc proc,
                  MAIDRef ref);

    void deliver(tagNkMAIDObject* target, uint32_t event, MAIDData data);
    void deliverCompletions();
    void deliverEvents(bool moduleLevel);
};

} // namespace maidmodule
