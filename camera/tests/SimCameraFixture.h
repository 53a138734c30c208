// Test fixture: the simulated camera modules loaded through the real loader, a module tree
// opened as camera control opens it, and small helpers to drive pictures through the
// client layer. Every wait is bounded.
#pragma once

#include "MaidClient.h"
#include "ModuleLoader.h"
#include "SimCameraControl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The control API of one loaded simulated module.
struct SimControl {
    void (*reset)();
    void (*attach)(const char*, double);
    void (*detach)();
    int (*isAttached)();
    void (*setCameraType)(uint32_t);
    void (*setImageSize)(uint32_t, uint32_t);
    void (*setChunkSize)(uint32_t);
    void (*setDeferredCompletions)(int);
    void (*injectResult)(uint32_t, uint32_t, int32_t, uint32_t);
    void (*injectCapabilityChurn)(uint32_t);
    void (*injectShortTransfer)(uint32_t);
    void (*injectDetachDuringTransfer)(uint32_t);
    void (*changeValue)(uint32_t, uint32_t);
    uint32_t (*openObjectCount)();
    uint32_t (*pictureCount)();

    // Resolves every function in the library; fails the test when one is missing.
    static SimControl resolve(void* library);
};

struct RecordedEvent {
    tagRefObj* node;
    uint32_t event;
    MAIDData data;
};

// A received file: its kind and bytes, with the blocks it arrived in.
struct ReceivedFile {
    uint32_t kind = 0;
    uint32_t announcedTotal = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> blockStarts;
    std::vector<uint32_t> blockLengths;
};

struct Transfer {
    std::vector<ReceivedFile> files; // complete files in arrival order
    ReceivedFile partial;            // a file that did not complete
    int32_t completions = 0;
    int32_t result = 0;
    bool started = false;
};

class SimCameraTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the modules (13) from the build's Bundles folder.
    void loadModules();
    // Opens module `index` as camera control does: root node, listing, callbacks; leaves
    // currentModuleIndex at `index`, so every call goes to it.
    tagRefObj* openModule(int index);
    SimControl control(int index);

    // Attaches `model` on the open module and opens its source; returns the source node.
    tagRefObj* attachCamera(int index, const std::string& model);
    // Pumps `object` until `done` holds; false after the timeout.
    bool pumpUntil(tagNkMAIDObject* object, const std::function<bool()>& done,
                   int timeoutMs = 5000);
    // Releases the shutter with `capability` and waits for the new picture's id (0 on
    // failure).
    uint32_t capture(tagRefObj* source, uint32_t capability = CNkCapAFCapture);
    // Transfers picture `itemId` through item and data object, then closes both.
    Transfer acquire(tagRefObj* source, uint32_t itemId);

    std::vector<RecordedEvent> eventsOf(uint32_t event) const;

    ModuleBundles m_bundles;
    tagRefObj* m_root = nullptr;
    int m_rootIndex = -1;

public:
    static std::vector<RecordedEvent> s_events;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had;
};

// Writes `bytes` to a fresh temporary file and returns its path; removed by the caller.
std::string writeTemporaryFile(const std::vector<uint8_t>& bytes, const std::string& suffix);
