#include "OutputFile.h"

#include "Message.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace lumenforge {

namespace {

constexpr int kMaxLinkHops = 40;
constexpr int kMaxNameTries = 100;
// The characters and count that mkstemp puts at the end of a temporary's name.
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kRandomChars = 6;

bool unnamedAllowed = true;

// The temporary a writer is filling and the output path it stands for.
std::string writingPath;
std::string shownPath;

// The folder part of path with its final '/', empty for a bare name.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder as the system calls take it.
std::string openable(const std::string& folder) {
    return folder.empty() ? std::string(".") : folder;
}

// An open file descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now; false (errno set) when the close reports a failed write.
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The file the writer fills before anything reaches the output path. It is
// locked for as long as it is open, which tells a run that cleans up beside
// the output that it is no leftover.
struct Temporary {
    Descriptor fd;
    std::string name;       // its name, empty while it has none
    std::string writerPath; // what the writer opens: the name, or the open file under /proc

    Temporary() = default;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (!name.empty())
            ::unlink(name.c_str());
    }
};

// A hidden temporary's name for an output named base: ".<base>.XXXXXX".
std::string randomName(const std::string& folder, const std::string& base) {
    static std::random_device source;
    std::string name = folder + "." + base + ".";
    for (size_t i = 0; i < kRandomChars; ++i)
        name += kNameChars[source() % (sizeof kNameChars - 1)];
    return name;
}

bool isLeftoverName(const char* name, const std::string& prefix) {
    const size_t length = std::strlen(name);
    if (length != prefix.size() + kRandomChars ||
        prefix.compare(0, prefix.size(), name, prefix.size()) != 0)
        return false;
    for (size_t i = prefix.size(); i < length; ++i) {
        if (!std::strchr(kNameChars, name[i]))
            return false;
    }
    return true;
}

// Removes the hidden temporaries that killed runs left in folder for an
// output named base: the caller's regular files named ".<base>.XXXXXX" with
// one name, that no running writer holds locked. Anything else is left alone.
void removeLeftovers(const std::string& folder, const std::string& base) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(openable(folder).c_str()), &::closedir);
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir.get());
    const std::string prefix = "." + base + ".";
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isLeftoverName(entry->d_name, prefix))
            continue;
        struct stat seen;
        if (::fstatat(dirFd, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid() || seen.st_nlink != 1)
            continue;
        Descriptor fd(
            ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened;
        if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
            opened.st_ino != seen.st_ino || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Still the same file under that name, now that it is locked.
        struct stat now;
        if (::fstatat(dirFd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == seen.st_dev && now.st_ino == seen.st_ino)
            ::unlinkat(dirFd, entry->d_name, 0);
    }
}

// Locks a new temporary's file. False when a cleaning run took its name
// before the lock (the caller makes another).
bool lockTemporary(int fd, bool named) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    struct stat st;
    return !named || (::fstat(fd, &st) == 0 && st.st_nlink > 0);
}

// Creates the temporary in folder (empty: the current one) for an output
// named base. An unnamed file where the file system has them, else a hidden
// ".<base>.XXXXXX" with the permissions of a newly created output. False with
// errno set.
bool createTemporary(const std::string& folder, const std::string& base, Temporary& t) {
    removeLeftovers(folder, base);
    const int unnamed = unnamedAllowed
                            ? ::open(openable(folder).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666)
                            : -1;
    if (unnamed >= 0) {
        // The writers open files by path; /proc names the open file.
        const std::string proc = "/proc/self/fd/" + std::to_string(unnamed);
        if (::access(proc.c_str(), W_OK) == 0 && lockTemporary(unnamed, false)) {
            t.fd.reset(unnamed);
            t.writerPath = proc;
            return true;
        }
        ::close(unnamed);
    }
    for (int i = 0; i < kMaxNameTries; ++i) {
        std::string name = folder + "." + base + ".XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        if (!lockTemporary(fd, true)) {
            ::close(fd);
            continue;
        }
        t.fd.reset(fd);
        t.name = name;
        t.writerPath = name;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        return true;
    }
    errno = EEXIST;
    return false;
}

// The system's temporary folder with a final '/'.
std::string systemTemporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir == '/' ? dir : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

