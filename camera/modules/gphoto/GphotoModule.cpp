#include "GphotoModule.h"
#include "GphotoTexts.h"
#include "ReleaseWait.h"

#include <gphoto2/gphoto2-result.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace gphotomodule {
namespace {

// How often a module without a camera looks for one. Detection lists the USB bus, which
// costs a few milliseconds, so it runs at most this often whatever the polling rate.
constexpr auto kLookInterval = std::chrono::milliseconds(1000);
// The body's long-exposure noise reduction: when on, a long exposure is followed by a dark
// frame as long as itself.
constexpr const char* kNoiseReductionWidget = "longexpnr";
// A body that sends no capture-complete event: the shot ends once its files have come and
// the camera has been quiet this long.
constexpr auto kQuietAfterFiles = std::chrono::milliseconds(1500);
constexpr int kEventWaitMs = 100;
// A download is cancelled when no block has come for this long.
constexpr auto kStallLimit = std::chrono::seconds(20);
// Events read per idle poll at most, so a chattering camera cannot hold the worker.
constexpr int kIdleEventLimit = 64;

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// libgphoto2's PTP driver reports what it has no event type for as text: a changed device
// property as "PTP Property 5007 changed" (newer versions add the widget and its value), any
// other event as "PTP Event 400a, Param1 00010001".
bool isPropertyChange(const std::string& text) {
    return text.rfind("PTP Property ", 0) == 0;
}

// PTP's StoreFull event (0x400A): the picture being taken has no room on the camera.
bool isStoreFull(const std::string& text) {
    return lower(text).rfind("ptp event 400a", 0) == 0;
}

// The error texts of a release refused for a full store: the PTP response StoreFull, or the
// driver's own words when a capture runs the card full.
bool saysStoreFull(const std::string& error) {
    return holdsLibraryText(error, "PTP Store Full") ||
           holdsLibraryText(error, "Camera memorycard ran full during capture.");
}

// The error texts of a release refused because the body could not focus: Nikon's PTP response
// OutOfFocus, or the driver's own words.
bool saysOutOfFocus(const std::string& error) {
    return holdsLibraryText(error, "Out of Focus") ||
           holdsLibraryText(error, "Nikon autofocus drive did not focus.") ||
           holdsLibraryText(error, "Capture failed: No focus.");
}

} // namespace

uint32_t fileKind(const std::string& name) {
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg")
        return MAIDFileDataTypeJPEG;
    if (ext == "tif" || ext == "tiff")
        return MAIDFileDataTypeTIFF;
    if (ext == "nef" || ext == "nrw")
        return MAIDFileDataTypeRAW;
    return 0;
}

Module::Module() = default;
Module::~Module() = default;

void Module::addPort(const std::string& model, const std::string& port) {
    std::lock_guard<std::mutex> lock(m_portsMutex);
    m_extraPorts.push_back({model, port});
}

void Module::setTimeScale(double scale) {
    if (scale > 0)
        m_timeScale.store(scale);
}

void Module::log(const std::string& line) {
    std::fprintf(stderr, "Glimmerbox camera: %s\n", line.c_str());
}

// ---- The camera behind the protocol ----------------------------------------------------

bool Module::hasCamera() const {
    return m_session != nullptr;
}

std::vector<uint32_t> Module::pictureIds() const {
    return maidmodule::idsOf(m_pictures);
}

void Module::moduleOpened() {
    if (!m_finderLoaded) {
        m_context.reset(gp_context_new());
        // Listing the camera libraries once; a failure leaves the module without
        // cameras but open.
        m_finderLoaded = true;
        if (m_finder.load(m_context.get()) < GP_OK)
            log("libgphoto2 could not list its camera libraries");
    }
    // A run killed while it held a camera left the user's capture target changed.
    if (!m_session)
        restoreCaptureTarget();
}

void Module::closing(const ObjectState& state) {
    // A picture whose item closes unsaved stays on the camera, and in the journal for the
    // next attach.
    if (state.kind == MAIDObjectTypeItem)
        m_delivered.erase(state.id);
}

void Module::forgotten(uint32_t kind) {
    if (kind != MAIDObjectTypeModule || !m_session)
        return;
    // The program is closing the module: the camera's session ends with it.
    if (m_liveView && m_widgets.count(CNkCapLiveViewStatus))
        m_session->setToggle(m_widgets[CNkCapLiveViewStatus], false);
    m_liveView = false;
    m_session.reset();
    m_journal.close();
    m_pictures.clear();
    // Pictures the client did not say it saved stay on the camera.
    m_delivered.clear();
    m_settingValues.clear();
    restoreCaptureTarget();
}

