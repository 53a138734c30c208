// Camera module loading and the one dispatch through which camera control calls a module.
//
// The modules are shared libraries named "<name>.bundle" in the Bundles folder of the
// program's resources. Installed layout: the program in <prefix>/bin and the resources in
// <prefix>/share/glimmerbox, so the modules sit in <dir of the
// program>/../share/glimmerbox/Bundles. The build tree mirrors it (modules in
// <build>/share/glimmerbox/Bundles, programs that load them in <build>/bin). The environment
// variable GLIMMERBOX_BUNDLES_DIR, when set and not empty, names another folder (tests,
// development).
//
// Threads: moduleCount, the bundles and moduleEntryPoints are set on the main thread before the
// camera worker exists; maidDispatch and every write of the module indices, intervals and
// the live-view model happen on the camera worker only, so nothing here is locked.
#pragma once

#include "MaidInterface.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr int kModuleSlotCount = 18;
inline constexpr uint32_t kModuleCountDefault = 13;
inline constexpr uint32_t kModuleCountLegacy = 17;

// Indices used by the capture and transfer rules.
inline constexpr int kModuleIndexType0002 = 1;
inline constexpr int kModuleIndexD200 = 10;
inline constexpr int kModuleIndexD80 = 11;
inline constexpr int kModuleIndexD40 = 12;
inline constexpr int kModuleIndexD2 = 13;
inline constexpr int kModuleIndexD100 = 14;
inline constexpr int kModuleIndexD70 = 15;
inline constexpr int kModuleIndexD50 = 16;

extern const char* const moduleBundleNames[kModuleSlotCount];

// How many modules, from index 0 up, are loaded, opened and polled: 0 until
// initializeModuleCount, then 13 or 17.
extern uint32_t moduleCount;
extern MAIDEntryPointProc moduleEntryPoints[kModuleSlotCount];
// Polling interval of each module in seconds, stored when it is opened.
extern double moduleAsyncIntervals[kModuleSlotCount];
// The module that the running per-module step addresses, or -1.
extern int32_t currentModuleIndex;
// The module whose camera is attached, or -1.
extern int32_t activeModuleIndex;
// Live-view model number of the attached camera, -1 without one.
extern int32_t liveViewModelIndex;
// The camera-control object handed to every module callback (opaque here); null when
// loading failed.
extern void* controlInstance;

// Which modules a run loads: the simulated camera modules (the table above), or the one
// module that drives real cameras through libgphoto2, loaded into slot 0 from
// "<Bundles>/<kGphotoModuleName>.bundle".
enum class ModuleSet { Simulated, Gphoto };
inline constexpr const char kGphotoModuleName[] = "Gphoto Module";

// The set this run loads. Until selectModuleSet is called it follows the environment: the
// simulated modules when GLIMMERBOX_SIM_CAMERA is present (even empty), else libgphoto2, so
// an installed program finds a connected camera with no configuration.
ModuleSet activeModuleSet();
// Chooses the set (nullopt: follow the environment again); takes effect at the next
// initializeModuleCount.
void selectModuleSet(std::optional<ModuleSet> set);

// Fixes moduleCount and the set loaded: for the simulated modules 17 with legacy support (the
// "EnableLegacySupport" default, read by the caller once per run), else 13 ("D1 Module" is
// never loaded); for libgphoto2 1 whatever the setting, the one module serving every body.
void initializeModuleCount(bool legacySupport);

struct ModuleBundleDeleter {
    void operator()(void* handle) const noexcept;
};
// A loaded module library; closing it unloads the module.
using ModuleBundle = std::unique_ptr<void, ModuleBundleDeleter>;
using ModuleBundles = std::array<ModuleBundle, kModuleSlotCount>;

// The folder the modules are loaded from (see the layout above); empty when the program's own
// path cannot be found and the variable is not set.
std::string moduleBundlesDirectory();
// "<directory>/<name of index>.bundle".
std::string moduleBundlePath(const std::string& directory, int index);
// The file that slot `index` is loaded from in the set fixed by initializeModuleCount.
std::string loadedModulePath(const std::string& directory, int index);

// Loads modules 0 to moduleCount - 1 of the fixed set into `bundles` and their entry points into
// moduleEntryPoints. Stops at the first module that is missing, cannot be loaded or lacks
// MAIDEntryPoint: writes "Bundle loading failed!" to the system log once and returns false;
// the modules loaded before it stay in `bundles` for their owner to release.
bool loadBundles(ModuleBundles& bundles);
// Releases every loaded module below moduleCount. The entry-point table is not cleared.
void unloadBundles(ModuleBundles& bundles);

// Forwards one call to the active module, else to the current one; -127
// (MAIDResultNotSupported) without calling anything when neither is set. The object is not
// consulted. Camera worker only.
int32_t maidDispatch(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
                     MAIDData data, MAIDCompletionProc completion, MAIDRef completionRef);

// Whether maidDispatch would call a module now.
bool maidModuleAddressed();

// Where the loader's system-log line goes; syslog by default. Tests install their own.
using SystemLogProc = void (*)(const char* line);
void setSystemLogProc(SystemLogProc proc);
