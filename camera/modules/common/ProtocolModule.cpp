/*
 * Runs the client-facing side of a MAID module. entry() routes each command either to the object,
 * capability, event and transfer handlers here, or to hooks a concrete module supplies: camera
 * presence, picture ids, values and polling. Objects are the client's own records, keyed in
 * m_objects and chained module, source, item, data object. Replies, events and a single transfer
 * wait until the client pumps an object with the async command, which polls, pays owed
 * completions, then advances the transfer or hands out events. Closing an object forgets its
 * descendants first and answers whatever they were owed with Aborted.
 */
#include "ProtocolModule.h"
#include "CapabilityValues.h"

#include <algorithm>
#include <cstring>

namespace maidmodule {
namespace {

bool isCallback(uint32_t capability) {
    return capability == CNkCapProgressProc || capability == CNkCapEventProc ||
           capability == CNkCapUIRequestProc || capability == CNkCapImageDataProc;
}

MAIDCallbackRecord* callbackSlot(ObjectState& state, uint32_t capability) {
    switch (capability) {
    case CNkCapProgressProc:
        return &state.progressProc;
    case CNkCapEventProc:
        return &state.eventProc;
    case CNkCapUIRequestProc:
        return &state.uiRequestProc;
    case CNkCapImageDataProc:
        return &state.dataProc;
    default:
        return nullptr;
    }
}

// A completion without a proc is dropped. The client sees the result passed here, not the one
// stored in `c`, which is how forget can answer Aborted.
void pay(const PendingCompletion& c, int32_t result) {
    if (c.proc)
        c.proc(c.object, c.command, c.param, c.dataType, c.data, c.reference, result);
}

} // namespace

// ---- Entry -----------------------------------------------------------------------------

bool ProtocolModule::beginCommand(uint32_t, uint32_t, int32_t&) {
    // The default claims no command. A module that returns true answers the command itself through
    // `result`, and entry() then completes it at once without deferring.
    return false;
}

int32_t ProtocolModule::complete(tagNkMAIDObject* object, uint32_t command, uint32_t param,
                                 uint32_t dataType, MAIDData data, MAIDCompletionProc proc,
                                 MAIDRef ref, int32_t result, bool mayDefer) {
    if (proc) {
        // Deferred completions wait in m_completions for the next pump; the command's result is
        // returned to the caller either way.
        if (mayDefer && defersCompletions())
            m_completions.push_back({object, command, param, dataType, data, proc, ref, result});
        else
            proc(object, command, param, dataType, data, ref, result);
    }
    return result;
}

int32_t ProtocolModule::entry(tagNkMAIDObject* object, uint32_t command, uint32_t param,
                              uint32_t dataType, MAIDData data, MAIDCompletionProc completion,
                              MAIDRef completionRef) {
    int32_t result = MAIDResultOK;
    if (beginCommand(command, param, result)) {
        commandDone();
        return complete(object, command, param, dataType, data, completion, completionRef, result,
                        false);
    }
    bool mayDefer = true;
    switch (command) {
    case MAIDCommandAsync:
        // The async command is the pump itself and never calls a completion.
        result = pump(object);
        commandDone();
        return result;
    case MAIDCommandOpenObject:
        result = open(object, param, data);
        // Opening and closing, unsupported commands, and starts that finish at once are all
        // completed on the spot, never deferred.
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
        result = start(object, param, completion, completionRef);
        commandDone();
        // A pending start is owed its completion later, through owe(), beginTransfer() or the
        // abort in forget().
        if (result == MAIDResultPending)
            return result; // the start calls its completion when it ends
        mayDefer = false;
        break;
    default:
        result = MAIDResultNotSupported;
        mayDefer = false;
        break;
    }
    commandDone();
    return complete(object, command, param, dataType, data, completion, completionRef, result,
                    mayDefer);
}

// ---- Objects ---------------------------------------------------------------------------

ObjectState* ProtocolModule::find(tagNkMAIDObject* object) {
    // A null record and a record this module never opened both give nullptr, which callers turn
    // into MAIDResultBadObject.
    if (!object)
        return nullptr;
    auto it = m_objects.find(object);
    return it == m_objects.end() ? nullptr : &it->second;
}

tagNkMAIDObject* ProtocolModule::findById(uint32_t kind, uint32_t id) {
    // This is a linear scan. Several data objects share MAID_DATA_OBJECT_ID, so for that kind it
    // returns the first match the scan meets.
    for (auto& [record, state] : m_objects) {
        if (state.kind == kind && state.id == id)
            return record;
    }
    return nullptr;
}

bool ProtocolModule::hasPicture(uint32_t id) const {
    // Asks the module for the full id list on every call.
    const std::vector<uint32_t> ids = pictureIds();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

int32_t ProtocolModule::open(tagNkMAIDObject* parent, uint32_t id, MAIDData data) {
    auto* child = reinterpret_cast<tagNkMAIDObject*>(data);
    if (!child)
        return MAIDResultBadParameter;
    // A record that is already registered, under any parent, is refused as Busy.
    if (m_objects.count(child))
        return MAIDResultBusy;
    uint32_t kind = 0;
    if (!parent) {
        // There can be only one module object, and only with id 0.
        if (m_moduleObject || id != 0)
            return MAIDResultBusy;
        kind = MAIDObjectTypeModule;
    } else {
        ObjectState* parentState = find(parent);
        if (!parentState)
            return MAIDResultBadObject;
        switch (parentState->kind) {
        case MAIDObjectTypeModule:
            if (!hasCamera())
                return MAIDResultNoSource;
            if (id != MAID_SOURCE_ID)
                return MAIDResultBadParameter;
            kind = MAIDObjectTypeSource;
            break;
        case MAIDObjectTypeSource:
            if (!hasCamera())
                return MAIDResultNoSource;
            if (!hasPicture(id))
                return MAIDResultBadParameter;
            kind = MAIDObjectTypeItem;
            break;
        case MAIDObjectTypeItem:
            if (!hasCamera())
                return MAIDResultNoSource;
            if (id != MAID_DATA_OBJECT_ID)
                return MAIDResultBadParameter;
            kind = MAIDObjectTypeDataObject;
            break;
        default:
            return MAIDResultBadParameter; // a data object has no children
        }
        // One object per child; every picture has its own data object, all with id 1.
        for (const auto& [record, state] : m_objects) {
            if (state.kind == kind && state.id == id && state.parent == parent)
                return MAIDResultBusy;
        }
    }
    // The client's record is stamped with its kind, its id and this module, then registered along
    // with its parent.
    child->objectType = kind;
    child->id = id;
    child->moduleReference = this;
    m_objects[child] = ObjectState{kind, id, parent};
    if (kind == MAIDObjectTypeModule) {
        m_moduleObject = child;
        // moduleOpened runs before the event is queued; the ChildAdded event reaches the client
        // only on its next pump of this module object.
        moduleOpened();
        if (hasCamera()) // a camera that stayed attached while the module object was closed
            queueEvent(child, MAIDEventChildAdded, MAID_SOURCE_ID);
    }
    return MAIDResultOK;
}

void ProtocolModule::closing(const ObjectState&) {}

void ProtocolModule::forgotten(uint32_t) {}

void ProtocolModule::forget(tagNkMAIDObject* object) {
    std::vector<tagNkMAIDObject*> children;
    // Children are collected first and forgotten after the loop, because forgetting erases from
    // m_objects and would break the running iteration. The recursion clears grandchildren before
    // their parent.
    for (auto& [record, state] : m_objects) {
        if (state.parent == object)
            children.push_back(record);
    }
    for (tagNkMAIDObject* child : children)
        forget(child);
    std::vector<PendingCompletion> owed;
    // Owed completions are gathered here rather than paid, so each one is paid only after the
    // object and its state are gone.
    if (m_transfer && m_transfer->dataObject == object) {
        owed.push_back(transferCompletion(*m_transfer, MAIDResultAborted));
        m_transfer.reset();
    }
    // Events aimed at the object are dropped without being delivered.
    std::erase_if(m_events, [object](const PendingEvent& e) { return e.target == object; });
    for (auto it = m_completions.begin(); it != m_completions.end();) {
        if (it->object == object) {
            owed.push_back(*it);
            it = m_completions.erase(it);
        } else {
            ++it;
        }
    }
    const auto state = m_objects.find(object);
    // Kind is 0 when the record was never registered; forgotten() is called either way.
    const uint32_t kind = state == m_objects.end() ? 0 : state->second.kind;
    m_objects.erase(object);
    if (object == m_moduleObject)
        m_moduleObject = nullptr;
    forgotten(kind);
    // Each owed completion, including deferred ones that held another result, is answered with
    // MAIDResultAborted.
    for (const PendingCompletion& c : owed)
        pay(c, MAIDResultAborted);
}

int32_t ProtocolModule::close(tagNkMAIDObject* object) {
    const ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    // closing() runs while the state still exists, because forget() erases it.
    closing(*state);
    forget(object);
    return MAIDResultOK;
}

int32_t ProtocolModule::enumerateChildren(tagNkMAIDObject* object) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    std::vector<uint32_t> ids;
    switch (state->kind) {
    case MAIDObjectTypeModule:
        if (hasCamera())
            ids.push_back(MAID_SOURCE_ID);
        break;
    case MAIDObjectTypeSource:
        if (!hasCamera())
            return MAIDResultNoSource;
        ids = pictureIds();
        break;
    case MAIDObjectTypeItem:
        if (!hasCamera())
            return MAIDResultNoSource;
        ids.push_back(MAID_DATA_OBJECT_ID);
        break;
    // A data object, or any other kind, has no children and succeeds with none.
    default:
        break;
    }
    // Child events go straight to the object's event proc rather than through the queue, so they
    // arrive before this command completes.
    for (uint32_t id : ids)
        deliver(object, MAIDEventChildAdded, id);
    return MAIDResultOK;
}

// ---- Capabilities ----------------------------------------------------------------------

std::optional<tagNkMAIDCapInfo> ProtocolModule::capability(uint32_t kind, uint32_t id) {
    // A linear scan of the table the module gives for this kind; the first entry with the id wins.
    for (const tagNkMAIDCapInfo& info : capabilities(kind)) {
        if (info.id == id)
            return info;
    }
    return std::nullopt;
}

ObjectState* ProtocolModule::offering(tagNkMAIDObject* object, uint32_t capabilityId,
                                      uint32_t operation, int32_t& failed) {
    ObjectState* state = find(object);
    if (!state) {
        failed = MAIDResultBadObject;
        return nullptr;
    }
    const std::optional<tagNkMAIDCapInfo> info = capability(state->kind, capabilityId);
    // An unknown object gives BadObject; a capability missing from the table, or lacking the
    // operation bit, gives NotSupported.
    if (!info || !(info->operations & operation)) {
        failed = MAIDResultNotSupported;
        return nullptr;
    }
    return state;
}

int32_t ProtocolModule::getCount(tagNkMAIDObject* object, uint32_t dataType, MAIDData data) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    if (dataType != MAIDDataTypeUnsignedPointer || !data)
        return MAIDResultBadDataType;
    *reinterpret_cast<uint32_t*>(data) = static_cast<uint32_t>(capabilities(state->kind).size());
    return MAIDResultOK;
}

