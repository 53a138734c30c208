// The client layer against the simulated module, through the real loader and dispatch.
#include "SimCameraFixture.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// One entry-point call as recordingEntry saw it: the command, its param, and the type and id of
// the object it addressed. Both object fields are 0 when the call had no object.
struct Call {
    uint32_t command;
    uint32_t param;
    uint32_t objectType;
    uint32_t objectId;
};

// These are globals because an entry point is a plain function pointer with no context slot.
// g_calls holds the calls seen since the last recordCalls, and g_realEntry is the entry
// recordingEntry forwards to.
std::vector<Call> g_calls;
MAIDEntryPointProc g_realEntry = nullptr;

int32_t recordingEntry(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
                       MAIDData data, MAIDCompletionProc completion, MAIDRef completionRef) {
    // Pump calls are left out because the wrappers issue many of them while waiting, and counting
    // them would drown the commands the tests count. Every call, pump or not, still goes on to the
    // real module unchanged.
    if (command != MAIDCommandAsync)
        g_calls.push_back(
            {command, param, object ? object->objectType : 0u, object ? object->id : 0u});
    return g_realEntry(object, command, param, dataType, data, completion, completionRef);
}

class MaidClientTest : public SimCameraTest {
protected:
    // Swaps the module's slot in moduleEntryPoints for recordingEntry, keeping the real entry in
    // g_realEntry, so calls made earlier in the test are not recorded. A second call for the same
    // slot must follow a restore from g_realEntry. Otherwise g_realEntry would hold recordingEntry
    // itself, and every call would loop back into it.
    void recordCalls(int index) {
        g_calls.clear();
        g_realEntry = moduleEntryPoints[index];
        moduleEntryPoints[index] = recordingEntry;
    }
    // Keeps the recorded order of the matching calls, which the close-order tests index into.
    std::vector<Call> callsOf(uint32_t command) const {
        std::vector<Call> found;
        for (const Call& c : g_calls)
            if (c.command == command)
                found.push_back(c);
        return found;
    }
};

constexpr int kD3Module = 0; // "Type0001 Module", a live-view camera

// Each lookup helper gives the same answer for a null node and for a zero-initialised node with no
// children and no capabilities: false or null.
TEST_F(MaidClientTest, NullAndEmptyNodesAnswerNo) {
    EXPECT_FALSE(maidCapabilitySupports(nullptr, CNkCapEventProc, MAIDOperationSet));
    EXPECT_EQ(maidFindCapabilityInfo(nullptr, CNkCapEventProc), nullptr);
    EXPECT_EQ(maidChildWithID(nullptr, 1), nullptr);
    tagRefObj empty{};
    EXPECT_EQ(maidChildWithID(&empty, 1), nullptr);
    EXPECT_FALSE(maidCapabilitySupports(&empty, CNkCapEventProc, MAIDOperationGet));
    tagNkMAIDArray array{};
    EXPECT_FALSE(maidReadArrayCapability(nullptr, CNkCapGetLiveViewImage, &array));
    EXPECT_FALSE(maidCloseChild(nullptr, 1));
    EXPECT_FALSE(maidOpenChild(nullptr, 1));
}

// With currentModuleIndex at -1 no module is addressed, so each wrapper fails before any dispatch.
// The listing also leaves caps null, though count went in as 7.
TEST_F(MaidClientTest, WrappersWithoutAnAddressedModuleFailWithoutCallingOne) {
    loadModules();
    tagNkMAIDObject object{};
    uint32_t value = 0;
    currentModuleIndex = -1;
    EXPECT_FALSE(maidGetCapability(&object, CNkCapModuleAsyncRate, MAIDDataTypeUnsignedPointer,
                                   reinterpret_cast<MAIDData>(&value)));
    EXPECT_FALSE(maidAsync(&object));
    uint32_t count = 7;
    tagNkMAIDCapInfo* caps = nullptr;
    EXPECT_FALSE(maidEnumerateCapabilities(&object, &count, &caps));
    EXPECT_EQ(caps, nullptr);
}

