/*
 * Implements the fixture that drives the simulated camera modules through the client layer. SetUp
 * routes module and source events into the shared s_events list and resets the loader's globals,
 * loadModules and openModule bring up a module tree, and TearDown closes that tree before
 * unloading the bundles. Tests then chain attachCamera, capture and acquire, each waiting through
 * pumpUntil, which calls maidAsync until a condition over s_events or a Transfer holds. Transfer
 * data reaches receiveBlock and countCompletion, which get the Transfer itself as their reference.
 * ScopedEnv and writeTemporaryFile serve tests that need an environment setting or a file on disk.
 */
#include "SimCameraFixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

// Shared by every test in the process; it is static because the event callbacks are free functions
// with no fixture pointer. SetUp clears it, so each test sees only its own events.
std::vector<RecordedEvent> SimCameraTest::s_events;

namespace {

// Installed as both the module and the source event callback. The reference is the node's
// MAIDProcContext, so each event is stored with the tree node it came from, or with null when no
// context was given.
void recordEvent(MAIDRef reference, uint32_t event, MAIDData data) noexcept {
    auto* context = static_cast<MAIDProcContext*>(reference);
    SimCameraTest::s_events.push_back({context ? context->node : nullptr, event, data});
}

// Looks up name in the loaded library. A missing symbol adds a nonfatal failure naming it and
// still returns, giving the caller a null function pointer.
template <typename F> F symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<F>(address);
}

// Completion for an image acquire: counts the calls and keeps the last result, and acquire waits
// until the count is above zero.
void countCompletion(tagNkMAIDObject*, uint32_t, uint32_t, uint32_t, MAIDData, MAIDRef ref,
                     int32_t result) noexcept {
    auto* transfer = static_cast<Transfer*>(ref);
    ++transfer->completions;
    transfer->result = result;
}

// Data callback for a transfer. Blocks that are not file data are acknowledged and dropped. File
// blocks are appended to transfer.partial along with their start and length. Once the collected
// bytes equal the announced total, the file moves to transfer.files and a new partial begins, so a
// RAW+JPEG picture yields two files in arrival order. Example: a total of 2500 sent as 1000, 1000
// and 500 completes on the third block. A transfer that stops short leaves its bytes in partial.
int32_t receiveBlock(MAIDRef ref, const tagNkMAIDDataInfo* info, const void* bytes) noexcept {
    auto* transfer = static_cast<Transfer*>(ref);
    if (!(info->type & MAIDDataInfoTypeFile))
        return MAIDResultOK;
    const auto* file = reinterpret_cast<const tagNkMAIDFileInfo*>(info);
    ReceivedFile& current = transfer->partial;
    current.kind = file->fileDataType;
    current.announcedTotal = file->totalLength;
    current.blockStarts.push_back(file->start);
    current.blockLengths.push_back(file->length);
    const auto* begin = static_cast<const uint8_t*>(bytes);
    current.bytes.insert(current.bytes.end(), begin, begin + file->length);
    if (current.bytes.size() == file->totalLength) {
        transfer->files.push_back(std::move(current));
        // Reset after the move so the kind, the total and the block lists do not carry into the
        // next file.
        current = ReceivedFile();
    }
    return MAIDResultOK;
}

// Completion for a shutter release; ref is the caller's counter, which capture waits on.
void startCompletion(tagNkMAIDObject*, uint32_t, uint32_t, uint32_t, MAIDData, MAIDRef ref,
                     int32_t) noexcept {
    ++*static_cast<int32_t*>(ref);
}

} // namespace

