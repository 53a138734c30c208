/*
 * Checks the module loader end to end. The tests cover which bundle set is chosen and how many of
 * its slots load, how one broken bundle stops loading and how earlier bundles are released, where
 * the bundles folder is found, and how maidDispatch picks between the active and the current
 * module. The fixture sends system log lines into g_logLines and points GLIMMERBOX_BUNDLES_DIR at
 * the built test bundles. TearDown unloads the bundles and resets the shared globals: entry
 * points, moduleCount and both module indices. Without that reset, one test's loaded slots would
 * carry into the next.
 */
#include "ModuleLoader.h"

#include <dlfcn.h>
#include <jpeglib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_logLines;

// The system log proc installed in SetUp, so a test can assert exactly which lines loading wrote.
void recordLog(const char* line) {
    g_logLines.emplace_back(line);
}

bool isLoaded(const std::string& path) {
    // RTLD_NOLOAD returns a handle only when the library is already in the process, and never
    // loads it. The dlclose below drops the reference this probe added.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

class ModuleLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_logLines.clear();
        setSystemLogProc(recordLog);
        setenv("GLIMMERBOX_BUNDLES_DIR", GLIMMERBOX_TEST_BUNDLES_DIR, 1);
    }
    void TearDown() override {
        unloadBundles(m_bundles);
        for (auto& entry : moduleEntryPoints)
            entry = nullptr;
        moduleCount = 0;
        currentModuleIndex = -1;
        activeModuleIndex = -1;
        setSystemLogProc(nullptr);
        unsetenv("GLIMMERBOX_BUNDLES_DIR");
        if (!m_tempDir.empty())
            fs::remove_all(m_tempDir);
    }

    // A Bundles folder of links to the built modules, with `replace` standing in for one of
    // them (a null path: that module is missing).
    std::string makeBundlesFolder(int replacedIndex, const char* replacement) {
        // The folder name carries the process id so that concurrent test processes do not share a
        // folder. Any leftover from an earlier run is removed first.
        m_tempDir = fs::temp_directory_path() / ("bundles-" + std::to_string(getpid()));
        fs::remove_all(m_tempDir);
        fs::create_directories(m_tempDir);
        // Every slot links to its built bundle, except the replaced slot. That slot links to the
        // replacement, or gets no file at all when the replacement is null.
        for (int i = 0; i < kModuleSlotCount; ++i) {
            const fs::path target = moduleBundlePath(m_tempDir, i);
            if (i == replacedIndex) {
                if (replacement)
                    fs::create_symlink(replacement, target);
                continue;
            }
            fs::create_symlink(moduleBundlePath(GLIMMERBOX_TEST_BUNDLES_DIR, i), target);
        }
        setenv("GLIMMERBOX_BUNDLES_DIR", m_tempDir.c_str(), 1);
        return m_tempDir;
    }

    ModuleBundles m_bundles;
    std::string m_tempDir;
};

TEST_F(ModuleLoaderTest, LegacySupportDecidesHowManyModulesLoad) {
    struct Case {
        bool legacy;
        uint32_t count;
    };
    // The default set loads 13 slots and legacy support loads 17. Slots below the count get both a
    // handle and an entry point; the rest get neither.
    for (const Case c : {Case{false, 13}, Case{true, 17}}) {
        SCOPED_TRACE(c.legacy ? "legacy" : "default");
        selectModuleSet(ModuleSet::Simulated);
        initializeModuleCount(c.legacy);
        EXPECT_EQ(moduleCount, c.count);
        ASSERT_TRUE(loadBundles(m_bundles));
        for (uint32_t i = 0; i < kModuleSlotCount; ++i) {
            EXPECT_EQ(m_bundles[i] != nullptr, i < c.count) << moduleBundleNames[i];
            EXPECT_EQ(moduleEntryPoints[i] != nullptr, i < c.count) << moduleBundleNames[i];
        }
        // "D1 Module" is in the table and built, but never loaded.
        EXPECT_FALSE(isLoaded(moduleBundlePath(GLIMMERBOX_TEST_BUNDLES_DIR, 17)));
        EXPECT_TRUE(g_logLines.empty());
        unloadBundles(m_bundles);
        for (auto& entry : moduleEntryPoints)
            entry = nullptr;
    }
}

TEST_F(ModuleLoaderTest, BrokenD80ModuleStopsLoadingAndEarlierModulesAreReleased) {
    // A library without MAIDEntryPoint: the JPEG library this test links.
    Dl_info jpegInfo{};
    // dladdr gives the file of the shared library that holds jpeg_std_error, which is a real
    // library without MAIDEntryPoint.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&jpeg_std_error), &jpegInfo), 0);
    const std::string garbage = fs::temp_directory_path() / ("garbage-" + std::to_string(getpid()));
    std::ofstream(garbage) << "not a shared library";

    struct Case {
        const char* what;
        const char* replacement;
    };
    // Whether the bundle is missing, is not a library, or lacks the entry point, loading fails
    // with the single log line. Only the slots before D80 hold handles.
    for (const Case c : {Case{"missing", nullptr}, Case{"not a library", garbage.c_str()},
                         Case{"no entry point", jpegInfo.dli_fname}}) {
        SCOPED_TRACE(c.what);
        g_logLines.clear();
        const std::string dir = makeBundlesFolder(kModuleIndexD80, c.replacement);
        selectModuleSet(ModuleSet::Simulated);
        initializeModuleCount(false);
        EXPECT_FALSE(loadBundles(m_bundles));
        EXPECT_EQ(g_logLines, std::vector<std::string>{"Bundle loading failed!"});
        for (int i = 0; i < kModuleSlotCount; ++i)
            EXPECT_EQ(m_bundles[static_cast<size_t>(i)] != nullptr, i < kModuleIndexD80) << i;
        EXPECT_EQ(moduleEntryPoints[kModuleIndexD40], nullptr);
        // Slot 0 is still loaded after the failure, so the release checked below is the work of
        // unloadBundles.
        ASSERT_TRUE(isLoaded(moduleBundlePath(dir, 0)));

        unloadBundles(m_bundles);
        for (int i = 0; i < kModuleIndexD80; ++i)
            EXPECT_FALSE(isLoaded(moduleBundlePath(dir, i))) << moduleBundleNames[i];
        for (auto& entry : moduleEntryPoints)
            entry = nullptr;
        fs::remove_all(m_tempDir);
    }
    fs::remove(garbage);
}

