/*
 * Wraps one libgphoto2 camera for the module: Finder loads the driver abilities and lists the
 * cameras worth opening, and Session opens one of them and carries each later call through its own
 * GPContext. Configuration reads and writes each fetch a single named widget, act on it and free
 * it again, so no widget tree is held between calls. Downloads stream through a handler-backed
 * CameraFile into the caller's chunk function, while the context's cancel and progress callbacks,
 * bound to the Session at open, watch the same download for stalls and report its progress. All
 * libgphoto2 objects are held by unique_ptrs with deleters, so every early return releases them.
 */
#include "GphotoSession.h"

#include <gphoto2/gphoto2-file.h>
#include <gphoto2/gphoto2-list.h>
#include <gphoto2/gphoto2-result.h>
#include <gphoto2/gphoto2-widget.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace gphotomodule {
namespace {

struct ListDeleter {
    void operator()(CameraList* list) const noexcept { gp_list_free(list); }
};
struct WidgetDeleter {
    void operator()(CameraWidget* widget) const noexcept { gp_widget_free(widget); }
};
struct FileDeleter {
    void operator()(CameraFile* file) const noexcept { gp_file_unref(file); }
};
using List = std::unique_ptr<CameraList, ListDeleter>;
using Widget = std::unique_ptr<CameraWidget, WidgetDeleter>;
using File = std::unique_ptr<CameraFile, FileDeleter>;

// Yields an empty List when allocation fails; callers test it before use.
List newList() {
    CameraList* list = nullptr;
    return List(gp_list_new(&list) == GP_OK ? list : nullptr);
}

// A prefix test: rfind from position 0 can only match at the start, so "Nikon D750" passes the
// test made with "Nikon" while a name holding that word later does not.
bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A file that libgphoto2 writes into block by block (the download's handler).
struct Sink {
    // Points to the function the blocks go to; download() repoints it to a wrapper that also
    // stamps the time of the last block.
    const std::function<bool(const unsigned char*, uint64_t)>* chunk;
    bool refused = false;
};

// The size is reported as 0, so the file gives no length up front.
int sinkSize(void*, uint64_t* size) {
    *size = 0;
    return GP_OK;
}

// Nothing can be read back from the sink; every block goes straight to the caller.
int sinkRead(void*, unsigned char*, uint64_t* length) {
    *length = 0;
    return GP_ERROR_NOT_SUPPORTED;
}

// A refusal is sticky: the first false from the chunk function makes this and every later write
// fail with GP_ERROR_CORRUPTED_DATA, which download() then returns in place of the library's own
// result.
int sinkWrite(void* data, unsigned char* bytes, uint64_t* length) {
    auto* sink = static_cast<Sink*>(data);
    if (sink->refused || !(*sink->chunk)(bytes, *length)) {
        sink->refused = true;
        return GP_ERROR_CORRUPTED_DATA;
    }
    return GP_OK;
}

} // namespace

void CameraDeleter::operator()(Camera* camera) const noexcept {
    // gp_camera_unref ends the camera's session (exit) before freeing it.
    gp_camera_unref(camera);
}

// Results counted as a lost link, including a model the port no longer answers as and a timeout;
// the module checks such a failure further before reporting the camera removed.
bool isConnectionError(int result) {
    switch (result) {
    case GP_ERROR_IO:
    case GP_ERROR_IO_INIT:
    case GP_ERROR_IO_READ:
    case GP_ERROR_IO_WRITE:
    case GP_ERROR_IO_UPDATE:
    case GP_ERROR_IO_USB_CLEAR_HALT:
    case GP_ERROR_IO_USB_FIND:
    case GP_ERROR_IO_USB_CLAIM:
    case GP_ERROR_MODEL_NOT_FOUND:
    case GP_ERROR_TIMEOUT:
        return true;
    default:
        return false;
    }
}

// ---- Finder --------------------------------------------------------------------------

int Finder::load(GPContext* context) {
    // The abilities list is kept even when loading fails, so find() then runs against whatever it
    // managed to load.
    CameraAbilitiesList* list = nullptr;
    if (int result = gp_abilities_list_new(&list); result != GP_OK)
        return result;
    m_abilities.reset(list);
    return gp_abilities_list_load(list, context);
}

// Returns the detected bodies that pass the filter below, followed by the extra candidates
// unfiltered; with no abilities loaded it returns nothing, not even the extras.
std::vector<Candidate> Finder::find(GPContext* context, const std::vector<Candidate>& extra) {
    std::vector<Candidate> found;
    if (!m_abilities)
        return found;
    GPPortInfoList* portList = nullptr;
    if (gp_port_info_list_new(&portList) != GP_OK)
        return found;
    PortInfoList ports(portList);
    List detected = newList();
    if (gp_port_info_list_load(ports.get()) >= GP_OK && detected &&
        gp_abilities_list_detect(m_abilities.get(), ports.get(), detected.get(), context) >=
            GP_OK) {
        // Entries whose name, port or ability lookup fails are skipped instead of ending the scan.
        for (int i = 0; i < gp_list_count(detected.get()); ++i) {
            const char* model = nullptr;
            const char* port = nullptr;
            if (gp_list_get_name(detected.get(), i, &model) != GP_OK ||
                gp_list_get_value(detected.get(), i, &port) != GP_OK || !model || !port)
                continue;
            // Only Nikon bodies that can be released from here: a phone or another maker's
            // camera on the same bus is left alone.
            const int index = gp_abilities_list_lookup_model(m_abilities.get(), model);
            CameraAbilities a{};
            if (index < 0 || gp_abilities_list_get_abilities(m_abilities.get(), index, &a) != GP_OK)
                continue;
            // Both tests must hold: a detected body that matches the prefix but lacks trigger
            // capture is left out as well.
            if (!startsWith(model, "Nikon") || !(a.operations & GP_OPERATION_TRIGGER_CAPTURE))
                continue;
            found.push_back({model, port});
        }
    }
    // Ports given by hand go after detected ones and bypass the model filter; a port listed both
    // ways appears twice.
    found.insert(found.end(), extra.begin(), extra.end());
    return found;
}

// ---- Session ---------------------------------------------------------------------------

Session::~Session() = default;

// Builds the Session in a local pointer and moves it into `session` only after gp_camera_init
// succeeds, so on any failure `session` is left untouched and the partly built camera is released
// with `s`.
int Session::open(const Candidate& candidate, CameraAbilitiesList* abilities,
                  std::unique_ptr<Session>& session) {
    std::unique_ptr<Session> s(new Session);
    s->m_context.reset(gp_context_new());
    if (!s->m_context)
        return GP_ERROR_NO_MEMORY;
    // The callbacks get the Session's raw address; moving the unique_ptr out later keeps that
    // address, so the bindings stay valid for the Session's whole life.
    gp_context_set_error_func(s->m_context.get(), &Session::onError, s.get());
    gp_context_set_cancel_func(s->m_context.get(), &Session::onCancel, s.get());
    gp_context_set_progress_funcs(s->m_context.get(), &Session::onProgressStart,
                                  &Session::onProgressUpdate, &Session::onProgressStop, s.get());

    const int index = gp_abilities_list_lookup_model(abilities, candidate.model.c_str());
    CameraAbilities a{};
    if (index < 0)
        return GP_ERROR_MODEL_NOT_FOUND;
    if (int result = gp_abilities_list_get_abilities(abilities, index, &a); result != GP_OK)
        return result;

    GPPortInfoList* portList = nullptr;
    if (int result = gp_port_info_list_new(&portList); result != GP_OK)
        return result;
    PortInfoList ports(portList);
    if (int result = gp_port_info_list_load(ports.get()); result < GP_OK)
        return result;
    const int portIndex = gp_port_info_list_lookup_path(ports.get(), candidate.port.c_str());
    // A negative index is itself a libgphoto2 error code, so it is returned as the result.
    if (portIndex < 0)
        return portIndex;
    GPPortInfo info;
    if (int result = gp_port_info_list_get_info(ports.get(), portIndex, &info); result != GP_OK)
        return result;

    Camera* camera = nullptr;
    if (int result = gp_camera_new(&camera); result != GP_OK)
        return result;
    // Owned from here on, so each failing step below releases the camera when `s` goes out of
    // scope.
    s->m_camera.reset(camera);
    if (int result = gp_camera_set_abilities(camera, a); result != GP_OK)
        return result;
    // The port info is copied into the camera's port.
    if (int result = gp_camera_set_port_info(camera, info); result != GP_OK)
        return result;
    if (int result = gp_camera_init(camera, s->m_context.get()); result != GP_OK)
        return result;
    s->m_model = candidate.model;
    s->m_port = candidate.port;
    // The flags come from the driver's abilities, not from anything the body reported during init.
    s->m_canPreview = (a.operations & GP_OPERATION_CAPTURE_PREVIEW) != 0;
    s->m_canTrigger = (a.operations & GP_OPERATION_TRIGGER_CAPTURE) != 0;
    session = std::move(s);
    return GP_OK;
}

// Keeps only the latest error text; trigger() clears it so that it then describes that release
// alone.
void Session::onError(GPContext*, const char* text, void* data) {
    static_cast<Session*>(data)->m_lastError = text ? text : "";
}

// Polled by libgphoto2 during long operations; it cancels only while a download runs and no block
// has arrived within m_stallLimit, e.g. a 5 s limit with the last block 6 s ago cancels.
GPContextFeedback Session::onCancel(GPContext*, void* data) {
    auto* self = static_cast<Session*>(data);
    if (self->m_downloading &&
        std::chrono::steady_clock::now() - self->m_lastMove > self->m_stallLimit)
        return GP_CONTEXT_FEEDBACK_CANCEL;
    return GP_CONTEXT_FEEDBACK_OK;
}

// The target is kept so updates can be reported as a fraction of it; the id returned is not
// checked by onProgressUpdate.
unsigned int Session::onProgressStart(GPContext*, float target, const char*, void* data) {
    static_cast<Session*>(data)->m_progressTarget = target;
    return 1;
}

// Progress is passed on only during download(), which points m_progress at its caller's function;
// both values are truncated from float.
void Session::onProgressUpdate(GPContext*, unsigned int, float current, void* data) {
    auto* self = static_cast<Session*>(data);
    if (self->m_downloading && self->m_progress && *self->m_progress)
        (*self->m_progress)(static_cast<uint64_t>(current),
                            static_cast<uint64_t>(self->m_progressTarget));
}

// Existence test only: the widget is fetched and freed at once.
bool Session::hasWidget(const char* name) {
    CameraWidget* widget = nullptr;
    if (gp_camera_get_single_config(m_camera.get(), name, &widget, m_context.get()) != GP_OK)
        return false;
    gp_widget_free(widget);
    return true;
}

// Accepts radio and menu widgets only; `radio` is reset only after the current value was read, so
// on an early failure it keeps what the caller passed in.
int Session::readRadio(const char* name, Radio& radio) {
    CameraWidget* raw = nullptr;
    if (int result = gp_camera_get_single_config(m_camera.get(), name, &raw, m_context.get());
        result != GP_OK)
        return result;
    Widget widget(raw);
    CameraWidgetType type;
    if (gp_widget_get_type(raw, &type) != GP_OK ||
        (type != GP_WIDGET_RADIO && type != GP_WIDGET_MENU))
        return GP_ERROR_NOT_SUPPORTED;
    const char* current = nullptr;
    if (int result = gp_widget_get_value(raw, &current); result != GP_OK)
        return result;
    radio = Radio{};
    int readOnly = 0;
    // The result is ignored, so a failed read leaves readOnly at 0, i.e. writable.
    gp_widget_get_readonly(raw, &readOnly);
    radio.readOnly = readOnly != 0;
    const int count = gp_widget_count_choices(raw);
    // Choices that cannot be read are skipped, so indices are into radio.choices rather than the
    // widget's own; a value listed twice matches its first copy only.
    for (int i = 0; i < count; ++i) {
        const char* choice = nullptr;
        if (gp_widget_get_choice(raw, i, &choice) != GP_OK || !choice)
            continue;
        if (current && std::strcmp(current, choice) == 0 && radio.current < 0)
            radio.current = static_cast<int>(radio.choices.size());
        radio.choices.emplace_back(choice);
    }
    return GP_OK;
}

int Session::readText(const char* name, std::string& text) {
    CameraWidget* raw = nullptr;
    if (int result = gp_camera_get_single_config(m_camera.get(), name, &raw, m_context.get());
        result != GP_OK)
        return result;
    Widget widget(raw);
    CameraWidgetType type;
    if (gp_widget_get_type(raw, &type) != GP_OK)
        return GP_ERROR;
    // A range value becomes text via std::to_string, so 250.0 reads as "250.000000".
    if (type == GP_WIDGET_RANGE) {
        float value = 0;
        if (int result = gp_widget_get_value(raw, &value); result != GP_OK)
            return result;
        text = std::to_string(value);
        return GP_OK;
    }
    if (type != GP_WIDGET_TEXT && type != GP_WIDGET_RADIO && type != GP_WIDGET_MENU)
        return GP_ERROR_NOT_SUPPORTED;
    const char* value = nullptr;
    if (int result = gp_widget_get_value(raw, &value); result != GP_OK)
        return result;
    text = value ? value : "";
    return GP_OK;
}

// strtod stops at the first character it cannot use, so "1/250" reads as 1 and still succeeds;
// only text with no leading number fails.
int Session::readNumber(const char* name, double& value) {
    std::string text;
    if (int result = readText(name, text); result != GP_OK)
        return result;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() ? GP_OK : GP_ERROR_CORRUPTED_DATA;
}

int Session::readRange(const char* name, float& lower, float& upper, float& step, float& value) {
    CameraWidget* raw = nullptr;
    if (int result = gp_camera_get_single_config(m_camera.get(), name, &raw, m_context.get());
        result != GP_OK)
        return result;
    Widget widget(raw);
    CameraWidgetType type;
    if (gp_widget_get_type(raw, &type) != GP_OK || type != GP_WIDGET_RANGE)
        return GP_ERROR_NOT_SUPPORTED;
    if (int result = gp_widget_get_range(raw, &lower, &upper, &step); result != GP_OK)
        return result;
    return gp_widget_get_value(raw, &value);
}

// Sets the value on a fresh copy of the one widget and writes that widget alone back to the body;
// nothing is cached between calls.
int Session::setRadio(const char* name, const std::string& choice) {
    CameraWidget* raw = nullptr;
    if (int result = gp_camera_get_single_config(m_camera.get(), name, &raw, m_context.get());
        result != GP_OK)
        return result;
    Widget widget(raw);
    if (int result = gp_widget_set_value(raw, choice.c_str()); result != GP_OK)
        return result;
    return gp_camera_set_single_config(m_camera.get(), name, raw, m_context.get());
}

int Session::setRange(const char* name, float value) {
    CameraWidget* raw = nullptr;
    if (int result = gp_camera_get_single_config(m_camera.get(), name, &raw, m_context.get());
        result != GP_OK)
        return result;
    Widget widget(raw);
    if (int result = gp_widget_set_value(raw, &value); result != GP_OK)
        return result;
    return gp_camera_set_single_config(m_camera.get(), name, raw, m_context.get());
}

// Toggle widgets take an int, so `on` is passed as 1 or 0.
int Session::setToggle(const char* name, bool on) {
    CameraWidget* raw = nullptr;
    if (int result = gp_camera_get_single_config(m_camera.get(), name, &raw, m_context.get());
        result != GP_OK)
        return result;
    Widget widget(raw);
    int value = on ? 1 : 0;
    if (int result = gp_widget_set_value(raw, &value); result != GP_OK)
        return result;
    return gp_camera_set_single_config(m_camera.get(), name, raw, m_context.get());
}

int Session::trigger() {
    m_lastError.clear();
    return gp_camera_trigger_capture(m_camera.get(), m_context.get());
}

// On any failure or an event without data, `event` carries only the type, with empty folder, name
// and text.
int Session::waitForEvent(int timeoutMs, Event& event) {
    CameraEventType type = GP_EVENT_TIMEOUT;
    void* data = nullptr;
    const int result =
        gp_camera_wait_for_event(m_camera.get(), timeoutMs, &type, &data, m_context.get());
    event = Event{};
    event.type = type;
    if (result == GP_OK && data &&
        (type == GP_EVENT_FILE_ADDED || type == GP_EVENT_FOLDER_ADDED ||
         type == GP_EVENT_FILE_CHANGED)) {
        const auto* path = static_cast<const CameraFilePath*>(data);
        // strnlen bounds the copy by the fixed array, so a name that fills it without a terminator
        // is still read safely.
        event.folder.assign(path->folder, strnlen(path->folder, sizeof path->folder));
        event.name.assign(path->name, strnlen(path->name, sizeof path->name));
    } else if (result == GP_OK && data && type == GP_EVENT_UNKNOWN) {
        // The text is copied into the std::string before the free below.
        event.text = static_cast<const char*>(data);
    }
    // Every kind of event data (a path, an unknown event's text) is the caller's to free.
    std::free(data);
    return result;
}

// Fails with GP_ERROR_NOT_SUPPORTED when the driver leaves the size field unset rather than
// returning a size of 0.
int Session::fileSize(const std::string& folder, const std::string& name, uint64_t& size) {
    CameraFileInfo info{};
    if (int result = gp_camera_file_get_info(m_camera.get(), folder.c_str(), name.c_str(), &info,
                                             m_context.get());
        result != GP_OK)
        return result;
    if (!(info.file.fields & GP_FILE_INFO_SIZE))
        return GP_ERROR_NOT_SUPPORTED;
    size = info.file.size;
    return GP_OK;
}

// Streams one file without keeping it whole: each block goes to `chunk`, progress goes to
// `progress`, and the context's cancel callback aborts once no block has arrived for `stallLimit`.
int Session::download(const std::string& folder, const std::string& name,
                      const std::function<bool(const unsigned char*, uint64_t)>& chunk,
                      const std::function<void(uint64_t, uint64_t)>& progress,
                      std::chrono::milliseconds stallLimit) {
    Sink sink{&chunk};
    // Captures `chunk` by reference, which holds only while this call runs; the wrapper resets the
    // stall clock on every block.
    const std::function<bool(const unsigned char*, uint64_t)> moved =
        [this, &chunk](const unsigned char* bytes, uint64_t length) {
            m_lastMove = std::chrono::steady_clock::now();
            return chunk(bytes, length);
        };
    sink.chunk = &moved;
    CameraFileHandler handler{sinkSize, sinkRead, sinkWrite};
    CameraFile* raw = nullptr;
    if (int result = gp_file_new_from_handler(&raw, &handler, &sink); result != GP_OK)
        return result;
    File file(raw);
    // These fields arm onCancel and onProgressUpdate; they must be set before the fetch starts and
    // are cleared after it so idle calls are never cancelled or reported.
    m_downloading = true;
    m_lastMove = std::chrono::steady_clock::now();
    m_stallLimit = stallLimit;
    m_progress = &progress;
    const int result = gp_camera_file_get(m_camera.get(), folder.c_str(), name.c_str(),
                                          GP_FILE_TYPE_NORMAL, raw, m_context.get());
    m_downloading = false;
    m_progress = nullptr;
    // A refusal by the caller wins over the library's result, whatever that was.
    if (sink.refused)
        return GP_ERROR_CORRUPTED_DATA;
    return result;
}

int Session::remove(const std::string& folder, const std::string& name) {
    return gp_camera_file_delete(m_camera.get(), folder.c_str(), name.c_str(), m_context.get());
}

int Session::listFiles(const std::string& folder, std::vector<std::string>& names) {
    return listEntries(folder, false, names);
}

int Session::listFolders(const std::string& folder, std::vector<std::string>& names) {
    return listEntries(folder, true, names);
}

// `names` is cleared only on success; on a failed listing it keeps what the caller passed in.
int Session::listEntries(const std::string& folder, bool folders,
                         std::vector<std::string>& names) {
    List list = newList();
    if (!list)
        return GP_ERROR_NO_MEMORY;
    const int result =
        folders ? gp_camera_folder_list_folders(m_camera.get(), folder.c_str(), list.get(),
                                                m_context.get())
                : gp_camera_folder_list_files(m_camera.get(), folder.c_str(), list.get(),
                                              m_context.get());
    if (result != GP_OK)
        return result;
    names.clear();
    for (int i = 0; i < gp_list_count(list.get()); ++i) {
        const char* name = nullptr;
        if (gp_list_get_name(list.get(), i, &name) == GP_OK && name)
            names.emplace_back(name);
    }
    return GP_OK;
}

// The frame is copied out because the CameraFile, and the data it owns, is released when `file`
// leaves scope.
int Session::preview(std::vector<unsigned char>& frame) {
    CameraFile* raw = nullptr;
    if (int result = gp_file_new(&raw); result != GP_OK)
        return result;
    File file(raw);
    if (int result = gp_camera_capture_preview(m_camera.get(), raw, m_context.get());
        result != GP_OK)
        return result;
    const char* data = nullptr;
    unsigned long size = 0;
    if (int result = gp_file_get_data_and_size(raw, &data, &size); result != GP_OK)
        return result;
    frame.assign(reinterpret_cast<const unsigned char*>(data),
                 reinterpret_cast<const unsigned char*>(data) + size);
    return GP_OK;
}

} // namespace gphotomodule