TEST_F(MaidClientTest, ModuleOpensWithItsCapabilitiesAndCallbacks) {
    tagRefObj* root = openModule(kD3Module);
    EXPECT_EQ(root->object->objectType, uint32_t(MAIDObjectTypeModule));
    // The capability list read at open marks the async rate as get-only, and the simulated module
    // reports 250 for it.
    EXPECT_TRUE(maidCapabilitySupports(root, CNkCapModuleAsyncRate, MAIDOperationGet));
    EXPECT_FALSE(maidCapabilitySupports(root, CNkCapModuleAsyncRate, MAIDOperationSet));
    uint32_t rate = 0;
    EXPECT_TRUE(maidGetCapability(root->object, CNkCapModuleAsyncRate, MAIDDataTypeUnsignedPointer,
                                  reinterpret_cast<MAIDData>(&rate)));
    EXPECT_EQ(rate, 250u);
    // The event proc installed on the module carries this node in its context.
    MAIDCallbackRecord installed{};
    // Reading CNkCapEventProc back returns the record the client installed. Its reference is a
    // MAIDProcContext that ties the event to both the root node and the fixture that opened it.
    ASSERT_TRUE(maidGetCapability(root->object, CNkCapEventProc, MAIDDataTypeCallbackPointer,
                                  reinterpret_cast<MAIDData>(&installed)));
    ASSERT_NE(installed.reference, nullptr);
    EXPECT_EQ(static_cast<MAIDProcContext*>(installed.reference)->node, root);
    EXPECT_EQ(static_cast<MAIDProcContext*>(installed.reference)->control, this);
}

TEST_F(MaidClientTest, GetSucceedsOnlyOnAnImmediateZero) {
    tagRefObj* root = openModule(kD3Module);
    SimControl sim = control(kD3Module);
    struct Case {
        int32_t injected; // 0: none
        bool success;
    };
    // A pending result (1) fails just as an error does, because maidGetCapability counts only an
    // immediate 0 as success. The last case injects nothing and lets the module answer normally.
    for (const Case c :
         {Case{MAIDResultPending, false}, Case{MAIDResultUnexpected, false}, Case{0, true}}) {
        SCOPED_TRACE(c.injected);
        if (c.injected != 0)
            sim.injectResult(MAIDCommandGetCapability, CNkCapModuleAsyncRate, c.injected, 1);
        uint32_t rate = 0;
        EXPECT_EQ(maidGetCapability(root->object, CNkCapModuleAsyncRate,
                                    MAIDDataTypeUnsignedPointer, reinterpret_cast<MAIDData>(&rate)),
                  c.success);
    }
}

// Completion proc for maidStartCapability: it counts one completion in the int that ref points to.
void countStart(tagNkMAIDObject*, uint32_t, uint32_t, uint32_t, MAIDData, MAIDRef ref,
                int32_t) noexcept {
    ++*static_cast<int*>(ref);
}