int32_t ProtocolModule::getInfo(tagNkMAIDObject* object, uint32_t count, uint32_t dataType,
                                MAIDData data) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    if (dataType != MAIDDataTypeCapabilityInfoPointer || !data)
        return MAIDResultBadDataType;
    const std::vector<tagNkMAIDCapInfo> list = capabilities(state->kind);
    // The client must ask for exactly the table's size, as the count command returned it;
    // otherwise nothing is written.
    if (list.size() != count)
        return MAIDResultBufferSize;
    std::memcpy(reinterpret_cast<void*>(data), list.data(), list.size() * sizeof(list[0]));
    return MAIDResultOK;
}

int32_t ProtocolModule::get(tagNkMAIDObject* object, uint32_t capabilityId, uint32_t dataType,
                            MAIDData data) {
    int32_t failed = MAIDResultOK;
    ObjectState* state = offering(object, capabilityId, MAIDOperationGet, failed);
    if (!state)
        return failed;
    if (!data)
        return MAIDResultBadParameter;
    // The callback ids checked here are the same four that callbackSlot() maps, so the slot is
    // never null.
    if (isCallback(capabilityId)) {
        if (dataType != MAIDDataTypeCallbackPointer)
            return MAIDResultBadDataType;
        *reinterpret_cast<MAIDCallbackRecord*>(data) = *callbackSlot(*state, capabilityId);
        return MAIDResultOK;
    }
    return getValue(*state, capabilityId, dataType, data);
}

