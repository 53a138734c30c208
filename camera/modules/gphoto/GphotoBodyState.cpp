// What the libgphoto2 module keeps in step with the body while it is attached: the settings
// the photographer turns on the camera, where the body captures to (and the user's own
// libgphoto2 setting for it), and the pictures that wait in the camera's memory.
#include "GphotoModule.h"
#include "GphotoTexts.h"

#include <gphoto2/gphoto2-result.h>
#include <gphoto2/gphoto2-setting.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>
#include <cstdlib>
#include <fstream>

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

// libgphoto2 can empty a setting but not remove it, and writes every setting it knows back
// to its file, so the emptied note is taken out of the file by hand: a restored target
// leaves nothing of ours behind. The file is replaced whole (written aside, then renamed),
// so a crash leaves either version.
void dropNoteFromSettingsFile() {
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return;
    const std::string path = std::string(home) + "/.gphoto/settings";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    const std::string prefix = std::string(kNoteId) + "=";
    std::string kept;
    bool dropped = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            dropped = true;
            continue;
        }
        kept += line + '\n';
    }
    in.close();
    if (!dropped)
        return;
    const std::string aside = path + ".glimmerbox-new";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << kept;
        if (!out.flush()) {
            std::remove(aside.c_str());
            return;
        }
    }
    if (std::rename(aside.c_str(), path.c_str()) != 0)
        std::remove(aside.c_str());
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

// A picture on the card outlives a killed program, a crash and an unplugged camera, and is
// taken at the next attach; one in the camera's memory is fetched by libgphoto2 itself as the
// body announces it and then lives only in this process. So pictures go to the card when the
// body has one, and into its memory only when it has none.
void Module::chooseCaptureTarget() {
    m_toCard = false;
    const char* target = widgetFor(kCaptureTarget);
    Radio radio;
    if (!target || m_session->readRadio(target, radio) != GP_OK)
        return;
    const bool card = hasCard();
    const auto wanted = std::find_if(radio.choices.begin(), radio.choices.end(),
                                     [card](const std::string& choice) {
                                         return isCameraMemory(choice) != card;
                                     });
    if (wanted == radio.choices.end())
        return;
    if (radio.current >= 0 && radio.choices[static_cast<size_t>(radio.current)] == *wanted) {
        m_toCard = card;
        return; // nothing to change, so nothing is written to the user's settings
    }
    const std::string users = settingGet(kDriverId, kTargetKey);
    // A note that is still there is the user's value from before a killed run.
    if (!users.empty() && settingGet(kNoteId, kNoteKey).empty())
        settingSet(kNoteId, kNoteKey, users);
    if (m_session->setRadio(target, *wanted) == GP_OK)
        m_toCard = card;
}

bool Module::hasCard() {
    std::vector<std::string> stores;
    if (m_session->listFolders("/", stores) != GP_OK)
        return false;
    return std::any_of(stores.begin(), stores.end(),
                       [](const std::string& name) { return name.rfind("store_", 0) == 0; });
}

namespace {

// The folders in the stores' DCIM folders, in the camera's order of use (by name); false
// when the card could not be read.
bool cardFolders(Session& session, std::vector<std::string>& folders) {
    folders.clear();
    std::vector<std::string> stores;
    if (session.listFolders("/", stores) != GP_OK)
        return false;
    std::sort(stores.begin(), stores.end());
    for (const std::string& store : stores) {
        if (store.rfind("store_", 0) != 0)
            continue;
        const std::string dcim = "/" + store + "/DCIM";
        std::vector<std::string> names;
        if (session.listFolders(dcim, names) != GP_OK)
            continue; // no DCIM folder yet: an empty card
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            folders.push_back(dcim + "/" + name);
    }
    return true;
}

} // namespace

std::optional<JournalRelease> Module::cardPosition() {
    std::vector<std::string> folders;
    if (!cardFolders(*m_session, folders))
        return std::nullopt;
    if (folders.empty())
        return JournalRelease{};
    std::vector<std::string> names;
    if (m_session->listFiles(folders.back(), names) != GP_OK)
        return std::nullopt;
    return JournalRelease{folders.back(),
                          names.empty() ? std::string()
                                        : *std::max_element(names.begin(), names.end())};
}