bool Module::poll(bool moduleLevel) {
    if (moduleLevel) {
        if (!m_session) {
            lookForCamera();
        } else if (!m_transfer) {
            drainIdleEvents();
            recoverLeftovers();
            refreshSettings();
        }
    }
    return true;
}

// ---- The camera comes and goes -----------------------------------------------------------

void Module::lookForCamera() {
    const Clock::time_point now = Clock::now();
    if (now < m_nextLook || !m_moduleObject)
        return;
    m_nextLook = now + kLookInterval;
    std::vector<Candidate> extra;
    {
        std::lock_guard<std::mutex> lock(m_portsMutex);
        extra = m_extraPorts;
    }
    for (const Candidate& candidate : m_finder.find(m_context.get(), extra)) {
        const int result = Session::open(candidate, m_finder.abilities(), m_session);
        if (result == GP_ERROR_IO_USB_CLAIM) {
            if (std::find(m_claimReported.begin(), m_claimReported.end(), candidate.port) ==
                m_claimReported.end()) {
                m_claimReported.push_back(candidate.port);
                log("the " + candidate.model + " on " + candidate.port +
                    " could not be claimed: another program holds the camera, usually the "
                    "desktop's gvfs (its gphoto2 volume monitor mounts cameras as they are "
                    "plugged in). Unmount the camera in the file manager, or run "
                    "\"gio mount -s gphoto2\", and Glimmerbox takes it at its next look.");
            }
            continue;
        }
        if (result != GP_OK)
            continue;
        std::erase(m_claimReported, candidate.port);
        findWidgets();
        std::string serial;
        if (m_session->readText("serialnumber", serial) != GP_OK || serial.empty())
            serial = candidate.model;
        m_journal.open(serial);
        chooseCaptureTarget();
        findLeftovers();
        // What the client reads at attach; a later change is measured against it.
        m_settingValues.clear();
        const std::map<uint32_t, const char*> widgets = m_widgets; // a lost camera clears it
        for (const auto& [capability, name] : widgets) {
            std::string value;
            if (readSetting(capability, value))
                m_settingValues[capability] = value;
        }
        if (!m_session)
            return; // gone while it was read: looked for again at the next look
        m_settingsChanged = false;
        m_nextSettingsRead = Clock::now() + kSettingsReadInterval;
        m_recoverPending = true;
        queueEvent(m_moduleObject, MAIDEventChildAdded, MAID_SOURCE_ID);
        return;
    }
}

void Module::cameraGone() {
    if (m_transfer) {
        // Paid from the next Async call: the transfer that finds the camera gone is still
        // on the stack.
        m_completions.push_back(transferCompletion(*m_transfer, MAIDResultNoSource));
        m_transfer.reset();
    }
    m_session.reset();
    // What the journal holds stays on disk for the next attach.
    m_journal.close();
    restoreCaptureTarget();
    m_widgets.clear();
    m_pictures.clear();
    m_delivered.clear();
    m_settingValues.clear();
    m_recoverPending = false;
    m_leftovers.clear();
    m_unclaimedFiles.clear();
    m_liveView = false;
    m_liveViewFrame.clear();
    dropCameraEvents();
    queueEvent(m_moduleObject, MAIDEventChildRemoved, MAID_SOURCE_ID);
    m_nextLook = Clock::now() + kLookInterval;
}

int32_t Module::failure(int gpResult) {
    if (gpResult == GP_ERROR_CAMERA_BUSY)
        return MAIDResultBusy;
    if (gpResult == GP_ERROR_NOT_SUPPORTED)
        return MAIDResultNotSupported;
    if (gpResult == GP_ERROR_BAD_PARAMETERS)
        return MAIDResultBadParameter;
    if (gpResult == GP_ERROR_NO_MEMORY)
        return MAIDResultNoMemory;
    if (gpResult == GP_ERROR_CANCEL)
        return MAIDResultAborted;
    if (isConnectionError(gpResult) && m_session) {
        // One failed call may be a hiccup; a camera that does not answer a plain question
        // either is gone.
        std::string ignored;
        const char* probe = widgetFor(CNkCapBatteryLevel);
        if (!probe && !m_widgets.empty())
            probe = m_widgets.begin()->second;
        if (!probe || isConnectionError(m_session->readText(probe, ignored))) {
            cameraGone();
            return MAIDResultNoSource;
        }
    }
    return MAIDResultUnexpected;
}