int32_t ProtocolModule::getArray(tagNkMAIDObject* object, uint32_t capabilityId, uint32_t dataType,
                                 MAIDData data) {
    int32_t failed = MAIDResultOK;
    ObjectState* state = offering(object, capabilityId, MAIDOperationGetArray, failed);
    if (!state)
        return failed;
    // Arrays are served only on the source object, and only while a camera is present.
    if (state->kind != MAIDObjectTypeSource)
        return MAIDResultNotSupported;
    if (!hasCamera())
        return MAIDResultNoSource;
    if (!data)
        return MAIDResultBadParameter;
    return getArrayValue(capabilityId, dataType, data);
}

int32_t ProtocolModule::getArrayValue(uint32_t capabilityId, uint32_t dataType, MAIDData data) {
    switch (capabilityId) {
    case CNkCapSourceChildren: {
        const std::vector<uint32_t> ids = pictureIds();
        // Picture ids go out as 4-byte enumeration elements.
        return fillArray(dataType, data, ids.data(), uint32_t(ids.size()), 4,
                         MAIDDataTypeEnumPointer);
    }
    case CNkCapGetLiveViewImage:
        // Having no frame yet answers Busy rather than an empty array.
        if (m_liveViewFrame.empty())
            return MAIDResultBusy;
        return fillArray(dataType, data, m_liveViewFrame.data(), uint32_t(m_liveViewFrame.size()),
                         1, MAIDDataTypeArrayPointer);
    default:
        return MAIDResultNotSupported;
    }
}

