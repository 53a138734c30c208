#include "OutputFile.h"

#include "Message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace lumenforge {

namespace {

constexpr int kMaxLinkHops = 40;
constexpr int kMaxNameTries = 100;

// The folder part of path with its final '/', empty for a bare name.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An open file descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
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

// The file the writer fills before anything reaches the output path.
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

// Creates the temporary in folder (empty: the current one) for an output
// named base. An unnamed file where the file system has them, else a hidden
// ".<base>.XXXXXX" with the permissions of a newly created output. False with
// errno set.
bool createTemporary(const std::string& folder, const std::string& base, Temporary& t) {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (unnamed >= 0) {
        // The writers open files by path; /proc names the open file.
        const std::string proc = "/proc/self/fd/" + std::to_string(unnamed);
        if (::access(proc.c_str(), W_OK) == 0) {
            t.fd.reset(unnamed);
            t.writerPath = proc;
            return true;
        }
        ::close(unnamed);
    }
    std::string name = folder + "." + base + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    t.fd.reset(fd);
    t.name = name;
    t.writerPath = name;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return true;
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

// Gives the unnamed temporary a hidden name beside target. False with errno set.
bool nameBeside(Temporary& t, const std::string& target) {
    const std::string stem =
        folderOf(target) + "." + baseOf(target) + "." + std::to_string(::getpid()) + ".";
    for (int i = 0; i < kMaxNameTries; ++i) {
        const std::string name = stem + std::to_string(i);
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
bool place(Temporary& t, const std::string& target, bool absent) {
    if (t.name.empty()) {
        if (absent && ::linkat(AT_FDCWD, t.writerPath.c_str(), AT_FDCWD, target.c_str(),
                               AT_SYMLINK_FOLLOW) == 0)
            return true;
        // Something appeared at target meanwhile, or it was there: go by a name.
        if (!nameBeside(t, target)) {
            LF_REPORTF(kMsgSystem, "%s: cannot move the written image into place", target.c_str());
            return false;
        }
    }
    if (std::rename(t.name.c_str(), target.c_str()) != 0) {
        LF_REPORTF(kMsgSystem, "%s: cannot move the written image into place", target.c_str());
        return false;
    }
    t.name.clear();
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

// Copies the finished temporary's bytes into the file at path (a regular
// file is truncated first), keeping that file itself.
bool copyInto(const Temporary& t, const std::string& path, bool regular) {
    Descriptor out(::open(path.c_str(), O_WRONLY | O_CLOEXEC | (regular ? O_TRUNC : 0)));
    if (out.get() < 0) {
        LF_REPORTF(kMsgSystem, "%s: cannot open the output to write the image into it",
                   path.c_str());
        return false;
    }
    if (::lseek(t.fd.get(), 0, SEEK_SET) != 0) {
        LF_REPORTF(kMsgSystem, "%s: cannot read back the written image", path.c_str());
        return false;
    }
    const size_t kChunk = size_t{1} << 20;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        const ssize_t n = ::read(t.fd.get(), buffer.get(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            LF_REPORTF(kMsgSystem, "%s: cannot read back the written image", path.c_str());
            return false;
        }
        if (n == 0)
            break;
        if (!writeAll(out.get(), buffer.get(), static_cast<size_t>(n))) {
            LF_REPORTF(kMsgSystem, "%s: cannot write the image into it", path.c_str());
            return false;
        }
    }
    if (!out.close()) {
        LF_REPORTF(kMsgSystem, "%s: cannot write the image into it", path.c_str());
        return false;
    }
    return true;
}

// The name that a chain of symbolic links ending nowhere leads to. False with
// errno set when the chain is too long or cannot be read.
bool danglingTarget(const std::string& link, std::string& target) {
    std::string at = link;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            target = at;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            return false;
        }
        std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) >= text.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        text.resize(static_cast<size_t>(n));
        at = !text.empty() && text[0] == '/' ? text : folderOf(at) + text;
    }
    errno = ELOOP;
    return false;
}

const char* refusedKind(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return nullptr;
}

} // namespace

bool writeOutputFile(WriteFunction write, const std::string& path, const ImageRecord& record) {
    std::string target = path;
    struct stat st;
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        LF_REPORTF(kMsgSystem, "%s: cannot look up the output", path.c_str());
        return false;
    }
    if (exists && S_ISLNK(st.st_mode)) {
        if (::stat(path.c_str(), &st) == 0) {
            // A regular file is replaced where it lies; anything else is
            // opened through the link.
            if (S_ISREG(st.st_mode)) {
                std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                                 &std::free);
                if (!real) {
                    LF_REPORTF(kMsgSystem, "%s: cannot follow the symbolic link", path.c_str());
                    return false;
                }
                target = real.get();
            }
        } else if (errno == ENOENT && danglingTarget(path, target)) {
            exists = false;
        } else {
            LF_REPORTF(kMsgSystem, "%s: cannot follow the symbolic link", path.c_str());
            return false;
        }
    }

    if (exists) {
        if (const char* kind = refusedKind(st.st_mode)) {
            LF_REPORTF(kMsgParameter, "%s: the output is %s; no image is written there",
                       path.c_str(), kind);
            return false;
        }
    }
    const std::string base = baseOf(target);
    Temporary t;

    if (!exists || (S_ISREG(st.st_mode) && st.st_nlink == 1)) {
        if (createTemporary(folderOf(target), base, t)) {
            if (write(t.writerPath.c_str(), record) == 0)
                return false;
            if (!exists)
                return place(t, target, true);
            if (takeOwnerAndMode(t, st))
                return place(t, target, false);
            // Renaming would hand the file to us: write into it instead.
            return copyInto(t, target, true);
        }
        if (!exists)
            return reportNoTemporary(target);
        // No temporary beside it (a folder we may not write in): write into
        // the file itself, through a temporary elsewhere.
    }

    // A file with more names, a FIFO or a character device: the file itself
    // must receive the bytes.
    const bool regular = S_ISREG(st.st_mode);
    if (!(regular && createTemporary(folderOf(target), base, t)) &&
        !createTemporary(systemTemporaryFolder(), base, t))
        return reportNoTemporary(target);
    if (write(t.writerPath.c_str(), record) == 0)
        return false;
    return copyInto(t, regular ? target : path, regular);
}

} // namespace lumenforge
