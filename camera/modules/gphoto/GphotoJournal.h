// The pictures of one camera that the libgphoto2 module was told of and has not yet deleted
// there, kept on disk: a run killed (or a camera unplugged, or a program quit) before a
// picture was saved finds exactly those pictures again at the next attach, and never another
// file on the card.
//
// Thread: the module's (the camera worker). One file per camera in the program's data folder,
// replaced whole at every change (written aside, synced, renamed), so a crash leaves the old
// or the new journal, never a torn one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gphotomodule {

// One camera file: where it is, and its size when it was noted (0: unknown, any size).
struct JournalFile {
    std::string folder;
    std::string name;
    uint64_t size = 0;
};

// A release under way to the card: the card's newest file before it, in its newest folder
// (both empty when the card had none). The release's own files come after it.
struct JournalRelease {
    std::string folder;
    std::string lastName;
};

class Journal {
public:
    // Reads the journal of the camera `key` (its serial number, else its model) as an earlier
    // run left it. `folder` empty: the program's data folder.
    void open(const std::string& key, const std::string& folder = std::string());
    void close();
    bool isOpen() const { return !m_path.empty(); }

    const std::vector<JournalFile>& files() const { return m_files; }
    const std::optional<JournalRelease>& release() const { return m_release; }

    // Each change is on disk when it returns true; false when it could not be written
    // (the change is still held for this run).
    bool add(const std::vector<JournalFile>& files);
    bool remove(const std::string& folder, const std::string& name);
    bool setRelease(const std::optional<JournalRelease>& release);
    // Notes `files` and ends the release under way, in one write.
    bool endRelease(const std::vector<JournalFile>& files);

private:
    bool addFiles(const std::vector<JournalFile>& files);
    bool save() const;

    std::string m_path;
    std::vector<JournalFile> m_files;
    std::optional<JournalRelease> m_release;
};

// The program's data folder for camera journals: $XDG_DATA_HOME/Glimmerbox/Cameras, else
// ~/.local/share/Glimmerbox/Cameras; empty when neither is known.
std::string journalFolder();

} // namespace gphotomodule
