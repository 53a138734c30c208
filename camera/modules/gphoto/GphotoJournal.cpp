/*
 * Keeps, per camera, the camera files the module was told of and has not yet deleted, plus a
 * release in progress, as a tab-separated text file named after the camera's key. open loads an
 * earlier run's file into m_files and m_release. Each change edits them in memory, then save
 * rewrites the whole file through a synced ".new" file renamed over it, or unlinks it when nothing
 * is pending. Without a successful open there is no path, and every save returns false.
 */
#include "GphotoJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace gphotomodule {
namespace {

// A camera's text as a file name: letters, digits, '-' and '_' only.
std::string safeName(const std::string& key) {
    // "D750 #1" becomes "D750__1", and an empty key gives "camera".
    std::string name;
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name.empty() ? std::string("camera") : name;
}

// A field the journal can hold: a tab or a line break would split its line.
bool fits(const std::string& text) {
    return text.find_first_of("\t\n\r") == std::string::npos;
}

bool makeFolders(const std::string& path) {
    // Search starts at index 1, so a leading slash is no folder of its own: "/a/b" makes "/a" then
    // "/a/b", and existing folders count as made.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried; any other error or a zero-byte write fails.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::string journalFolder() {
    // Only absolute values are used; empty or relative ones are skipped.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::string(data) + "/Glimmerbox/Cameras";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.local/share/Glimmerbox/Cameras";
    return {};
}

void Journal::open(const std::string& key, const std::string& folder) {
    close();
    const std::string where = folder.empty() ? journalFolder() : folder;
    if (where.empty())
        return;
    m_path = where + "/" + safeName(key) + ".pending";
    // A missing file reads no lines, so the journal starts empty.
    std::ifstream in(m_path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind, first, second, third;
        // Lines are "file\tsize\tfolder\tname" or "release\tfolder\tlastName". Other kinds are
        // ignored, and an unparsable size reads as 0 (unknown).
        std::getline(fields, kind, '\t');
        std::getline(fields, first, '\t');
        std::getline(fields, second, '\t');
        std::getline(fields, third);
        if (kind == "file" && !second.empty() && !third.empty())
            m_files.push_back({second, third, std::strtoull(first.c_str(), nullptr, 10)});
        else if (kind == "release")
            m_release = JournalRelease{first, second};
    }
}

void Journal::close() {
    m_path.clear();
    m_files.clear();
    m_release.reset();
}

bool Journal::addFiles(const std::vector<JournalFile>& files) {
    bool changed = false;
    for (const JournalFile& file : files) {
        if (!fits(file.folder) || !fits(file.name))
            continue;
        // Duplicates are matched on folder and name only; the size is not compared.
        const bool known = std::any_of(m_files.begin(), m_files.end(), [&](const JournalFile& f) {
            return f.folder == file.folder && f.name == file.name;
        });
        if (!known) {
            m_files.push_back(file);
            changed = true;
        }
    }
    return changed;
}

bool Journal::add(const std::vector<JournalFile>& files) {
    // Nothing new means nothing to write, which counts as success.
    return !addFiles(files) || save();
}

bool Journal::remove(const std::string& folder, const std::string& name) {
    const auto erased = std::erase_if(m_files, [&](const JournalFile& f) {
        return f.folder == folder && f.name == name;
    });
    return erased == 0 || save();
}

bool Journal::setRelease(const std::optional<JournalRelease>& release) {
    if (release && (!fits(release->folder) || !fits(release->lastName)))
        return false;
    m_release = release;
    return save();
}

bool Journal::endRelease(const std::vector<JournalFile>& files) {
    const bool hadRelease = m_release.has_value();
    // addFiles always runs first; an open release counts as a change even when no file is new.
    const bool changed = addFiles(files) || hadRelease;
    m_release.reset();
    return !changed || save();
}

bool Journal::save() const {
    if (m_path.empty())
        return false;
    const std::string folder = m_path.substr(0, m_path.rfind('/'));
    if (m_files.empty() && !m_release) {
        // Nothing pending: nothing is left behind.
        return ::unlink(m_path.c_str()) == 0 || errno == ENOENT;
    }
    std::string text;
    if (m_release)
        text += "release\t" + m_release->folder + "\t" + m_release->lastName + "\n";
    for (const JournalFile& file : m_files)
        text += "file\t" + std::to_string(file.size) + "\t" + file.folder + "\t" + file.name + "\n";
    if (!makeFolders(folder))
        return false;
    const std::string aside = m_path + ".new";
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // On any failure the ".new" file is removed and the old journal stays in place.
    if (::close(fd) != 0 || !written || std::rename(aside.c_str(), m_path.c_str()) != 0) {
        ::unlink(aside.c_str());
        return false;
    }
    // The rename itself is made durable with the folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace gphotomodule