int32_t ProtocolModule::set(tagNkMAIDObject* object, uint32_t capabilityId, uint32_t dataType,
                            MAIDData data) {
    int32_t failed = MAIDResultOK;
    ObjectState* state = offering(object, capabilityId, MAIDOperationSet, failed);
    if (!state)
        return failed;
    if (isCallback(capabilityId)) {
        MAIDCallbackRecord* slot = callbackSlot(*state, capabilityId);
        // Setting with the null data type unregisters the callback, and no data pointer is needed
        // for that.
        if (dataType == MAIDDataTypeNull) {
            *slot = MAIDCallbackRecord{nullptr, nullptr};
            return MAIDResultOK;
        }
        if (dataType != MAIDDataTypeCallbackPointer)
            return MAIDResultBadDataType;
        if (!data)
            return MAIDResultBadParameter;
        *slot = *reinterpret_cast<const MAIDCallbackRecord*>(data);
        return MAIDResultOK;
    }
    return setValue(object, *state, capabilityId, dataType, data);
}

int32_t ProtocolModule::start(tagNkMAIDObject* object, uint32_t capabilityId,
                              MAIDCompletionProc proc, MAIDRef ref) {
    int32_t failed = MAIDResultOK;
    ObjectState* state = offering(object, capabilityId, MAIDOperationStart, failed);
    if (!state)
        return failed;
    // The module object can start its capabilities with no camera attached; every other object
    // needs one.
    if (state->kind != MAIDObjectTypeModule && !hasCamera())
        return MAIDResultNoSource;
    return startCapability(object, *state, capabilityId, proc, ref);
}

// ---- Events and the pump ---------------------------------------------------------------

