// What the libgphoto2 module keeps in step with the body while it is attached: the settings
// the photographer turns on the camera, where the body captures to (and the user's own
// libgphoto2 setting for it), and the pictures that wait in the camera's memory.
#include "GphotoModule.h"
#include "GphotoTexts.h"

#include <gphoto2/gphoto2-result.h>
#include <gphoto2/gphoto2-setting.h>

#include <algorithm>

namespace gphotomodule {
namespace {

// The key under which the capture-target widget is kept in the widget table.
constexpr uint32_t kCaptureTarget = 0;

// libgphoto2's PTP driver keeps the capture target in the user's libgphoto2 settings file
// ("ptp2=capturetarget=card"), where every libgphoto2 program reads it; setting the widget
// writes it there. The user's value is noted in the same file under our own name before it
// changes, so that it is put back when the camera is closed, or at the next start after a
// run that was killed.
char kDriverId[] = "ptp2";
char kTargetKey[] = "capturetarget";
char kNoteId[] = "glimmerbox";
char kNoteKey[] = "ptp2-capturetarget";
// libgphoto2 keeps a value in 256 bytes; room to spare.
constexpr size_t kSettingBytes = 1024;

std::string settingGet(char* id, char* key) {
    char value[kSettingBytes] = {};
    if (gp_setting_get(id, key, value) != GP_OK)
        return {};
    value[kSettingBytes - 1] = '\0';
    return value;
}

void settingSet(char* id, char* key, const std::string& value) {
    std::string copy = value;
    gp_setting_set(id, key, copy.data());
}

bool isCameraMemory(const std::string& choice) {
    return isLibraryText(choice, "Internal RAM");
}

// A setting's value as compared between two reads: its choices, then its current value.
constexpr char kChoiceEnd = '\x1f';
constexpr char kChoicesEnd = '\x1e';

std::string choicesOf(const std::string& value) {
    return value.substr(0, value.find(kChoicesEnd));
}

} // namespace

bool Module::readSetting(uint32_t capability, std::string& value) {
    const char* widget = widgetFor(capability);
    if (!widget || !m_session || capability == kCaptureTarget || capability == CNkCapLiveViewStatus)
        return false;
    Radio radio;
    int result = m_session->readRadio(widget, radio);
    if (result == GP_OK) {
        value.clear();
        for (const std::string& choice : radio.choices)
            value += choice + kChoiceEnd;
        value += kChoicesEnd;
        if (radio.current >= 0)
            value += radio.choices[static_cast<size_t>(radio.current)];
        return true;
    }
    if (result == GP_ERROR_NOT_SUPPORTED) {
        std::string text;
        result = m_session->readText(widget, text);
        if (result == GP_OK) {
            value = kChoicesEnd + text;
            return true;
        }
    }
    if (isConnectionError(result))
        failure(result);
    return false;
}

// Bodies report a turned dial as a property change, but not every body reports every
// property, so the settings are also read again now and then while the camera is idle. The
// client hears only of those that differ from the last read: a value, or a whole list (a new
// lens brings other apertures).
void Module::refreshSettings() {
    const Clock::time_point now = Clock::now();
    if (!m_session || (!m_settingsChanged && now < m_nextSettingsRead))
        return;
    tagNkMAIDObject* source = findById(MAIDObjectTypeSource, MAID_SOURCE_ID);
    if (!source)
        return; // the client reads every setting when it opens the camera
    m_settingsChanged = false;
    m_nextSettingsRead = now + kSettingsReadInterval;
    const std::map<uint32_t, const char*> widgets = m_widgets; // a lost camera clears it
    for (const auto& [capability, name] : widgets) {
        std::string value;
        if (!m_session)
            return;
        if (!readSetting(capability, value))
            continue;
        const auto known = m_settingValues.find(capability);
        if (known == m_settingValues.end()) {
            m_settingValues[capability] = value;
            continue;
        }
        if (known->second == value)
            continue;
        const bool listChanged = choicesOf(known->second) != choicesOf(value);
        known->second = value;
        if (listChanged)
            queueEvent(source, MAIDEventCapabilityChanged, capability);
        queueEvent(source, MAIDEventValueChanged, capability);
    }
}

void Module::captureIntoCameraMemory() {
    // Pictures go to the camera's memory and are downloaded at once, so none is left
    // behind on a card that Glimmerbox does not read.
    const char* target = widgetFor(kCaptureTarget);
    Radio radio;
    if (!target || m_session->readRadio(target, radio) != GP_OK)
        return;
    if (radio.current >= 0 && isCameraMemory(radio.choices[static_cast<size_t>(radio.current)]))
        return; // nothing to change, so nothing is written to the user's settings
    const auto memory = std::find_if(radio.choices.begin(), radio.choices.end(), isCameraMemory);
    if (memory == radio.choices.end())
        return;
    const std::string users = settingGet(kDriverId, kTargetKey);
    // A note that is still there is the user's value from before a killed run.
    if (!users.empty() && settingGet(kNoteId, kNoteKey).empty())
        settingSet(kNoteId, kNoteKey, users);
    m_session->setRadio(target, *memory);
}

void Module::restoreCaptureTarget() {
    const std::string noted = settingGet(kNoteId, kNoteKey);
    if (noted.empty())
        return;
    settingSet(kDriverId, kTargetKey, noted);
    settingSet(kNoteId, kNoteKey, std::string());
}

void Module::deleteDelivered(uint32_t pictureId) {
    const auto it = m_delivered.find(pictureId);
    if (it == m_delivered.end())
        return;
    const std::vector<CameraFileRef> files = std::move(it->second);
    m_delivered.erase(it);
    for (const CameraFileRef& file : files) {
        if (!m_session)
            return; // the camera went: the rest stays on it
        if (const int result = m_session->remove(file.folder, file.name); result != GP_OK)
            log("could not delete " + file.name + " from the camera (" +
                gp_result_as_string(result) + "); it stays there");
    }
}

// A picture that the program was killed before having stays in the camera's memory, the
// folder "/" where libgphoto2 puts what a body captures into its memory (a card's pictures lie
// in folders below, and are never touched). Files of one shot share a name and differ in
// their extension.
void Module::recoverLeftovers() {
    if (!m_recoverPending || !m_session || !findById(MAIDObjectTypeSource, MAID_SOURCE_ID))
        return;
    m_recoverPending = false;
    std::vector<std::string> names;
    if (const int result = m_session->listFiles("/", names); result != GP_OK) {
        if (isConnectionError(result))
            failure(result);
        return;
    }
    const auto announced = [this](const std::string& name) {
        const auto named = [&](const CameraFileRef& f) { return f.name == name; };
        return std::any_of(m_pictures.begin(), m_pictures.end(),
                           [&](const Picture& p) {
                               return std::any_of(p.files.begin(), p.files.end(), named);
                           }) ||
               std::any_of(m_unclaimedFiles.begin(), m_unclaimedFiles.end(), named);
    };
    std::map<std::string, std::vector<CameraFileRef>> shots; // by name: the oldest first
    for (const std::string& name : names) {
        const uint32_t kind = fileKind(name);
        if (kind == 0 || announced(name))
            continue;
        shots[name.substr(0, name.rfind('.'))].push_back({"/", name, kind});
    }
    if (!shots.empty())
        log(std::to_string(shots.size()) +
            " picture(s) left in the camera's memory by an earlier run are transferred now");
    for (auto& [stem, files] : shots)
        addPicture(std::move(files));
}

} // namespace gphotomodule