// The files of the first shot made after `before`: the first name (by folder, then name)
// past it, and the files that share its stem there.
std::vector<CameraFileRef> Module::filesOfRelease(const JournalRelease& before) {
    std::vector<CameraFileRef> after;
    std::vector<std::string> folders;
    cardFolders(*m_session, folders);
    for (const std::string& folder : folders) {
        if (!before.folder.empty() && folder < before.folder)
            continue;
        std::vector<std::string> names;
        if (m_session->listFiles(folder, names) != GP_OK)
            continue;
        for (const std::string& name : names)
            if (fileKind(name) != 0 && (folder != before.folder || name > before.lastName))
                after.push_back({folder, name, fileKind(name)});
    }
    if (after.empty())
        return after;
    const auto order = [](const CameraFileRef& a, const CameraFileRef& b) {
        return std::tie(a.folder, a.name) < std::tie(b.folder, b.name);
    };
    const CameraFileRef first = *std::min_element(after.begin(), after.end(), order);
    const auto stem = [](const std::string& name) { return name.substr(0, name.rfind('.')); };
    std::erase_if(after, [&](const CameraFileRef& f) {
        return f.folder != first.folder || stem(f.name) != stem(first.name);
    });
    return after;
}

void Module::restoreCaptureTarget() {
    const std::string noted = settingGet(kNoteId, kNoteKey);
    if (!noted.empty()) {
        settingSet(kDriverId, kTargetKey, noted);
        settingSet(kNoteId, kNoteKey, std::string());
    }
    dropNoteFromSettingsFile();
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
        const int result = m_session->remove(file.folder, file.name);
        if (result != GP_OK && result != GP_ERROR_FILE_NOT_FOUND) {
            log("could not delete " + file.name + " from the camera (" +
                gp_result_as_string(result) + "); it stays there");
            continue;
        }
        if (!m_journal.remove(file.folder, file.name))
            log("could not write the camera's journal: " + file.name +
                " may be taken again at the next attach");
    }
}

void Module::noteFiles(const std::vector<CameraFileRef>& files) {
    // A file in the camera's memory ("/") lives only in this process: nothing to note.
    std::vector<JournalFile> noted;
    for (const CameraFileRef& file : files) {
        if (file.folder == "/" || file.kind == 0)
            continue;
        uint64_t size = 0;
        if (m_session)
            m_session->fileSize(file.folder, file.name, size); // unread: any size matches
        noted.push_back({file.folder, file.name, size});
    }
    if (!noted.empty() && !m_journal.add(noted))
        log("could not write the camera's journal: a picture not saved by the end of this run "
            "stays on the camera's card but is not taken at the next attach");
}

// The pictures an earlier run noted and did not delete are still on the card, unless someone
// took them off: each is announced again when the card still holds a file of that name and
// size. Other files on the card are never touched. A release that was under way when that run
// ended gave the first shot after the card's newest file of the time. Files of one shot share
// a name and differ in their extension.
void Module::findLeftovers() {
    if (const std::optional<JournalRelease> release = m_journal.release()) {
        std::vector<JournalFile> made;
        for (const CameraFileRef& file : filesOfRelease(*release))
            made.push_back({file.folder, file.name, 0});
        m_journal.endRelease(made);
    }
    m_leftovers = m_journal.files();
}

void Module::recoverLeftovers() {
    if (!m_recoverPending || !m_session || !findById(MAIDObjectTypeSource, MAID_SOURCE_ID))
        return;
    m_recoverPending = false;
    const std::vector<JournalFile> noted = std::move(m_leftovers);
    m_leftovers.clear();
    const auto announced = [this](const JournalFile& file) {
        const auto same = [&](const CameraFileRef& f) {
            return f.folder == file.folder && f.name == file.name;
        };
        return std::any_of(m_pictures.begin(), m_pictures.end(),
                           [&](const Picture& p) {
                               return std::any_of(p.files.begin(), p.files.end(), same);
                           }) ||
               std::any_of(m_unclaimedFiles.begin(), m_unclaimedFiles.end(), same);
    };
    std::map<std::pair<std::string, std::string>, std::vector<CameraFileRef>> shots;
    for (const JournalFile& file : noted) {
        if (announced(file))
            continue;
        uint64_t size = 0;
        const int result = m_session->fileSize(file.folder, file.name, size);
        if (result == GP_OK && (file.size == 0 || size == file.size)) {
            shots[{file.folder, file.name.substr(0, file.name.rfind('.'))}].push_back(
                {file.folder, file.name, fileKind(file.name)});
        } else if (result == GP_OK || result == GP_ERROR_FILE_NOT_FOUND ||
                   result == GP_ERROR_DIRECTORY_NOT_FOUND) {
            m_journal.remove(file.folder, file.name); // gone, or another file by now
        } else if (isConnectionError(result)) {
            failure(result);
            return;
        }
    }
    if (!shots.empty())
        log(std::to_string(shots.size()) +
            " picture(s) left on the camera by an earlier run are transferred now");
    for (auto& [where, files] : shots)
        addPicture(std::move(files));
}

} // namespace gphotomodule
