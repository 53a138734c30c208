// Camera client layer over the simulated module: listing and reading every capability of
// an attached camera, and a 50 MB RAW transfer in 1 MB blocks. Prints the median of several
// trials. Run by hand: CameraBench [trials].
#include "MaidClient.h"
#include "ModuleLoader.h"
#include "SimCameraControl.h"

#include "BenchSupport.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using bench::median;

using Clock = std::chrono::steady_clock;

constexpr int kModule = 0; // "Type0001 Module"

std::vector<uint32_t> g_added; // ids reported as added, any level
// Receives the current RAW file's blocks in order.
std::vector<uint8_t> g_buffer;
// Bytes received so far; 0 marks the first block, when the buffer reserves the file's total
// length.
size_t g_received = 0;
// Values read are added here; volatile keeps the reads from being optimised away.
volatile uint64_t g_sink = 0;

// Installed as both module and source event procedure; only child-added events are kept, which is
// how the camera and each captured item are found.
void recordAdded(MAIDRef, uint32_t event, MAIDData data) noexcept {
    if (event == MAIDEventChildAdded)
        g_added.push_back(static_cast<uint32_t>(data));
}

// Data procedure for an acquisition: info is read as file info and length bytes of each block are
// appended.
int32_t receiveBlock(MAIDRef, const tagNkMAIDDataInfo* info, const void* bytes) noexcept {
    const auto* file = reinterpret_cast<const tagNkMAIDFileInfo*>(info);
    if (g_received == 0)
        g_buffer.reserve(file->totalLength);
    g_buffer.insert(g_buffer.end(), static_cast<const uint8_t*>(bytes),
                    static_cast<const uint8_t*>(bytes) + file->length);
    g_received += file->length;
    return MAIDResultOK;
}

// Completion procedure: ref is the address of an int32_t counter, bumped once per call; the result
// is ignored.
void countCompletion(tagNkMAIDObject*, uint32_t, uint32_t, uint32_t, MAIDData, MAIDRef ref,
                     int32_t) noexcept {
    ++*static_cast<int32_t*>(ref);
}

// A missing export ends the program, as the benchmark cannot drive the simulated camera without
// it.
template <typename F> F symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    if (!address) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<F>(address);
}

// Calls maidAsync in a busy loop until the counter turns positive or 60 seconds pass; true means
// it turned.
bool pumpUntil(tagNkMAIDObject* object, int32_t* counter) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (*counter == 0 && Clock::now() < deadline)
        maidAsync(object);
    return *counter > 0;
}