// Each function pointer's type comes from its field, so a field's declared signature must match
// what the library exports under that name.
SimControl SimControl::resolve(void* library) {
    SimControl c{};
    c.reset = symbol<decltype(c.reset)>(library, "SimCamera_Reset");
    c.attach = symbol<decltype(c.attach)>(library, "SimCamera_Attach");
    c.detach = symbol<decltype(c.detach)>(library, "SimCamera_Detach");
    c.isAttached = symbol<decltype(c.isAttached)>(library, "SimCamera_IsAttached");
    c.setCameraType = symbol<decltype(c.setCameraType)>(library, "SimCamera_SetCameraType");
    c.setImageSize = symbol<decltype(c.setImageSize)>(library, "SimCamera_SetImageSize");
    c.setChunkSize = symbol<decltype(c.setChunkSize)>(library, "SimCamera_SetChunkSize");
    c.setDeferredCompletions =
        symbol<decltype(c.setDeferredCompletions)>(library, "SimCamera_SetDeferredCompletions");
    c.injectResult = symbol<decltype(c.injectResult)>(library, "SimCamera_InjectResult");
    c.injectCapabilityChurn =
        symbol<decltype(c.injectCapabilityChurn)>(library, "SimCamera_InjectCapabilityChurn");
    c.injectShortTransfer =
        symbol<decltype(c.injectShortTransfer)>(library, "SimCamera_InjectShortTransfer");
    c.injectDetachDuringTransfer = symbol<decltype(c.injectDetachDuringTransfer)>(
        library, "SimCamera_InjectDetachDuringTransfer");
    c.changeValue = symbol<decltype(c.changeValue)>(library, "SimCamera_ChangeValue");
    c.openObjectCount = symbol<decltype(c.openObjectCount)>(library, "SimCamera_OpenObjectCount");
    c.pictureCount = symbol<decltype(c.pictureCount)>(library, "SimCamera_PictureCount");
    return c;
}

// Points both event callbacks at recordEvent and sets controlInstance to this fixture before any
// module loads, with no module current or active. GLIMMERBOX_SIM_CAMERA is unset, so a camera
// attaches only when a test asks for one.
void SimCameraTest::SetUp() {
    s_events.clear();
    setenv("GLIMMERBOX_BUNDLES_DIR", GLIMMERBOX_TEST_BUNDLES_DIR, 1);
    unsetenv("GLIMMERBOX_SIM_CAMERA");
    maidModuleEventProc = recordEvent;
    maidSourceEventProc = recordEvent;
    controlInstance = this;
    currentModuleIndex = -1;
    activeModuleIndex = -1;
}

// Order matters: the tree is closed while currentModuleIndex still selects the module that opened
// it. Only after that are the bundles unloaded and the entry points cleared.
void SimCameraTest::TearDown() {
    if (m_root) {
        currentModuleIndex = m_rootIndex;
        maidCloseObjectTree(m_root);
        std::free(m_root);
        m_root = nullptr;
    }
    currentModuleIndex = -1;
    activeModuleIndex = -1;
    unloadBundles(m_bundles);
    for (auto& entry : moduleEntryPoints)
        entry = nullptr;
    moduleCount = 0;
    maidModuleEventProc = nullptr;
    maidSourceEventProc = nullptr;
    controlInstance = nullptr;
    unsetenv("GLIMMERBOX_BUNDLES_DIR");
}

// Selects the simulated module set and sets up the module count before loading; a failed load
// aborts the test.
void SimCameraTest::loadModules() {
    selectModuleSet(ModuleSet::Simulated);
    initializeModuleCount(false);
    ASSERT_TRUE(loadBundles(m_bundles));
}

// Loads the modules on first use, so a test can ask for a module's control without calling
// loadModules first.
SimControl SimCameraTest::control(int index) {
    if (!m_bundles[static_cast<size_t>(index)])
        loadModules();
    return SimControl::resolve(m_bundles[static_cast<size_t>(index)].get());
}

// Builds a zeroed root node and object with calloc and links the object back to its node through
// clientReference. The index is made current before opening, so the open, the listing and the
// callbacks all reach that module. The node is kept in m_root and m_rootIndex so TearDown can
// close and free it.
tagRefObj* SimCameraTest::openModule(int index) {
    if (!m_bundles[static_cast<size_t>(index)])
        loadModules();
    auto* root = static_cast<tagRefObj*>(std::calloc(1, sizeof(tagRefObj)));
    root->id = MAID_MODULE_NODE_ID;
    root->object = static_cast<tagNkMAIDObject*>(std::calloc(1, sizeof(tagNkMAIDObject)));
    root->object->clientReference = root;
    currentModuleIndex = index;
    EXPECT_TRUE(maidOpenObject(nullptr, root->object, 0));
    EXPECT_TRUE(
        maidEnumerateCapabilities(root->object, &root->capabilityCount, &root->capabilities));
    maidInstallCallbacks(root);
    m_root = root;
    m_rootIndex = index;
    return root;
}