bool reportNoTemporary(const std::string& path) {
    LF_REPORTF(kMsgSystem, "%s: cannot create a temporary file for the output", path.c_str());
    return false;
}

// What is written: the function that fills a file at a path (false after a
// report), what it writes (for messages), and whether a FIFO or character
// device at the path receives it (else it is refused).
struct Job {
    std::function<bool(const char* path)> fill;
    const char* what;
    bool streams;
};

// Runs the writer into the temporary and flushes what it wrote to disk, so
// that the output's name never reaches a file that a power loss would leave
// empty. Messages name path, the output the user gave.
bool fill(Temporary& t, const Job& job, const std::string& path) {
    writingPath = t.writerPath;
    shownPath = path;
    const bool written = job.fill(t.writerPath.c_str());
    writingPath.clear();
    shownPath.clear();
    if (!written)
        return false;
    if (::fsync(t.fd.get()) != 0) {
        LF_REPORTF(kMsgSystem, "%s: cannot flush the written %s to disk", path.c_str(), job.what);
        return false;
    }
    return true;
}

// Makes a new or renamed entry of folder last through a power loss.
void syncFolder(const std::string& folder) {
    Descriptor fd(::open(openable(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// Gives the unnamed temporary a hidden name beside target. False with errno set.
bool nameBeside(Temporary& t, const std::string& target) {
    for (int i = 0; i < kMaxNameTries; ++i) {
        const std::string name = randomName(folderOf(target), baseOf(target));
        if (::linkat(AT_FDCWD, t.writerPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            t.name = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Puts the finished temporary at target: linked in when nothing is there
// (absent), else renamed over what is.
bool place(Temporary& t, const std::string& target, bool absent, const char* what) {
    if (t.name.empty()) {
        if (absent && ::linkat(AT_FDCWD, t.writerPath.c_str(), AT_FDCWD, target.c_str(),
                               AT_SYMLINK_FOLLOW) == 0) {
            syncFolder(folderOf(target));
            return true;
        }
        // Something appeared at target meanwhile, or it was there: go by a name.
        if (!nameBeside(t, target)) {
            LF_REPORTF(kMsgSystem, "%s: cannot move the written %s into place", target.c_str(), what);
            return false;
        }
    }
    if (std::rename(t.name.c_str(), target.c_str()) != 0) {
        LF_REPORTF(kMsgSystem, "%s: cannot move the written %s into place", target.c_str(), what);
        return false;
    }
    t.name.clear();
    syncFolder(folderOf(target));
    return true;
}

// Gives the temporary the owner, group and mode of the file it is to replace.
// False when the owner cannot be kept (nothing is reported).
bool takeOwnerAndMode(const Temporary& t, const struct stat& old) {
    struct stat now;
    if (::fstat(t.fd.get(), &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(t.fd.get(), old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears the set-id bits.
    return ::fchmod(t.fd.get(), old.st_mode & 07777) == 0;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the finished temporary's bytes into the file at target, which must
// still be the one described by old (a regular file is emptied first and
// flushed to disk after), keeping that file itself. The file is opened
// without emptying it and checked before anything is written, so that a name
// changed meanwhile cannot lead the bytes elsewhere. Messages name path.
bool copyInto(const Temporary& t, const std::string& target, const struct stat& old,
              const std::string& path, const char* what) {
    const bool regular = S_ISREG(old.st_mode);
    Descriptor out(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (out.get() < 0) {
        LF_REPORTF(kMsgSystem, "%s: cannot open the output to write the %s into it",
                   path.c_str(), what);
        return false;
    }
    struct stat now;
    if (::fstat(out.get(), &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino) {
        LF_REPORTF(kMsgParameter, "%s: the output changed while the %s was written",
                   path.c_str(), what);
        return false;
    }
    if ((regular && ::ftruncate(out.get(), 0) != 0) || ::lseek(t.fd.get(), 0, SEEK_SET) != 0) {
        LF_REPORTF(kMsgSystem, "%s: cannot write the %s into it", path.c_str(), what);
        return false;
    }
    const size_t kChunk = size_t{1} << 20;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        const ssize_t n = ::read(t.fd.get(), buffer.get(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            LF_REPORTF(kMsgSystem, "%s: cannot read back the written %s", path.c_str(), what);
            return false;
        }
        if (n == 0)
            break;
        if (!writeAll(out.get(), buffer.get(), static_cast<size_t>(n))) {
            LF_REPORTF(kMsgSystem, "%s: cannot write the %s into it", path.c_str(), what);
            return false;
        }
    }
    if ((regular && ::fsync(out.get()) != 0) || !out.close()) {
        LF_REPORTF(kMsgSystem, "%s: cannot write the %s into it", path.c_str(), what);
        return false;
    }
    return true;
}

// A path as the system calls take it: "" stands for the current folder.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder that holds folder, which names no link: its text up to the last
// '/', or one more "..".
std::string parentOf(const std::string& folder) {
    if (folder.empty() || folder == ".." ||
        (folder.size() > 3 && folder.compare(folder.size() - 3, 3, "/..") == 0))
        return joined(folder, "..");
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : folder.substr(0, slash);
}

// path's components, last first, ready to be taken from the back.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    size_t end = path.size();
    while (end > 0) {
        const size_t slash = path.rfind('/', end - 1);
        const size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin)
            parts.push_back(path.substr(begin, end - begin));
        if (slash == std::string::npos)
            break;
        end = slash;
    }
    return parts;
}

// Whether the kernel's rule for shared folders lets the caller follow a link
// whose lstat is st, lying in folder (a path without links): always for the
// caller's own link, otherwise only when the folder is not both world-writable
// and sticky, or belongs to the link's owner too.
bool mayFollow(const std::string& folder, const struct stat& st) {
    if (st.st_uid == ::geteuid())
        return true;
    struct stat holder;
    if (::lstat(openable(folder).c_str(), &holder) != 0)
        return false;
    const bool shared = (holder.st_mode & S_ISVTX) && (holder.st_mode & S_IWOTH);
    return !shared || holder.st_uid == st.st_uid;
}

enum class Chain { Resolved, Refused, Failed };

struct Resolution {
    Chain outcome = Chain::Failed;
    // Resolved: the path without links that the path leads to; Refused: the
    // link that may not be followed.
    std::string at;
    struct stat st = {}; // what lies at `at` when it exists
    bool exists = false;
    bool viaLink = false; // a link was followed on the way
};

// Resolves path one component at a time, as the system does, but follows a
// symbolic link only where mayFollow allows, wherever on the way it lies: a
// link that another user planted in a shared folder cannot lead the path
// anywhere, as the last component or as a folder on the way. Only the last
// component may be missing. Failed: errno says why.
Resolution resolvePath(const std::string& path) {
    Resolution r;
    std::string current = !path.empty() && path[0] == '/' ? "/" : "";
    std::vector<std::string> pending = componentsOf(path);
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            current = parentOf(current);
            continue;
        }
        const std::string next = joined(current, part);
        r.at = next;
        if (::lstat(next.c_str(), &r.st) != 0) {
            if (errno == ENOENT && pending.empty())
                r.outcome = Chain::Resolved;
            return r;
        }
        if (S_ISLNK(r.st.st_mode)) {
            if (++hops > kMaxLinkHops) {
                errno = ELOOP;
                return r;
            }
            if (!mayFollow(current, r.st)) {
                r.outcome = Chain::Refused;
                return r;
            }
            std::string text(static_cast<size_t>(r.st.st_size > 0 ? r.st.st_size : 255) + 1, '\0');
            const ssize_t n = ::readlink(next.c_str(), text.data(), text.size());
            if (n <= 0 || static_cast<size_t>(n) >= text.size()) {
                if (n >= 0)
                    errno = n == 0 ? ENOENT : ENAMETOOLONG;
                return r;
            }
            text.resize(static_cast<size_t>(n));
            r.viaLink = true;
            if (text[0] == '/')
                current = "/";
            for (std::string& p : componentsOf(text))
                pending.push_back(std::move(p));
            continue;
        }
        if (!pending.empty() && !S_ISDIR(r.st.st_mode)) {
            errno = ENOTDIR;
            return r;
        }
        current = next;
    }
    // The path ends in a folder ("/", ".", "..") or in what the last part named.
    r.at = openable(current);
    if (::lstat(r.at.c_str(), &r.st) != 0)
        return r;
    r.exists = true;
    r.outcome = Chain::Resolved;
    return r;
}

const char* refusedKind(mode_t mode, bool streams) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (!streams && S_ISFIFO(mode))
        return "a FIFO";
    if (!streams && S_ISCHR(mode))
        return "a character device";
    return nullptr;
}

// Resolves path as resolvePath does and reports a refusal or failure, naming
// path. False after a report.
bool resolveReported(const std::string& path, Resolution& r) {
    r = resolvePath(path);
    switch (r.outcome) {
    case Chain::Resolved:
        return true;
    case Chain::Refused:
        LF_REPORTF(kMsgParameter,
                   "%s: the symbolic link %s belongs to another user in a folder that all may "
                   "write; it is not followed",
                   path.c_str(), r.at.c_str());
        return false;
    case Chain::Failed:
        if (r.viaLink)
            LF_REPORTF(kMsgSystem, "%s: cannot follow the symbolic link", path.c_str());
        else
            LF_REPORTF(kMsgSystem, "%s: cannot look up the output", path.c_str());
        return false;
    }
    return false;
}

bool writeFile(const Job& job, const std::string& path) {
    Resolution resolution;
    if (!resolveReported(path, resolution))
        return false;
    std::string target = resolution.at;
    struct stat st = resolution.st;
    bool exists = resolution.exists;
    if (!exists && resolution.viaLink) {
        // The chain's text leads nowhere, unless it passes a link of the
        // system's that names no path (/dev/stdout to a pipe): the output is
        // then what the system finds, written into through the path.
        // A regular file there is replaced where it really lies, not at a
        // name of the system's.
        struct stat end;
        if (::stat(path.c_str(), &end) == 0) {
            st = end;
            exists = true;
            target = path;
            if (S_ISREG(end.st_mode)) {
                std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                                 &std::free);
                if (!real) {
                    LF_REPORTF(kMsgSystem, "%s: cannot follow the symbolic link", path.c_str());
                    return false;
                }
                target = real.get();
            }
        }
    }

    if (exists) {
        if (const char* kind = refusedKind(st.st_mode, job.streams)) {
            LF_REPORTF(kMsgParameter, "%s: the output is %s; no %s is written there",
                       path.c_str(), kind, job.what);
            return false;
        }
    }
    const std::string base = baseOf(target);
    Temporary t;

    if (!exists || (S_ISREG(st.st_mode) && st.st_nlink == 1)) {
        if (createTemporary(folderOf(target), base, t)) {
            if (!fill(t, job, path))
                return false;
            if (!exists)
                return place(t, target, true, job.what);
            if (takeOwnerAndMode(t, st))
                return place(t, target, false, job.what);
            // Renaming would hand the file to us: write into it instead.
            return copyInto(t, target, st, path, job.what);
        }
        if (!exists)
            return reportNoTemporary(path);
        // No temporary beside it (a folder we may not write in): write into
        // the file itself, through a temporary elsewhere.
    }

    // A file with more names, a FIFO or a character device: the file itself
    // must receive the bytes.
    const bool regular = S_ISREG(st.st_mode);
    if (!(regular && createTemporary(folderOf(target), base, t)) &&
        !createTemporary(systemTemporaryFolder(), base, t))
        return reportNoTemporary(path);
    if (!fill(t, job, path))
        return false;
    return copyInto(t, target, st, path, job.what);
}

} // namespace

const char* outputNameFor(const char* path) {
    return path && !writingPath.empty() && writingPath == path ? shownPath.c_str() : path;
}

void setUnnamedTemporariesAllowed(bool allowed) {
    unnamedAllowed = allowed;
}

bool writeOutputFile(WriteFunction write, const std::string& path, const ImageRecord& record) {
    const Job job{[&](const char* at) { return write(at, record) != 0; }, "image", true};
    return writeFile(job, path);
}

bool writeDataFile(const std::function<bool(const char* path)>& write, const std::string& path,
                   const char* what) {
    return writeFile(Job{write, what, false}, path);
}

int openDataFile(const std::string& path) {
    const Resolution r = resolvePath(path);
    if (r.outcome != Chain::Resolved || !r.exists || !S_ISREG(r.st.st_mode))
        return -1;
    // Not blocking: should a FIFO take the file's place meanwhile, it is
    // opened at once and then refused, not waited on.
    Descriptor fd(::open(r.at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return -1;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd.release();
}

} // namespace lumenforge