TEST_F(ModuleLoaderTest, BundlesFolderFollowsTheProgramWithoutTheVariable) {
    unsetenv("GLIMMERBOX_BUNDLES_DIR");
    const std::string dir = moduleBundlesDirectory();
    // Without the variable, the folder is the program's directory from /proc/self/exe plus
    // ../share/glimmerbox/Bundles. With it, the value is used as given.
    const std::string exe = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(dir, exe + "/../share/glimmerbox/Bundles");
    setenv("GLIMMERBOX_BUNDLES_DIR", "/somewhere/else", 1);
    EXPECT_EQ(moduleBundlesDirectory(), "/somewhere/else");
    EXPECT_EQ(moduleBundlePath("/somewhere/else", kModuleIndexD200),
              "/somewhere/else/D200 Module.bundle");
}

// ---- Dispatch ----

std::vector<int> g_calledModules;

// Each instance records its slot and returns 100 + N, so the result shows which slot answered;
// slot 5, for example, returns 105.
template <int N>
int32_t fakeEntry(tagNkMAIDObject*, uint32_t, uint32_t, uint32_t, MAIDData, MAIDCompletionProc,
                  MAIDRef) {
    g_calledModules.push_back(N);
    return 100 + N;
}

TEST_F(ModuleLoaderTest, DispatchGoesToTheActiveModuleThenTheCurrentOne) {
    moduleEntryPoints[2] = fakeEntry<2>;
    moduleEntryPoints[5] = fakeEntry<5>;
    struct Case {
        int32_t active;
        int32_t current;
        int32_t result;
        std::vector<int> called;
    };
    // When neither index is set, nothing is called and the result is MAIDResultNotSupported. When
    // both are set, the active module wins.
    const Case cases[] = {{-1, -1, MAIDResultNotSupported, {}},
                          {2, 5, 102, {2}},
                          {-1, 5, 105, {5}},
                          {2, -1, 102, {2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "active " << c.active << " current " << c.current);
        g_calledModules.clear();
        activeModuleIndex = c.active;
        currentModuleIndex = c.current;
        EXPECT_EQ(maidDispatch(nullptr, MAIDCommandAsync, 0, MAIDDataTypeNull, 0, nullptr, nullptr),
                  c.result);
        EXPECT_EQ(g_calledModules, c.called);
        // maidModuleAddressed is true exactly in the cases where a slot was called.
        EXPECT_EQ(maidModuleAddressed(), !c.called.empty());
    }
}

} // namespace

TEST_F(ModuleLoaderTest, SimulatedCameraVariableChoosesTheSimulatedModulesElseLibgphoto2) {
    struct Case {
        const char* what;
        const char* variable; // null: not in the environment
        ModuleSet set;
        uint32_t count;
        std::string slot0;
    };
    const std::string dir = GLIMMERBOX_TEST_BUNDLES_DIR;
    // Clearing any choice made in code lets GLIMMERBOX_SIM_CAMERA decide. When it is absent, the
    // Gphoto bundle fills the single slot. When it is present, even as an empty string, the 13
    // simulated slots are used.
    selectModuleSet(std::nullopt);
    for (const Case& c :
         {Case{"absent", nullptr, ModuleSet::Gphoto, 1, dir + "/Gphoto Module.bundle"},
          Case{"empty", "", ModuleSet::Simulated, 13, moduleBundlePath(dir, 0)},
          Case{"a camera", "model=D90", ModuleSet::Simulated, 13, moduleBundlePath(dir, 0)}}) {
        SCOPED_TRACE(c.what);
        if (c.variable)
            setenv("GLIMMERBOX_SIM_CAMERA", c.variable, 1);
        else
            unsetenv("GLIMMERBOX_SIM_CAMERA");
        EXPECT_EQ(activeModuleSet(), c.set);
        initializeModuleCount(false);
        EXPECT_EQ(moduleCount, c.count);
        EXPECT_EQ(loadedModulePath(dir, 0), c.slot0);
    }
    unsetenv("GLIMMERBOX_SIM_CAMERA");
    // A choice made in code outweighs the environment.
    selectModuleSet(ModuleSet::Simulated);
    EXPECT_EQ(activeModuleSet(), ModuleSet::Simulated);
    initializeModuleCount(true);
    EXPECT_EQ(moduleCount, 17u);
}