// Reuses the open root when there is one. The attach goes through the module's control API, and
// the source is opened only after a ChildAdded event for MAID_SOURCE_ID is recorded; returns null
// if none comes within the pump timeout.
tagRefObj* SimCameraTest::attachCamera(int index, const std::string& model) {
    tagRefObj* root = m_root ? m_root : openModule(index);
    control(index).attach(model.c_str(), 0.0);
    const bool came = pumpUntil(root->object, [] {
        for (const RecordedEvent& e : s_events)
            if (e.event == MAIDEventChildAdded && e.data == MAID_SOURCE_ID)
                return true;
        return false;
    });
    EXPECT_TRUE(came);
    if (!came)
        return nullptr;
    EXPECT_TRUE(maidOpenChild(root, MAID_SOURCE_ID));
    return maidChildWithID(root, MAID_SOURCE_ID);
}

// Checks done first, so a condition that already holds returns without pumping. Otherwise it calls
// maidAsync about once per millisecond so the module can deliver queued events and completions,
// and it gives up once the deadline has passed.
bool SimCameraTest::pumpUntil(tagNkMAIDObject* object, const std::function<bool()>& done,
                              int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        maidAsync(object);
        usleep(1000);
    }
    return true;
}

// Counts ChildAdded events before the release so that an older picture is not taken for the new
// one. Waits for both the start completion and a new ChildAdded event, then returns the id carried
// by the latest one; returns 0 if the start is refused or the wait times out.
uint32_t SimCameraTest::capture(tagRefObj* source, uint32_t capability) {
    const size_t before = eventsOf(MAIDEventChildAdded).size();
    int32_t counter = 0;
    if (!maidStartCapability(source->object, capability, startCompletion, &counter))
        return 0;
    if (!pumpUntil(source->object,
                   [&] { return counter > 0 && eventsOf(MAIDEventChildAdded).size() > before; }))
        return 0;
    return static_cast<uint32_t>(eventsOf(MAIDEventChildAdded).back().data);
}

// Opens the item unless it is already open, lists its children to reach the data object, and
// installs receiveBlock with this Transfer as its reference before starting the acquire. Whether
// or not the acquire starts or finishes, the data callback is cleared and the data object and the
// item are closed.
Transfer SimCameraTest::acquire(tagRefObj* source, uint32_t itemId) {
    Transfer transfer;
    if (!maidChildWithID(source, itemId) && !maidOpenChild(source, itemId))
        return transfer;
    tagRefObj* item = maidChildWithID(source, itemId);
    EXPECT_TRUE(maidEnumerateChildren(item->object)); // the item reports its data object
    tagRefObj* data = maidChildWithID(item, MAID_DATA_OBJECT_ID);
    EXPECT_NE(data, nullptr);
    if (data) {
        // proc and transfer both live in this frame; the callback record must stay valid until the
        // data callback is cleared below.
        MAIDCallbackRecord proc{reinterpret_cast<MAIDProc>(&receiveBlock), &transfer};
        EXPECT_TRUE(maidSetCapability(data->object, CNkCapImageDataProc,
                                      MAIDDataTypeCallbackPointer,
                                      reinterpret_cast<MAIDData>(&proc)));
        transfer.started =
            maidStartCapability(data->object, CNkCapImageAcquire, countCompletion, &transfer);
        if (transfer.started) {
            EXPECT_TRUE(pumpUntil(data->object, [&] { return transfer.completions > 0; }));
        }
        maidSetCapability(data->object, CNkCapImageDataProc, MAIDDataTypeNull, 0);
        maidCloseChild(item, MAID_DATA_OBJECT_ID);
    }
    maidCloseChild(source, itemId);
    return transfer;
}

// Returns copies in recording order, so callers use front for the first event of a kind and back
// for the latest.
std::vector<RecordedEvent> SimCameraTest::eventsOf(uint32_t event) const {
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& e : s_events)
        if (e.event == event)
            found.push_back(e);
    return found;
}

// Remembers whether the variable existed and what it held, so the destructor can either restore it
// or remove it.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (old)
        m_old = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// mkstemps swaps the six X characters for a unique name, keeps the last suffix.size() characters,
// and creates the file. The template is copied into a writable buffer because mkstemps edits it in
// place. Returns an empty path if the file cannot be created.
std::string writeTemporaryFile(const std::vector<uint8_t>& bytes, const std::string& suffix) {
    std::string path = ::testing::TempDir() + "simcameraXXXXXX" + suffix;
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        return {};
    ::close(fd);
    path = buffer.data();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}