// Reads what the camera says while no shot is in flight: pictures taken on the body itself,
// and a lost connection.
void Module::drainIdleEvents() {
    for (int i = 0; i < kIdleEventLimit && m_session; ++i) {
        Session::Event event;
        const int result = m_session->waitForEvent(1, event);
        if (result != GP_OK) {
            failure(result);
            return;
        }
        if (event.type == GP_EVENT_TIMEOUT)
            break;
        if (event.type == GP_EVENT_FILE_ADDED) {
            m_unclaimedFiles.push_back({event.folder, event.name, fileKind(event.name)});
        } else if (event.type == GP_EVENT_UNKNOWN && isPropertyChange(event.text)) {
            m_settingsChanged = true; // a dial turned on the body
        } else if (event.type == GP_EVENT_CAPTURE_COMPLETE && !m_unclaimedFiles.empty()) {
            addPicture(std::move(m_unclaimedFiles));
            m_unclaimedFiles.clear();
        }
    }
    if (!m_unclaimedFiles.empty()) {
        addPicture(std::move(m_unclaimedFiles));
        m_unclaimedFiles.clear();
    }
}

void Module::addPicture(std::vector<CameraFileRef> files) {
    // A RAW+JPEG pair is transferred JPEG first: the client holds the JPEG until its RAW.
    std::stable_sort(files.begin(), files.end(),
                     [](const CameraFileRef& a, const CameraFileRef& b) {
                         return (a.kind == MAIDFileDataTypeRAW) < (b.kind == MAIDFileDataTypeRAW);
                     });
    noteFiles(files);
    const uint32_t id = m_nextPictureId++;
    m_pictures.push_back({id, std::move(files)});
    queueEvent(findById(MAIDObjectTypeSource, MAID_SOURCE_ID), MAIDEventChildAdded, id);
}

std::optional<Module::Clock::duration> Module::releaseWait() {
    std::string speed;
    if (const char* widget = widgetFor(CNkCapShutterSpeed))
        m_session->readText(widget, speed); // unread: an unknown speed, waited for as the longest
    // Noise reduction is assumed on unless the body says it is off: a longer wait costs
    // nothing when the picture comes, a shorter one fails a shot still in the camera.
    bool noiseReduction = true;
    std::string setting;
    if (m_session->readText(kNoiseReductionWidget, setting) == GP_OK)
        noiseReduction = !(isLibraryText(setting, "Off") || setting == "0");
    const auto limit =
        camera::releaseWaitLimit(camera::shutterTime(openShutterText(speed)), noiseReduction);
    if (!limit)
        return std::nullopt;
    return std::chrono::duration_cast<Clock::duration>(*limit * m_timeScale.load());
}

// Releases the shutter and waits, inside this call, until the camera has announced the
// shot's files: a release that brings no picture is a failed shot, not a silent one. The wait
// covers the exposure the shutter speed asks for; an open shutter (Bulb) is waited for until
// the camera delivers or goes.
int32_t Module::release(tagNkMAIDObject* source) {
    const std::optional<Clock::duration> wait = releaseWait();
    const int triggered = m_session->trigger();
    if (triggered == GP_ERROR_CAMERA_BUSY)
        return MAIDResultRetry;
    if (triggered != GP_OK) {
        if (saysOutOfFocus(m_session->lastError()))
            return MAIDResultOutOfFocus;
        if (saysStoreFull(m_session->lastError())) {
            log("the camera's memory is full: " + m_session->lastError());
            return MAIDResultMemoryFull;
        }
        return failure(triggered);
    }
    std::vector<CameraFileRef> files;
    const Clock::time_point started = Clock::now();
    Clock::time_point lastFile{};
    bool complete = false;
    bool storeFull = false;
    while (!complete && !storeFull) {
        const Clock::time_point now = Clock::now();
        if ((wait && now - started > *wait) ||
            (!files.empty() && now - lastFile > kQuietAfterFiles))
            break;
        Session::Event event;
        const int result = m_session->waitForEvent(kEventWaitMs, event);
        if (result != GP_OK) {
            const int32_t mapped = failure(result);
            if (!m_session)
                return mapped;
            continue;
        }
        switch (event.type) {
        case GP_EVENT_FILE_ADDED:
            files.push_back({event.folder, event.name, fileKind(event.name)});
            lastFile = Clock::now();
            break;
        case GP_EVENT_CAPTURE_COMPLETE:
            complete = !files.empty();
            break;
        case GP_EVENT_UNKNOWN:
            if (isPropertyChange(event.text))
                m_settingsChanged = true;
            else if (isStoreFull(event.text))
                storeFull = true; // no more files come of this shot
            break;
        default:
            break;
        }
    }
    if (files.empty() && storeFull) {
        // Said at once: waiting out the shot's limit would tell the photographer nothing.
        log("the camera's memory is full: the shot was not stored");
        return MAIDResultMemoryFull;
    }
    if (files.empty()) {
        log("the camera released but announced no picture");
        return MAIDResultUnexpected;
    }
    addPicture(std::move(files));
    queueEvent(source, MAIDEventCaptureComplete, 0);
    return MAIDResultOK;
}