// Reads every readable capability of `node` once, by its type.
void readAll(tagRefObj* node) {
    for (uint32_t i = 0; i < node->capabilityCount; ++i) {
        const tagNkMAIDCapInfo info = node->capabilities[i];
        if (!(info.operations & MAIDOperationGet))
            continue;
        // Big enough for any value the listed types return; zeroed so a narrower value leaves the
        // rest 0.
        union {
            uint32_t u;
            int32_t s;
            double f;
            char text[MAID_STRING_SIZE];
            MAIDEnumValue e;
            MAIDRangeValue r;
            tagNkMAIDArray a;
            MAIDCallbackRecord c;
        } value;
        std::memset(&value, 0, sizeof(value));
        uint32_t type = MAIDDataTypeUnsignedPointer;
        switch (info.type) {
        case MAIDCapTypeInteger:
            type = MAIDDataTypeIntegerPointer;
            break;
        case MAIDCapTypeFloat:
            type = MAIDDataTypeFloatPointer;
            break;
        case MAIDCapTypeString:
            type = MAIDDataTypeStringPointer;
            break;
        case MAIDCapTypeEnum:
            type = MAIDDataTypeEnumPointer;
            break;
        case MAIDCapTypeRange:
            type = MAIDDataTypeRangePointer;
            break;
        case MAIDCapTypeArray:
            continue; // live view is off
        case MAIDCapTypeCallback:
            type = MAIDDataTypeCallbackPointer;
            break;
        default:
            break;
        }
        if (!maidGetCapability(node->object, info.id, type, reinterpret_cast<MAIDData>(&value)))
            continue;
        // For enums that offer it, the element array is fetched too, into a buffer sized
        // elementCount times bytesPerElement from the first get.
        if (info.type == MAIDCapTypeEnum && (info.operations & MAIDOperationGetArray)) {
            std::vector<uint8_t> elements(size_t(value.e.elementCount) * value.e.bytesPerElement);
            value.e.data = elements.data();
            maidGetCapabilityArray(node->object, info.id, type,
                                   reinterpret_cast<MAIDData>(&value.e));
            g_sink = g_sink + elements.size();
        }
        // value.u takes the first four bytes whatever the type, just to consume the read.
        g_sink = g_sink + value.u;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Trials from the first argument, at least 1 (a non-number gives 0, raised to 1); 5 by
    // default.
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // A bundles directory already in the environment wins over the build-time one.
    if (!std::getenv("GLIMMERBOX_BUNDLES_DIR"))
        setenv("GLIMMERBOX_BUNDLES_DIR", GLIMMERBOX_BENCH_BUNDLES_DIR, 1);
    selectModuleSet(ModuleSet::Simulated);
    initializeModuleCount(false);
    ModuleBundles bundles;
    if (!loadBundles(bundles)) {
        std::fprintf(stderr, "cannot load the camera modules\n");
        return 1;
    }
    void* library = bundles[kModule].get();
    auto attach = symbol<void (*)(const char*, double)>(library, "SimCamera_Attach");
    auto setSize = symbol<void (*)(uint32_t, uint32_t)>(library, "SimCamera_SetImageSize");
    auto setChunk = symbol<void (*)(uint32_t)>(library, "SimCamera_SetChunkSize");
    // Both levels report additions through recordAdded, so the camera's arrival is seen whichever
    // level announces it.
    maidModuleEventProc = recordAdded;
    maidSourceEventProc = recordAdded;

    // The root node stands for the module; its object is zero-filled and points back to the node
    // through clientReference.
    tagRefObj root{};
    root.id = MAID_MODULE_NODE_ID;
    root.object = static_cast<tagNkMAIDObject*>(std::calloc(1, sizeof(tagNkMAIDObject)));
    root.object->clientReference = &root;
    currentModuleIndex = kModule;
    maidOpenObject(nullptr, root.object, 0);
    maidEnumerateCapabilities(root.object, &root.capabilityCount, &root.capabilities);
    maidInstallCallbacks(&root);

    setSize(5120, 5120); // a 50 MB RAW file
    // 1 << 20 bytes, so the file arrives in 1 MB blocks.
    setChunk(1 << 20);
    attach("D3", 0.0);
    // Pumps the module for up to 10 seconds until any child-added event arrives.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (g_added.empty() && Clock::now() < deadline)
        maidAsync(root.object);
    // No addition within the deadline, or a source that will not open, ends the run.
    if (g_added.empty() || !maidOpenChild(&root, MAID_SOURCE_ID)) {
        std::fprintf(stderr, "no camera\n");
        return 1;
    }
    tagRefObj* source = maidChildWithID(&root, MAID_SOURCE_ID);

    // Listing and reading every capability.
    std::vector<double> listing;
    // At least 20 rounds whatever the trial count; each frees the previous list and enumerates
    // afresh, so allocation is timed too.
    for (int t = 0; t < std::max(trials, 20); ++t) {
        const auto begin = Clock::now();
        std::free(source->capabilities);
        source->capabilities = nullptr;
        maidEnumerateCapabilities(source->object, &source->capabilityCount, &source->capabilities);
        readAll(source);
        listing.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    std::printf("list and read %u capabilities: median %.1f us\n", source->capabilityCount,
                median(listing));

    // RAW transfers.
    uint32_t raw = 0, compressionCount = 0;
    {
        MAIDEnumValue value{};
        maidGetCapability(source->object, CNkCapCompressionLevel, MAIDDataTypeEnumPointer,
                          reinterpret_cast<MAIDData>(&value));
        std::vector<char> texts(value.elementCount);
        value.data = texts.data();
        maidGetCapabilityArray(source->object, CNkCapCompressionLevel, MAIDDataTypeEnumPointer,
                               reinterpret_cast<MAIDData>(&value));
        // The texts are consecutive NUL-terminated strings in elementCount chars; the loop walks
        // them, counting entries, and keeps the index of "RAW", leaving 0 if none matches.
        for (size_t at = 0; at < texts.size();
             at += std::strlen(&texts[at]) + 1, ++compressionCount)
            if (std::strcmp(&texts[at], "RAW") == 0)
                raw = compressionCount;
    }
    maidSetCapability(source->object, CNkCapCompressionLevel, MAIDDataTypeUnsigned, raw);

    std::vector<double> transfers;
    size_t fileSize = 0;
    for (int t = 0; t < trials; ++t) {
        // The count before capture tells when the new item's id has been added.
        const size_t before = g_added.size();
        int32_t released = 0;
        // Waits for the capture's completion, then pumps until its item is announced.
        maidStartCapability(source->object, CNkCapAFCapture, countCompletion, &released);
        pumpUntil(source->object, &released);
        while (g_added.size() == before)
            maidAsync(source->object);
        const uint32_t item = g_added.back();

        // Timing starts after capture, so it covers opening, transfer and closing of the item
        // only.
        const auto begin = Clock::now();
        maidOpenChild(source, item);
        tagRefObj* itemNode = maidChildWithID(source, item);
        maidEnumerateChildren(itemNode->object);
        tagRefObj* data = maidChildWithID(itemNode, MAID_DATA_OBJECT_ID);
        MAIDCallbackRecord proc{reinterpret_cast<MAIDProc>(&receiveBlock), nullptr};
        maidSetCapability(data->object, CNkCapImageDataProc, MAIDDataTypeCallbackPointer,
                          reinterpret_cast<MAIDData>(&proc));
        // A new empty vector rather than clear(), so the previous file's memory is freed and the
        // first block reserves afresh.
        g_buffer = std::vector<uint8_t>();
        g_received = 0;
        int32_t done = 0;
        maidStartCapability(data->object, CNkCapImageAcquire, countCompletion, &done);
        pumpUntil(data->object, &done);
        // The data procedure is cleared before the nodes close, data object first, then the item.
        maidSetCapability(data->object, CNkCapImageDataProc, MAIDDataTypeNull, 0);
        maidCloseChild(itemNode, MAID_DATA_OBJECT_ID);
        maidCloseChild(source, item);
        transfers.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        fileSize = g_received;
        g_sink = g_sink + g_buffer[g_buffer.size() / 2];
    }
    const double ms = median(transfers);
    // MB here means 1048576 bytes; the rate is megabytes over the median in seconds.
    std::printf("RAW transfer of %.1f MB in 1 MB blocks: median %.1f ms (%.0f MB/s)\n",
                fileSize / 1048576.0, ms, fileSize / 1048576.0 / (ms / 1000.0));

    // The whole node tree is closed before the module index is cleared and the bundles unloaded.
    maidCloseObjectTree(&root);
    currentModuleIndex = -1;
    unloadBundles(bundles);
    return 0;
}