void ProtocolModule::queueEvent(tagNkMAIDObject* target, uint32_t event, MAIDData data) {
    // An event for a null target is dropped, not queued.
    if (target)
        m_events.push_back({target, event, data});
}

void ProtocolModule::dropCameraEvents() {
    // Keeps only the events aimed at the module object; those for the source, items and data
    // objects are discarded.
    std::erase_if(m_events, [this](const PendingEvent& e) { return e.target != m_moduleObject; });
}

int32_t ProtocolModule::owe(tagNkMAIDObject* object, uint32_t capabilityId, MAIDCompletionProc proc,
                            MAIDRef ref, int32_t result) {
    // Without a proc nothing is recorded, but the start still reports MAIDResultPending.
    if (proc)
        m_completions.push_back({object, MAIDCommandStartCapability, capabilityId, MAIDDataTypeNull,
                                 0, proc, ref, result});
    return MAIDResultPending;
}

void ProtocolModule::deliver(tagNkMAIDObject* target, uint32_t event, MAIDData data) {
    ObjectState* state = find(target);
    if (!state || !state->eventProc.proc)
        return;
    // The record is copied before the call, so the client may change or clear its event proc from
    // inside the call.
    const MAIDCallbackRecord proc = state->eventProc;
    reinterpret_cast<MAIDEventProc>(proc.proc)(proc.reference, event, data);
}

void ProtocolModule::deliverCompletions() {
    // Only the completions present now are paid; any queued by a completion proc wait for the next
    // pump. The empty check covers entries removed meanwhile.
    size_t due = m_completions.size();
    while (due-- > 0 && !m_completions.empty()) {
        const PendingCompletion c = m_completions.front();
        m_completions.pop_front();
        pay(c, c.result);
    }
}

// Module-level events (a camera came or went) reach the client only while it pumps the
// module object itself.
void ProtocolModule::deliverEvents(bool moduleLevel) {
    // `due` limits the loop to the events present at the start. Each round takes the first
    // eligible event, so order is kept, and skipped module-level events stay queued.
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

int32_t ProtocolModule::pump(tagNkMAIDObject* object) {
    if (!find(object))
        return MAIDResultBadObject;
    const bool moduleLevel = object == m_moduleObject;
    // When poll() returns false, completions, the transfer and events all wait for a later pump.
    if (!poll(moduleLevel))
        return MAIDResultOK;
    // Completions are paid before the transfer step or any events.
    deliverCompletions();
    if (m_transfer) {
        // Nothing else happens until the transfer is over.
        stepTransfer();
        return MAIDResultOK;
    }
    deliverEvents(moduleLevel);
    return MAIDResultOK;
}

// ---- The transfer ----------------------------------------------------------------------

int32_t ProtocolModule::beginTransfer(tagNkMAIDObject* object, const ObjectState& state,
                                      MAIDCompletionProc proc, MAIDRef ref) {
    // Only one transfer runs at a time. A data object without a data proc, or whose item is no
    // longer among the pictures, cannot start one.
    if (m_transfer)
        return MAIDResultBusy;
    if (!state.dataProc.proc)
        return MAIDResultBadParameter;
    const ObjectState* item = find(state.parent);
    if (!item || !hasPicture(item->id))
        return MAIDResultBadObject;
    // The completion stays owed until completeTransfer() runs or the data object is forgotten.
    m_transfer = Transfer{object, item->id, proc, ref};
    return MAIDResultPending;
}

PendingCompletion ProtocolModule::transferCompletion(const Transfer& transfer, int32_t result) {
    return {transfer.dataObject,
            MAIDCommandStartCapability,
            CNkCapImageAcquire,
            MAIDDataTypeNull,
            0,
            transfer.proc,
            transfer.reference,
            result};
}

void ProtocolModule::completeTransfer(int32_t result) {
    if (!m_transfer)
        return;
    // The transfer is cleared before its completion is paid, so a proc that starts a new acquire
    // or closes the object does not find this one.
    const Transfer t = *m_transfer;
    m_transfer.reset();
    pay(transferCompletion(t, result), result);
}

} // namespace maidmodule