int32_t Module::startCapability(tagNkMAIDObject* object, const ObjectState& state,
                                uint32_t capabilityId, MAIDCompletionProc proc, MAIDRef ref) {
    switch (capabilityId) {
    case CNkCapAFCapture: {
        // A release to the card is noted first: a run that ends before the body announces
        // the shot finds it at the next attach as the first file after the card's newest.
        std::optional<JournalRelease> position;
        if (m_toCard)
            position = cardPosition();
        if (position && !m_journal.setRelease(*position))
            log("could not write the camera's journal: a shot cut off by a crash is not "
                "taken at the next attach");
        const int32_t result = release(object);
        if (position)
            m_journal.endRelease({});
        if (result != MAIDResultOK)
            return result;
        return owe(object, capabilityId, proc, ref, MAIDResultOK);
    }
    case CNkCapImageAcquire:
        return beginTransfer(object, state, proc, ref);
    default:
        return MAIDResultNotSupported;
    }
}

// Downloads every file of the picture, each streamed block by block to the data proc. The
// files stay on the camera: a failed transfer can be tried again from the start, and a whole
// one is deleted only when the client says the program has saved it (deleteDelivered). A
// crash in between leaves the picture on the camera.
void Module::stepTransfer() {
    const maidmodule::Transfer t = *m_transfer;
    const auto picture = std::find_if(m_pictures.begin(), m_pictures.end(),
                                      [&](const Picture& p) { return p.id == t.pictureId; });
    int32_t result = picture == m_pictures.end() ? MAIDResultBadObject : MAIDResultOK;
    const std::vector<CameraFileRef> files =
        picture == m_pictures.end() ? std::vector<CameraFileRef>() : picture->files;
    for (const CameraFileRef& file : files) {
        if (result != MAIDResultOK || !m_session || !m_transfer)
            break;
        uint64_t size = 0;
        if (const int got = m_session->fileSize(file.folder, file.name, size); got != GP_OK) {
            result = failure(got);
            break;
        }
        if (size > UINT32_MAX) {
            result = MAIDResultNotSupported;
            break;
        }
        uint64_t received = 0;
        const auto chunk = [&](const unsigned char* bytes, uint64_t length) {
            ObjectState* state = find(t.dataObject);
            if (!state || !state->dataProc.proc || received + length > size)
                return false;
            const auto start = static_cast<uint32_t>(received);
            received += length;
            maidmodule::sendBlock(state->dataProc, file.kind, static_cast<uint32_t>(size), start,
                                  static_cast<uint32_t>(length), bytes);
            return true;
        };
        const auto progress = [&](uint64_t done, uint64_t total) {
            if (ObjectState* state = find(t.dataObject))
                maidmodule::reportProgress(
                    state->progressProc,
                    static_cast<uint32_t>(std::min<uint64_t>(done, UINT32_MAX)),
                    static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
        };
        const int got =
            m_session->download(file.folder, file.name, chunk, progress,
                                std::chrono::duration_cast<std::chrono::milliseconds>(kStallLimit));
        if (got != GP_OK) {
            result = failure(got);
            break;
        }
        if (received != size) {
            log("a file came " + std::to_string(size - received) + " bytes short: " + file.name);
            result = MAIDResultUnexpected;
        }
    }
    if (!m_transfer)
        return; // ended by the camera going; its completion is already owed
    if (result == MAIDResultOK && m_session) {
        m_delivered[t.pictureId] = files;
        std::erase_if(m_pictures, [&](const Picture& p) { return p.id == t.pictureId; });
    }
    completeTransfer(result);
}

} // namespace gphotomodule
