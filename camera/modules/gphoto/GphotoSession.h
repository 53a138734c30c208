// One camera opened through libgphoto2, and the finding of cameras to open: the only code of
// the libgphoto2 module that calls libgphoto2. Plain C++ over libgphoto2's C handles, each
// held by a unique_ptr with its deleter.
//
// Thread: whatever thread calls the module's entry point (the camera worker); libgphoto2 is
// never called from two threads at once, and a session is never closed under a call (at exit
// the entry point leaves the module in place while a call is still inside it). Every call is
// bounded by libgphoto2's own port timeouts; the loops here (event draining, downloads) by
// their own deadlines.
#pragma once

#include <gphoto2/gphoto2-abilities-list.h>
#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-context.h>
#include <gphoto2/gphoto2-port-info-list.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gphotomodule {

struct AbilitiesListDeleter {
    void operator()(CameraAbilitiesList* list) const noexcept { gp_abilities_list_free(list); }
};
struct PortInfoListDeleter {
    void operator()(GPPortInfoList* list) const noexcept { gp_port_info_list_free(list); }
};
struct ContextDeleter {
    void operator()(GPContext* context) const noexcept { gp_context_unref(context); }
};
struct CameraDeleter {
    void operator()(Camera* camera) const noexcept;
};
using AbilitiesList = std::unique_ptr<CameraAbilitiesList, AbilitiesListDeleter>;
using PortInfoList = std::unique_ptr<GPPortInfoList, PortInfoListDeleter>;
using Context = std::unique_ptr<GPContext, ContextDeleter>;
using CameraHandle = std::unique_ptr<Camera, CameraDeleter>;

// A camera that can be opened: libgphoto2's model name and port path.
struct Candidate {
    std::string model;
    std::string port;
};

// Results that mean the camera cannot be reached any more (unplugged, switched off, or a
// broken USB link), as opposed to a refused command.
bool isConnectionError(int result);

// The camera list of one module: libgphoto2's camera libraries, listed once (loading them
// all is costly), and the ports, listed again at every look.
class Finder {
public:
    // Lists the camera libraries (the folder CAMLIBS names, else libgphoto2's own).
    int load(GPContext* context);
    // Cameras on the ports now: the detected Nikon bodies that libgphoto2 can capture with,
    // then the given extra ports (whose camera library is asked for by model name).
    std::vector<Candidate> find(GPContext* context, const std::vector<Candidate>& extra);
    CameraAbilitiesList* abilities() const { return m_abilities.get(); }

private:
    AbilitiesList m_abilities;
};

// A radio widget: its choices and the current one (-1 when the value is none of them).
struct Radio {
    std::vector<std::string> choices;
    int current = -1;
    bool readOnly = false;
};

// An open camera.
class Session {
public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens `candidate` (set abilities, port, init). Fails with libgphoto2's result.
    static int open(const Candidate& candidate, CameraAbilitiesList* abilities,
                    std::unique_ptr<Session>& session);

    const std::string& model() const { return m_model; }
    const std::string& port() const { return m_port; }
    bool canPreview() const { return m_canPreview; }
    bool canTrigger() const { return m_canTrigger; }
    // The last error text libgphoto2 reported, for telling an out-of-focus release apart.
    const std::string& lastError() const { return m_lastError; }

    // ---- Widgets (read fresh at every call: the photographer may turn a dial) ----
    bool hasWidget(const char* name);
    int readRadio(const char* name, Radio& radio);
    int readText(const char* name, std::string& text);
    int readNumber(const char* name, double& value);
    // Range widgets: lower, upper and step.
    int readRange(const char* name, float& lower, float& upper, float& step, float& value);
    int setRadio(const char* name, const std::string& choice);
    int setRange(const char* name, float value);
    int setToggle(const char* name, bool on);

    // ---- Capture ----
    int trigger();
    struct Event {
        CameraEventType type = GP_EVENT_TIMEOUT;
        std::string folder;
        std::string name;
        std::string text; // an unknown event's text ("PTP Property 5007 changed ...")
    };
    int waitForEvent(int timeoutMs, Event& event);

    // ---- Files ----
    int fileSize(const std::string& folder, const std::string& name, uint64_t& size);
    // Streams one file to `chunk`, which is called with each block as it arrives; `progress`
    // receives the bytes so far and the expected total. Cancelled when no block has come for
    // `stallLimit`.
    int download(const std::string& folder, const std::string& name,
                 const std::function<bool(const unsigned char*, uint64_t)>& chunk,
                 const std::function<void(uint64_t, uint64_t)>& progress,
                 std::chrono::milliseconds stallLimit);
    int remove(const std::string& folder, const std::string& name);
    // The names of the files directly in `folder` (no sub-folders).
    int listFiles(const std::string& folder, std::vector<std::string>& names);
    // The names of the folders directly in `folder`.
    int listFolders(const std::string& folder, std::vector<std::string>& names);

    // ---- Live view ----
    int preview(std::vector<unsigned char>& frame);

private:
    Session() = default;
    int listEntries(const std::string& folder, bool folders, std::vector<std::string>& names);

    static void onError(GPContext* context, const char* text, void* data);
    static GPContextFeedback onCancel(GPContext* context, void* data);
    static unsigned int onProgressStart(GPContext*, float target, const char*, void* data);
    static void onProgressUpdate(GPContext*, unsigned int, float current, void* data);
    static void onProgressStop(GPContext*, unsigned int, void*) {}

    Context m_context;
    CameraHandle m_camera;
    std::string m_model;
    std::string m_port;
    bool m_canPreview = false;
    bool m_canTrigger = false;
    std::string m_lastError;
    // The download in progress: when it last moved, and its progress callback.
    std::chrono::steady_clock::time_point m_lastMove{};
    std::chrono::milliseconds m_stallLimit{0};
    bool m_downloading = false;
    float m_progressTarget = 0;
    const std::function<void(uint64_t, uint64_t)>* m_progress = nullptr;
};

} // namespace gphotomodule