// Each wrapper has its own rule for an immediate result. A start accepts pending and the three
// start notices, and refuses retry, out of focus and an unlisted 167. The pump and the listing
// accept pending. A set accepts only 0, so pending and a start notice fail there. The closing
// set() with nothing injected shows that the camera itself accepts aperture 2.
TEST_F(MaidClientTest, EachWrapperJudgesTheImmediateResultByItsOwnRule) {
    tagRefObj* source = attachCamera(kD3Module, "D3");
    ASSERT_NE(source, nullptr);
    SimControl sim = control(kD3Module);
    int starts = 0;
    const auto start = [&] {
        return maidStartCapability(source->object, CNkCapAFCapture, countStart, &starts);
    };
    const auto pump = [&] { return maidAsync(source->object); };
    // The listing buffer is released with std::free, because only the wrapper's verdict matters
    // here.
    const auto list = [&] {
        uint32_t count = 0;
        tagNkMAIDCapInfo* caps = nullptr;
        const bool ok = maidEnumerateCapabilities(source->object, &count, &caps);
        std::free(caps);
        return ok;
    };
    const auto set = [&] {
        return maidSetCapability(source->object, CNkCapAperture, MAIDDataTypeUnsigned, 2);
    };
    struct Case {
        const char* what;
        uint32_t command;
        int32_t result;
        std::function<bool()> call;
        bool success;
    };
    const Case cases[] = {
        {"start 1", MAIDCommandStartCapability, MAIDResultPending, start, true},
        {"start 164", MAIDCommandStartCapability, MAIDResultStartNotice1, start, true},
        {"start 165", MAIDCommandStartCapability, MAIDResultStartNotice2, start, true},
        {"start 166", MAIDCommandStartCapability, MAIDResultStartNotice3, start, true},
        {"start 152", MAIDCommandStartCapability, MAIDResultRetry, start, false},
        {"start 137", MAIDCommandStartCapability, MAIDResultOutOfFocus, start, false},
        {"start 167", MAIDCommandStartCapability, 167, start, false},
        {"pump 1", MAIDCommandAsync, MAIDResultPending, pump, true},
        {"pump -126", MAIDCommandAsync, MAIDResultUnexpected, pump, false},
        {"listing 1", MAIDCommandGetCapabilityInfo, MAIDResultPending, list, true},
        {"listing -126", MAIDCommandGetCapabilityInfo, MAIDResultUnexpected, list, false},
        {"set 1", MAIDCommandSetCapability, MAIDResultPending, set, false},
        {"set 164", MAIDCommandSetCapability, MAIDResultStartNotice1, set, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SIM_ANY_PARAM makes the injection match whatever capability or id the call carries.
        sim.injectResult(c.command, SIM_ANY_PARAM, c.result, 1);
        EXPECT_EQ(c.call(), c.success);
    }
    EXPECT_TRUE(set());
}

// With completions deferred, a result arrives only when the module is pumped. Each wrapper must
// therefore pump until its own completion has run before it reads the value, which is why the name
// comes back as "D3" and the shutter set succeeds.
TEST_F(MaidClientTest, WrappersWaitForCompletionsThatComeFromThePump) {
    tagRefObj* root = openModule(kD3Module);
    control(kD3Module).setDeferredCompletions(1);
    tagRefObj* source = attachCamera(kD3Module, "D3");
    ASSERT_NE(source, nullptr);
    EXPECT_GT(source->capabilityCount, 20u);
    char name[MAID_STRING_SIZE] = {};
    EXPECT_TRUE(maidGetCapability(source->object, CNkCapSourceName, MAIDDataTypeStringPointer,
                                  reinterpret_cast<MAIDData>(name)));
    EXPECT_STREQ(name, "D3");
    EXPECT_TRUE(maidSetCapability(source->object, CNkCapShutterSpeed, MAIDDataTypeUnsigned, 3));
    EXPECT_EQ(root->childCount, 1u);
}

TEST_F(MaidClientTest, ACompletionAfterAFailedPumpDoesNotTouchTheFinishedCall) {
    tagRefObj* root = openModule(kD3Module);
    SimControl sim = control(kD3Module);
    sim.setDeferredCompletions(1);
    // The failure is injected on the pump, so the deferred completion of the following get is
    // still owed when that get returns.
    sim.injectResult(MAIDCommandAsync, SIM_ANY_PARAM, MAIDResultUnexpected, 1);
    uint32_t rate = 0;
    // The entry answered 0, so the call succeeds although its completion is still owed.
    EXPECT_TRUE(maidGetCapability(root->object, CNkCapModuleAsyncRate, MAIDDataTypeUnsignedPointer,
                                  reinterpret_cast<MAIDData>(&rate)));
    // The late completion frees its record (the sanitizers watch) and reaches no counter.
    EXPECT_TRUE(maidAsync(root->object));
    // A second get succeeds with the true rate, so the late completion left nothing behind that
    // could upset a later call.
    EXPECT_TRUE(maidGetCapability(root->object, CNkCapModuleAsyncRate, MAIDDataTypeUnsignedPointer,
                                  reinterpret_cast<MAIDData>(&rate)));
    EXPECT_EQ(rate, 250u);
}

// The churn adds one capability between the count and the info call. The info call then answers
// -124, and the client counts again and refetches instead of returning a short or stale list.
TEST_F(MaidClientTest, CountChangingDuringListingGivesAFreshCompleteList) {
    tagRefObj* source = attachCamera(kD3Module, "D3");
    ASSERT_NE(source, nullptr);
    const uint32_t before = source->capabilityCount;
    control(kD3Module).injectCapabilityChurn(1);
    recordCalls(kD3Module);
    uint32_t count = 0;
    tagNkMAIDCapInfo* caps = nullptr;
    EXPECT_TRUE(maidEnumerateCapabilities(source->object, &count, &caps));
    // Count, info (-124), count again, info.
    EXPECT_EQ(callsOf(MAIDCommandGetCapabilityCount).size(), 2u);
    EXPECT_EQ(callsOf(MAIDCommandGetCapabilityInfo).size(), 2u);
    // The fresh list has the added capability, and every entry in it is filled, since no id is 0.
    EXPECT_EQ(count, before + 1);
    ASSERT_NE(caps, nullptr);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_NE(caps[i].id, 0u) << i;
    std::free(caps);
}

TEST_F(MaidClientTest, ListingThatNeverSettlesGivesUp) {
    tagRefObj* root = openModule(kD3Module);
    // The info call keeps answering MAIDResultBufferSize for up to 100000 calls, so a client that
    // retried without limit would never return. On giving up it reports failure and hands back no
    // buffer and a count of 0.
    control(kD3Module).injectResult(MAIDCommandGetCapabilityInfo, SIM_ANY_PARAM,
                                    MAIDResultBufferSize, 100000);
    uint32_t count = 0;
    tagNkMAIDCapInfo* caps = nullptr;
    EXPECT_FALSE(maidEnumerateCapabilities(root->object, &count, &caps));
    EXPECT_EQ(caps, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(MaidClientTest, FailedOpenLeavesTheParentAsItWas) {
    tagRefObj* source = attachCamera(kD3Module, "D3");
    ASSERT_NE(source, nullptr);
    const uint32_t item = capture(source);
    ASSERT_NE(item, 0u);
    ASSERT_TRUE(maidOpenChild(source, item));
    SimControl sim = control(kD3Module);

    struct Case {
        const char* what;
        uint32_t id;
        bool inject;
    };
    // 0x4242 is an id the source does not have. In the second case a real second capture supplies
    // the id, and the module refuses to open it.
    for (const Case c : {Case{"unknown child", 0x4242, false}, Case{"module refuses", 0, true}}) {
        SCOPED_TRACE(c.what);
        uint32_t id = c.id;
        if (c.inject) {
            id = capture(source);
            ASSERT_NE(id, 0u);
            sim.injectResult(MAIDCommandOpenObject, id, MAIDResultUnexpected, 1);
        }
        testing::internal::CaptureStdout();
        EXPECT_FALSE(maidOpenChild(source, id));
        // A failed open prints this line to stdout and leaves the source's list of children
        // untouched.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed in Opening an object.\n");
        ASSERT_EQ(source->childCount, 1u);
        EXPECT_EQ(source->children[0]->id, item);
        EXPECT_EQ(maidChildWithID(source, id), nullptr);
    }
    // The module, the source and the first item are open; the refused item never was.
    EXPECT_EQ(sim.openObjectCount(), 3u); // module, source, one item
}

TEST_F(MaidClientTest, ClosingASourceClosesDataObjectsBeforeItemsBeforeTheSource) {
    tagRefObj* root = openModule(kD3Module);
    tagRefObj* source = attachCamera(kD3Module, "D3");
    ASSERT_NE(source, nullptr);
    const uint32_t first = capture(source);
    const uint32_t second = capture(source);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(maidOpenChild(source, first));
    ASSERT_TRUE(maidOpenChild(source, second));
    // The data object is opened under the first item only, so it must close before that item.
    ASSERT_TRUE(maidOpenChild(maidChildWithID(source, first), MAID_DATA_OBJECT_ID));
    EXPECT_EQ(control(kD3Module).openObjectCount(), 5u);

    recordCalls(kD3Module);
    // Closing the source closes its subtree deepest first: the data object, then the items in the
    // order they were opened, then the source. Once the root is left with no children, its
    // children array is released to null.
    EXPECT_TRUE(maidCloseChild(root, MAID_SOURCE_ID));
    const std::vector<Call> closes = callsOf(MAIDCommandCloseObject);
    ASSERT_EQ(closes.size(), 4u);
    EXPECT_EQ(closes[0].objectType, uint32_t(MAIDObjectTypeDataObject));
    EXPECT_EQ(closes[1].objectType, uint32_t(MAIDObjectTypeItem));
    EXPECT_EQ(closes[1].objectId, first);
    EXPECT_EQ(closes[2].objectId, second);
    EXPECT_EQ(closes[3].objectType, uint32_t(MAIDObjectTypeSource));
    EXPECT_EQ(root->childCount, 0u);
    EXPECT_EQ(root->children, nullptr);
    EXPECT_EQ(control(kD3Module).openObjectCount(), 1u);
}

TEST_F(MaidClientTest, FailedCloseLeavesTheChildOpenAndLinked) {
    tagRefObj* source = attachCamera(kD3Module, "D3");
    ASSERT_NE(source, nullptr);
    const uint32_t item = capture(source);
    ASSERT_TRUE(maidOpenChild(source, item));
    // A busy answer to the close leaves the item linked under its source, so the fixture's
    // teardown can still close it.
    control(kD3Module).injectResult(MAIDCommandCloseObject, SIM_ANY_PARAM, MAIDResultBusy, 1);
    EXPECT_FALSE(maidCloseChild(source, item));
    EXPECT_NE(maidChildWithID(source, item), nullptr);
    EXPECT_EQ(source->childCount, 1u);
    // Closed for real by the fixture's tree close.
}

TEST_F(MaidClientTest, ClosingTheWholeTreeEmptiesTheModuleNode) {
    struct Case {
        const char* what;
        bool failOne;
    };
    // With one close failing, the rest is still closed and every node freed (the leak
    // checker watches), and the result tells of the failure.
    for (const Case c : {Case{"all close", false}, Case{"one close fails", true}}) {
        SCOPED_TRACE(c.what);
        SimControl sim = control(kD3Module);
        sim.reset();
        tagRefObj* root = openModule(kD3Module);
        tagRefObj* source = attachCamera(kD3Module, "D3");
        ASSERT_NE(source, nullptr);
        const uint32_t item = capture(source);
        ASSERT_TRUE(maidOpenChild(source, item));
        // Enumerating the item's children opens its data object, which the next line checks.
        ASSERT_TRUE(maidEnumerateChildren(maidChildWithID(source, item)->object));
        ASSERT_NE(maidChildWithID(maidChildWithID(source, item), MAID_DATA_OBJECT_ID), nullptr);
        if (c.failOne)
            sim.injectResult(MAIDCommandCloseObject, SIM_ANY_PARAM, MAIDResultBusy, 1);

        recordCalls(kD3Module);
        EXPECT_EQ(maidCloseObjectTree(root), !c.failOne);
        const std::vector<Call> closes = callsOf(MAIDCommandCloseObject);
        ASSERT_EQ(closes.size(), 4u);
        EXPECT_EQ(closes[0].objectType, uint32_t(MAIDObjectTypeDataObject));
        EXPECT_EQ(closes[1].objectType, uint32_t(MAIDObjectTypeItem));
        EXPECT_EQ(closes[2].objectType, uint32_t(MAIDObjectTypeSource));
        EXPECT_EQ(closes[3].objectType, uint32_t(MAIDObjectTypeModule));
        EXPECT_EQ(root->object, nullptr);
        EXPECT_EQ(root->childCount, 0u);
        EXPECT_EQ(root->children, nullptr);
        EXPECT_EQ(root->capabilities, nullptr);
        EXPECT_EQ(sim.openObjectCount(), 0u);
        // Putting the real entry back is what lets the next round's recordCalls capture the real
        // entry again rather than recordingEntry.
        moduleEntryPoints[kD3Module] = g_realEntry;
        std::free(m_root);
        m_root = nullptr;
        s_events.clear();
    }
}

TEST_F(MaidClientTest, ArrayCapabilityReadsOnlyReadableArrays) {
    tagRefObj* source = attachCamera(kD3Module, "D3");
    ASSERT_NE(source, nullptr);
    struct Case {
        const char* what;
        uint32_t capability;
        bool liveViewOn;
        bool success;
    };
    // A non-array capability fails outright. With live view off, the camera refuses the frame
    // read. With it on, the data comes back allocated and the caller frees it. On either failure
    // array.data stays null.
    const Case cases[] = {{"not an array", CNkCapShutterSpeed, true, false},
                          {"camera refuses", CNkCapGetLiveViewImage, false, false},
                          {"frame", CNkCapGetLiveViewImage, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The live-view status is written before each case, so each case starts from the state it
        // names.
        ASSERT_TRUE(maidSetCapability(source->object, CNkCapLiveViewStatus, MAIDDataTypeUnsigned,
                                      c.liveViewOn ? 1 : 0));
        tagNkMAIDArray array{};
        EXPECT_EQ(maidReadArrayCapability(source, c.capability, &array), c.success);
        if (c.success) {
            ASSERT_NE(array.data, nullptr);
            EXPECT_GT(array.elementCount, 64u);
            std::free(array.data);
        } else {
            EXPECT_EQ(array.data, nullptr);
        }
    }
}

// The item's installed event proc is called directly here. A child-added event opens the data
// object, whose listed capabilities include a start-capable image acquire. A capability-changed
// event relists the item's capabilities. A child-removed event closes the data object and unlinks
// it.
TEST_F(MaidClientTest, ItemEventsOpenAndCloseTheDataObjectAndRelist) {
    tagRefObj* source = attachCamera(kD3Module, "D3");
    ASSERT_NE(source, nullptr);
    const uint32_t id = capture(source);
    ASSERT_TRUE(maidOpenChild(source, id));
    tagRefObj* item = maidChildWithID(source, id);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(maidCapabilitySupports(item, CNkCapItemDataTypes, MAIDOperationGet));

    MAIDCallbackRecord installed{};
    ASSERT_TRUE(maidGetCapability(item->object, CNkCapEventProc, MAIDDataTypeCallbackPointer,
                                  reinterpret_cast<MAIDData>(&installed)));
    auto proc = reinterpret_cast<MAIDEventProc>(installed.proc);
    EXPECT_EQ(proc, &itemEventProc);

    proc(installed.reference, MAIDEventChildAdded, MAID_DATA_OBJECT_ID);
    ASSERT_NE(maidChildWithID(item, MAID_DATA_OBJECT_ID), nullptr);
    EXPECT_TRUE(maidCapabilitySupports(maidChildWithID(item, MAID_DATA_OBJECT_ID),
                                       CNkCapImageAcquire, MAIDOperationStart));

    control(kD3Module).injectCapabilityChurn(1); // the relisting sees one more capability
    const uint32_t before = item->capabilityCount;
    proc(installed.reference, MAIDEventCapabilityChanged, CNkCapItemDataTypes);
    EXPECT_EQ(item->capabilityCount, before + 1);

    proc(installed.reference, MAIDEventChildRemoved, MAID_DATA_OBJECT_ID);
    EXPECT_EQ(maidChildWithID(item, MAID_DATA_OBJECT_ID), nullptr);
    EXPECT_EQ(item->childCount, 0u);
}

} // namespace
