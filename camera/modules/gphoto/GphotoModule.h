// The libgphoto2 camera module: one camera opened through libgphoto2 (GphotoSession) behind
// the module protocol; its capabilities are the configuration widgets the body has.
//
// One Module exists per loaded library, owned by the entry point (GphotoEntry.cpp), which
// destroys it with the library unless a call is still inside. Everything runs on the thread that
// calls the entry point (the camera worker); only the extra ports of the control API arrive from
// other threads, under a lock. Callbacks into the client may re-enter the entry, so no reference
// into the object table is held across a callback.
#pragma once

#include "GphotoJournal.h"
#include "GphotoSession.h"
#include "MaidInterface.h"
#include "ProtocolModule.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gphotomodule {

// How often the published settings are read again when the body says nothing of a change.
inline constexpr std::chrono::milliseconds kSettingsReadInterval{1000};

// One file on the camera.
struct CameraFileRef {
    std::string folder;
    std::string name;
    uint32_t kind; // MAIDFileDataType, 0 when not an image we deliver
};

// The kind of a camera file by its name's extension (MAIDFileDataType), 0 when it is no
// image we deliver.
uint32_t fileKind(const std::string& name);

// One picture: the files of one release (a JPEG, a RAW, or both).
struct Picture {
    uint32_t id;
    std::vector<CameraFileRef> files;
};

// The camera setting behind a capability: the widget names bodies use for it, first found
// first.
struct SettingWidget {
    uint32_t capability;
    std::vector<const char*> names;
};

class Module : public maidmodule::ProtocolModule {
public:
    Module();
    ~Module() override;

    // A camera on a port that libgphoto2's detection does not list (a camera library on
    // the `disk` port, or a port given by hand); tried like a detected one. Any thread.
    void addPort(const std::string& model, const std::string& port);
    // Multiplies the wait for a release's pictures by `scale` (1 unless a test plays a long
    // exposure in little time). Any thread.
    void setTimeScale(double scale);

private:
    using Clock = std::chrono::steady_clock;

    using ObjectState = maidmodule::ObjectState;

    // ---- Objects: the camera's session and the pictures it holds ----
    bool hasCamera() const override;
    std::vector<uint32_t> pictureIds() const override;
    void moduleOpened() override;
    // Closing a picture's item leaves its files on the camera unless the client said it
    // has saved them (CNkCapItemSaved), which deleted them.
    void closing(const ObjectState& state) override;
    // Closing the module object ends the camera's session.
    void forgotten(uint32_t kind) override;
    void lookForCamera();
    void cameraGone();
    void addPicture(std::vector<CameraFileRef> files);
    // Deletes from the camera the files of a picture whose transfer came whole, once the
    // client says the program has saved it.
    void deleteDelivered(uint32_t pictureId);
    // Announces the pictures that an earlier run (killed, quit or unplugged before it had
    // saved them) left on the camera, as its journal names them, once the source object is
    // open.
    void recoverLeftovers();
    // At attach, before this run notes anything: what the journal holds of earlier runs,
    // with the shot of a release they left under way.
    void findLeftovers();
    // Notes in the journal the files of a picture about to be announced.
    void noteFiles(const std::vector<CameraFileRef>& files);
    // The card: whether the body has one, where its newest file is (before a release), and
    // the files of the first release after such a place.
    bool hasCard();
    std::optional<JournalRelease> cardPosition();
    std::vector<CameraFileRef> filesOfRelease(const JournalRelease& before);

    // ---- Capabilities: the configuration widgets the body has ----
    std::vector<tagNkMAIDCapInfo> capabilities(uint32_t kind) override;
    void findWidgets();
    const char* widgetFor(uint32_t capability) const;
    int32_t getValue(const ObjectState& state, uint32_t capability, uint32_t dataType,
                     MAIDData data) override;
    int32_t getCamera(uint32_t capability, uint32_t dataType, MAIDData data);
    int32_t getArrayValue(uint32_t capability, uint32_t dataType, MAIDData data) override;
    int32_t setValue(tagNkMAIDObject* object, const ObjectState& state, uint32_t capability,
                     uint32_t dataType, MAIDData data) override;
    int32_t setCamera(uint32_t capability, uint32_t value);
    // The published settings as the body has them now: a changed one is reported to the
    // client. Read after the body says a property changed, and at a bounded rate anyway
    // for bodies that say nothing.
    void refreshSettings();
    // What a setting reads now (its choices and current value), or false when it cannot be
    // read.
    bool readSetting(uint32_t capability, std::string& value);
    // Switches the body to capture to its card when it has one, else into its own memory,
    // noting the user's own libgphoto2 capture target first so that
    // restoreCaptureTarget() can put it back.
    void chooseCaptureTarget();
    void restoreCaptureTarget();

    // ---- Shots, transfers and the pump ----
    // Without a camera the module object's pump looks for one; with one it reads what the
    // body says while no transfer runs.
    bool poll(bool moduleLevel) override;
    void drainIdleEvents();
    int32_t startCapability(tagNkMAIDObject* object, const ObjectState& state, uint32_t capability,
                            MAIDCompletionProc proc, MAIDRef ref) override;
    int32_t release(tagNkMAIDObject* source);
    // How long a release may wait for its pictures at the body's shutter speed and noise
    // reduction; nullopt for an open shutter (Bulb).
    std::optional<Clock::duration> releaseWait();
    // Downloads the picture of the transfer under way, whole, in one Async call.
    void stepTransfer() override;

    // Maps a libgphoto2 failure to a result code; a failure that looks like a lost
    // connection is checked, and a camera that is gone is reported removed.
    int32_t failure(int gpResult);
    void log(const std::string& line);

    Context m_context; // for finding and opening cameras
    Finder m_finder;
    bool m_finderLoaded = false;
    Clock::time_point m_nextLook{};
    std::unique_ptr<Session> m_session;
    std::map<uint32_t, const char*> m_widgets; // capability -> the body's widget name
    std::map<uint32_t, bool> m_widgetReadOnly;
    // Ports refused as "could not claim": reported once until they open.
    std::vector<std::string> m_claimReported;

    std::vector<Picture> m_pictures;
    // Pictures transferred whole whose files stay on the camera until the client says
    // they are saved, or closes their item without.
    std::map<uint32_t, std::vector<CameraFileRef>> m_delivered;
    bool m_recoverPending = false;
    // The attached camera's pending pictures, on disk.
    Journal m_journal;
    // What earlier runs left in the journal, to be announced once the source is open.
    std::vector<JournalFile> m_leftovers;
    // The body captures to its card (else into its memory, which no kill survives).
    bool m_toCard = false;
    // The last value read of each published setting (capability -> value).
    std::map<uint32_t, std::string> m_settingValues;
    bool m_settingsChanged = false;
    Clock::time_point m_nextSettingsRead{};
    uint32_t m_nextPictureId = 0x10001;
    std::vector<CameraFileRef> m_unclaimedFiles; // files the body announced on its own

    // The last enumeration read, for the array read that follows it.
    std::map<uint32_t, std::vector<char>> m_lastLists;
    bool m_liveView = false;

    std::atomic<double> m_timeScale{1.0};
    std::mutex m_portsMutex;
    std::vector<Candidate> m_extraPorts;
};

} // namespace gphotomodule
