/*
 * Loads the camera module libraries and routes calls to one of them. initializeModuleCount fixes
 * the set and moduleCount, and must run before loadBundles, which uses dlopen on each slot's file
 * and stores its MAIDEntryPoint in moduleEntryPoints. maidDispatch then forwards each call to the
 * active module, or else to the current one. The set is copied into loadingModuleSet at
 * initialization, so a later selectModuleSet does not change the paths until initializeModuleCount
 * runs again.
 */
#include "ModuleLoader.h"

#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

// Indexed by slot. Only the first moduleCount names are loaded, and the libgphoto2 set ignores
// this table.
const char* const moduleBundleNames[kModuleSlotCount] = {
    "Type0001 Module", "Type0002 Module", "Type0003 Module", "Type0004 Module", "Type0005 Module",
    "Type0006 Module", "Type0007 Module", "Type0008 Module", "Type0009 Module", "Type0010 Module",
    "D200 Module",     "D80 Module",      "D40 Module",      "D2 Module",       "D100 Module",
    "D70 Module",      "D50 Module",      "D1 Module"};

uint32_t moduleCount = 0;
MAIDEntryPointProc moduleEntryPoints[kModuleSlotCount] = {};
double moduleAsyncIntervals[kModuleSlotCount] = {};
int32_t currentModuleIndex = -1;
int32_t activeModuleIndex = -1;
int32_t liveViewModelIndex = -1;
void* controlInstance = nullptr;

namespace {

void writeSyslog(const char* line) {
    // The "%s" format keeps any percent signs in the line from being read as conversions.
    syslog(LOG_ERR, "%s", line);
}

SystemLogProc systemLogProc = writeSyslog;

std::optional<ModuleSet> selectedModuleSet;
// The set that initializeModuleCount fixed for loading.
ModuleSet loadingModuleSet = ModuleSet::Simulated;

std::string executableDirectory() {
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink writes no terminating NUL. A result that fills the whole buffer may be cut
        // short, so the buffer doubles and the read is repeated, for example 4096 to 8192 bytes.
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(length));
            const auto slash = path.rfind('/');
            // For example, "/opt/x/bin/glimmerbox" gives "/opt/x/bin". A path with no slash gives
            // an empty string.
            return slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

ModuleSet activeModuleSet() {
    if (selectedModuleSet)
        return *selectedModuleSet;
    // Only the variable's presence is tested, so an empty value still selects the simulated
    // modules.
    return std::getenv("GLIMMERBOX_SIM_CAMERA") != nullptr ? ModuleSet::Simulated
                                                           : ModuleSet::Gphoto;
}

void selectModuleSet(std::optional<ModuleSet> set) {
    selectedModuleSet = set;
}

void initializeModuleCount(bool legacySupport) {
    loadingModuleSet = activeModuleSet();
    if (loadingModuleSet == ModuleSet::Gphoto)
        moduleCount = 1;
    else
        moduleCount = legacySupport ? kModuleCountLegacy : kModuleCountDefault;
}

void ModuleBundleDeleter::operator()(void* handle) const noexcept {
    if (handle)
        dlclose(handle);
}

std::string moduleBundlesDirectory() {
    // An empty value counts as unset and falls through to the path next to the executable.
    if (const char* dir = std::getenv("GLIMMERBOX_BUNDLES_DIR"); dir && *dir)
        return dir;
    const std::string exeDir = executableDirectory();
    if (exeDir.empty())
        return {};
    return exeDir + "/../share/glimmerbox/Bundles";
}

std::string moduleBundlePath(const std::string& directory, int index) {
    return directory + "/" + moduleBundleNames[index] + ".bundle";
}

std::string loadedModulePath(const std::string& directory, int index) {
    if (loadingModuleSet == ModuleSet::Gphoto)
        return directory + "/" + kGphotoModuleName + ".bundle";
    return moduleBundlePath(directory, index);
}

bool loadBundles(ModuleBundles& bundles) {
    const std::string directory = moduleBundlesDirectory();
    // Both bounds are checked, so a moduleCount above the slot count cannot overrun the arrays.
    for (uint32_t i = 0; i < moduleCount && i < kModuleSlotCount; ++i) {
        const int index = static_cast<int>(i);
        ModuleBundle bundle;
        // With no directory the bundle stays null, the entry is null, and loading fails with the
        // log line.
        if (!directory.empty()) {
            const std::string path = loadedModulePath(directory, index);
            bundle.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
        }
        void* entry = bundle ? dlsym(bundle.get(), MAID_ENTRY_POINT_NAME) : nullptr;
        if (!entry) {
            systemLogProc("Bundle loading failed!");
            return false;
        }
        // On a later failure, earlier slots keep both their entry points and their loaded bundles.
        moduleEntryPoints[i] = reinterpret_cast<MAIDEntryPointProc>(entry);
        bundles[i] = std::move(bundle);
    }
    return true;
}

void unloadBundles(ModuleBundles& bundles) {
    for (uint32_t i = 0; i < moduleCount && i < kModuleSlotCount; ++i)
        bundles[i].reset();
}

namespace {

int32_t dispatchTarget() {
    int32_t target = -1;
    if (activeModuleIndex != -1)
        target = activeModuleIndex;
    else if (currentModuleIndex != -1)
        target = currentModuleIndex;
    // The active module takes precedence: with active 11 and current 3, the call goes to 11. An
    // index out of range or a slot without an entry point gives -1.
    if (target < 0 || target >= kModuleSlotCount || !moduleEntryPoints[target])
        return -1;
    return target;
}

} // namespace

bool maidModuleAddressed() {
    return dispatchTarget() >= 0;
}

int32_t maidDispatch(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
                     MAIDData data, MAIDCompletionProc completion, MAIDRef completionRef) {
    const int32_t target = dispatchTarget();
    if (target < 0)
        return MAIDResultNotSupported;
    return moduleEntryPoints[target](object, command, param, dataType, data, completion,
                                     completionRef);
}

void setSystemLogProc(SystemLogProc proc) {
    // Passing null restores the syslog writer.
    systemLogProc = proc ? proc : writeSyslog;
}
