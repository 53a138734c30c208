// What the tool does to whatever is at its output path: a regular file is
// replaced keeping its owner, mode and other names; links, FIFOs and devices
// keep being what they are; folders and sockets are refused; another user's
// link in a shared folder is not followed; nothing of the tool's own is left
// beside the output, not even by a killed run; nothing reaches the output's
// name before it is on disk.

#include "OutputFile.h"
#include "ImageFixtures.h"
#include "OtherUser.h"
#include "SyntheticBracket.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// Reads a FIFO from before the tool opens it until the tool closes it, or
// until stop is set and nothing more comes.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
        m_thread = std::thread([this] { run(); });
    }
    ~FifoReader() { finish(); }

    const std::string& finish() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return m_bytes;
    }
    bool opened() const { return m_fd >= 0; }

private:
    void run() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeoutSeconds + 10);
        while (m_fd >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p = {m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready == 0) {
                if (m_stop)
                    return;
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0)
                m_bytes.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EAGAIN)
                return; // the writer has closed its end
        }
    }

    int m_fd;
    std::string m_bytes;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(writeBracket(BracketSpec(), m_inputs.path(), m_bracket));
        // The bytes a run writes to a fresh file; every run writes the same.
        const RunResult r = run(m_dir.file("fresh.exr"));
        ASSERT_EQ(r.status, 0) << r.err;
        m_image = text(readBytes(m_dir.file("fresh.exr")));
        ASSERT_FALSE(m_image.empty());
        fs::remove(m_dir.file("fresh.exr"));
    }

    RunResult run(const std::string& output) {
        std::vector<std::string> args = {"-o", output};
        args.insert(args.end(), m_bracket.paths.begin(), m_bracket.paths.end());
        return runTool(args);
    }

    TempDir m_inputs;
    TempDir m_dir;
    Bracket m_bracket;
    std::string m_image;
};

TEST_F(OutputFileTest, RegularFileIsReplacedKeepingOwnerModeAndOtherNames) {
    const std::string out = m_dir.file("kept.exr");
    writeBytes(out, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(out.c_str(), 4321, 4322), 0);
    }
    const std::string other = m_dir.file("other-name.exr");
    ASSERT_EQ(::link(out.c_str(), other.c_str()), 0);
    struct stat before;
    ASSERT_EQ(::stat(out.c_str(), &before), 0);

    const RunResult r = run(out);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat after;
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_TRUE(text(readBytes(out)) == m_image);
    EXPECT_TRUE(text(readBytes(other)) == m_image) << "the other name shows the old file";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(after.st_uid, 4321u);
        EXPECT_EQ(after.st_gid, 4322u);
    }
    EXPECT_EQ(folderEntries(m_dir.path()),
              (std::vector<std::string>{"kept.exr", "other-name.exr"}));

    // With one name, the file is replaced whole and keeps its mode.
    ASSERT_EQ(::unlink(other.c_str()), 0);
    writeBytes(out, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(out.c_str(), 0604), 0);
    ASSERT_EQ(run(out).status, 0);
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_TRUE(text(readBytes(out)) == m_image);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(after.st_uid, 4321u);
    }
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"kept.exr"});
}

TEST_F(OutputFileTest, SymbolicLinkIsFollowedToItsTarget) {
    fs::create_directory(m_dir.file("real"));
    struct Case {
        const char* link;
        const char* pointsTo; // relative to the link's folder
        bool targetExists;
    };
    const Case cases[] = {
        {"link.exr", "real/target.exr", true},
        {"dangling.exr", "real/made.exr", false},
        {"chain.exr", "link.exr", true},
    };
    writeBytes(m_dir.file("real/target.exr"), {'o', 'l', 'd'});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string link = m_dir.file(c.link);
        ASSERT_EQ(::symlink(c.pointsTo, link.c_str()), 0);
        const RunResult r = run(link);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string(), c.pointsTo);
        EXPECT_TRUE(text(readBytes(link)) == m_image);
    }
    EXPECT_EQ(folderEntries(m_dir.file("real")),
              (std::vector<std::string>{"made.exr", "target.exr"}));
    EXPECT_EQ(folderEntries(m_dir.path()),
              (std::vector<std::string>{"chain.exr", "dangling.exr", "link.exr", "real"}));
}

TEST_F(OutputFileTest, FifoReaderGetsTheImage) {
    const std::string fifo = m_dir.file("pipe.exr");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.opened());
    const RunResult r = run(fifo);
    const std::string bytes = reader.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(bytes == m_image) << bytes.size() << " bytes read, " << m_image.size()
                                  << " written";
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"pipe.exr"});
}

// /dev/stdout leads through a link of the system's that names no path when
// standard output is a pipe; the image (Radiance: no extension) goes down the
// pipe.
TEST_F(OutputFileTest, StandardOutputPipeGetsTheImage) {
    const std::string file = m_dir.file("radiance");
    ASSERT_EQ(run(file).status, 0);
    const RunResult r = run("/dev/stdout");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == text(readBytes(file))) << r.out.size() << " bytes read";
}

TEST_F(OutputFileTest, CharacterDeviceIsWrittenNotReplaced) {
    // A null device of our own where we may make one; /dev/null itself only
    // where a failure could not replace it.
    std::string device = m_dir.file("null.exr");
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        ASSERT_NE(::geteuid(), 0u) << "cannot make a device node here, and as root a failure "
                                      "could replace /dev/null";
        device = "/dev/null";
    }
    const RunResult r = run(device);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

TEST_F(OutputFileTest, FolderAndSocketAreRefused) {
    const std::string folder = m_dir.file("folder.exr");
    fs::create_directory(folder);
    const std::string socketPath = m_dir.file("socket.exr");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string path;
        const char* message;
        bool (*stillThere)(const fs::path&);
    };
    const Case cases[] = {
        {folder, "the output is a folder", [](const fs::path& p) { return fs::is_directory(p); }},
        {socketPath, "the output is a socket", [](const fs::path& p) { return fs::is_socket(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const RunResult r = run(c.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.path + ": " + c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(">data: Error writing OpenEXR output image\n"), std::string::npos)
            << r.err;
        EXPECT_TRUE(c.stillThere(c.path));
    }
    ::close(listener);
    EXPECT_EQ(folderEntries(m_dir.path()), (std::vector<std::string>{"folder.exr", "socket.exr"}));
}

TEST_F(OutputFileTest, SystemErrorIsNamedOnce) {
    const RunResult r = run(m_dir.file("no-such-folder/out.exr"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count(r.err, std::strerror(ENOENT)), 1u) << r.err;
}

// What the folder holds while the writer runs, and what the writer is given.
std::string watchedFolder;
std::vector<std::string> seenWhileWriting;
bool writerFails = false;

size_t watchingWriter(const char* path, const ImageRecord&) {
    seenWhileWriting = folderEntries(watchedFolder);
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return 0;
    const bool ok = std::fputs("image", f) >= 0;
    std::fclose(f);
    return ok && !writerFails ? 5 : 0;
}

// While the image is written nothing new has a name in the folder, so a run
// killed then leaves nothing behind; a failed write leaves everything as it was.
TEST_F(OutputFileTest, TemporaryHasNoNameAndFailureTouchesNothing) {
    watchedFolder = m_dir.path();
    const ImageRecord record;
    const std::string fresh = m_dir.file("fresh.exr");
    const std::string kept = m_dir.file("kept.exr");
    writeBytes(kept, {'o', 'l', 'd'});
    for (const std::string& out : {fresh, kept}) {
        SCOPED_TRACE(out);
        const std::vector<std::string> before = folderEntries(m_dir.path());
        writerFails = true;
        EXPECT_FALSE(writeOutputFile(watchingWriter, out, record));
        EXPECT_EQ(folderEntries(m_dir.path()), before);
        EXPECT_EQ(text(readBytes(kept)), "old");

        writerFails = false;
        EXPECT_TRUE(writeOutputFile(watchingWriter, out, record));
        EXPECT_EQ(seenWhileWriting, before);
        EXPECT_EQ(text(readBytes(out)), "image");
    }
    EXPECT_EQ(folderEntries(m_dir.path()), (std::vector<std::string>{"fresh.exr", "kept.exr"}));
}

} // namespace

namespace {

// In a shared folder (all may write, only owners may rename: the sticky bit,
// as /tmp), a symbolic link that another user planted is not followed, so
// that they cannot steer the output onto a file of their choice; the kernel's
// own rule (fs.protected_symlinks) may be off. A link of the caller, or of the
// folder's owner, is followed as anywhere else.
TEST_F(OutputFileTest, OtherUsersLinkInASharedFolderIsNotFollowed) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to make a second user";
    OtherUser other;
    ASSERT_TRUE(other.made()) << other.why();
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);

    enum Owner { kCaller, kOther };
    struct Case {
        const char* name;
        Owner folderOwner; // of the shared folder
        Owner linkOwner;
        bool dangling; // the link points where nothing is yet
        bool chained;  // the output is the caller's link to the planted one
        bool followed;
    };
    const Case cases[] = {
        {"another user's link onto the caller's file", kCaller, kOther, false, false, false},
        {"another user's dangling link", kCaller, kOther, true, false, false},
        {"another user's link behind the caller's", kCaller, kOther, false, true, false},
        {"the caller's own link", kCaller, kCaller, false, false, true},
        {"the caller's own dangling link", kCaller, kCaller, true, false, true},
        {"the folder owner's link", kOther, kOther, false, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shared = m_dir.file("shared" + std::to_string(++n));
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        if (c.folderOwner == kOther) {
            ASSERT_EQ(::chown(shared.c_str(), other.uid(), other.gid()), 0);
        }
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const std::string victim = m_dir.file("victim" + std::to_string(n) + ".exr");
        writeBytes(victim, {'m', 'i', 'n', 'e'});
        const std::string pointsTo =
            c.dangling ? m_dir.file("chosen" + std::to_string(n) + ".exr") : victim;
        const std::string link = shared + "/out.exr";
        if (c.linkOwner == kOther) {
            ASSERT_TRUE(other.run([&] { return ::symlink(pointsTo.c_str(), link.c_str()) == 0; }));
        } else {
            ASSERT_EQ(::symlink(pointsTo.c_str(), link.c_str()), 0);
        }
        std::string output = link;
        if (c.chained) {
            output = m_dir.file("mine" + std::to_string(n) + ".exr");
            ASSERT_EQ(::symlink(link.c_str(), output.c_str()), 0);
        }
        const std::vector<std::string> sharedBefore = folderEntries(shared);

        const RunResult r = run(output);
        EXPECT_FALSE(r.timedOut);
        if (c.followed) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(text(readBytes(pointsTo)) == m_image);
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(output + ": the symbolic link " + link +
                                 " belongs to another user in a folder that all may write"),
                      std::string::npos)
                << r.err;
            if (c.dangling)
                EXPECT_FALSE(fs::exists(fs::symlink_status(pointsTo)));
            else
                EXPECT_EQ(text(readBytes(victim)), "mine");
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(folderEntries(shared), sharedBefore);
    }
}

// The rule holds for a link anywhere on the output's path, not only for its
// last part: another user's link to a folder, planted in a shared folder,
// cannot lead the output into a folder of their choice.
TEST_F(OutputFileTest, OtherUsersLinkOnTheWayIsNotFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a second user";
    OtherUser other;
    ASSERT_TRUE(other.made()) << other.why();
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);

    enum Owner { kCaller, kOther };
    struct Case {
        const char* name;
        Owner folderOwner; // of the folder that holds the link
        Owner linkOwner;
        bool shared; // that folder is sticky and all may write in it
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a shared folder", kCaller, kOther, true, false},
        {"the caller's own link in a shared folder", kCaller, kCaller, true, true},
        {"the folder owner's link in a shared folder", kOther, kOther, true, true},
        {"another user's link in a folder not shared", kCaller, kOther, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string holder = m_dir.file("holder" + std::to_string(++n));
        ASSERT_EQ(::mkdir(holder.c_str(), 0755), 0);
        if (c.folderOwner == kOther) {
            ASSERT_EQ(::chown(holder.c_str(), other.uid(), other.gid()), 0);
        }
        ASSERT_EQ(::chmod(holder.c_str(), c.shared ? 01777 : 0755), 0);
        const std::string victim = m_dir.file("victim" + std::to_string(n));
        ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
        writeBytes(victim + "/out.exr", {'m', 'i', 'n', 'e'});
        const std::string link = holder + "/into";
        ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
        if (c.linkOwner == kOther) {
            ASSERT_EQ(::lchown(link.c_str(), other.uid(), other.gid()), 0);
        }
        const std::string output = link + "/out.exr";

        const RunResult r = run(output);
        EXPECT_FALSE(r.timedOut);
        if (c.followed) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(text(readBytes(victim + "/out.exr")) == m_image);
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(output + ": the symbolic link " + link +
                                 " belongs to another user in a folder that all may write"),
                      std::string::npos)
                << r.err;
            EXPECT_TRUE(text(readBytes(victim + "/out.exr")) == "mine");
        }
        EXPECT_EQ(folderEntries(victim), std::vector<std::string>{"out.exr"});
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// The camera response file of -r is read before the merge and written after
// it when it could not be read. Both follow the output's rules for links;
// only a regular file is read or written (a FIFO is neither waited on nor
// written into); a response written is whole. A response file that cannot be
// written is no failure of the run.
TEST_F(OutputFileTest, ResponseFileFollowsTheOutputsRules) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a second user";
    OtherUser other;
    ASSERT_TRUE(other.made()) << other.why();
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    const std::string shared = m_dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);

    // A response the tool wrote itself, and a file it cannot read as one.
    const std::string solved = m_dir.file("solved.txt");
    {
        std::vector<std::string> args = {"-o", m_dir.file("first.exr"), "-r", solved};
        args.insert(args.end(), m_bracket.paths.begin(), m_bracket.paths.end());
        const RunResult r = runTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string response = text(readBytes(solved));
    ASSERT_FALSE(response.empty());
    // A response unlike the solved one: it stays as it is only when it is read.
    const std::string identityText = "1 1 0\n1 1 0\n1 1 0\n";
    const std::string identity = m_dir.file("identity.txt");
    writeBytes(identity, std::vector<uint8_t>(identityText.begin(), identityText.end()));
    const std::vector<uint8_t> garbage = {'n', 'o', ' ', 'c', 'u', 'r', 'v', 'e', 's'};

    enum Kind { kOthersLink, kOthersDanglingLink, kOwnLink, kFifo, kGarbageFile };
    struct Case {
        const char* name;
        Kind kind;
        const char* message; // after the path; empty: the response is read or written
    };
    const Case cases[] = {
        {"another user's link onto an unreadable file", kOthersLink,
         ": the symbolic link "},
        {"another user's dangling link", kOthersDanglingLink, ": the symbolic link "},
        {"the caller's own link to a response", kOwnLink, ""},
        {"a FIFO", kFifo, ": the output is a FIFO; no camera response is written there"},
        {"an unreadable file of the caller", kGarbageFile, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = shared + "/response" + std::to_string(++n);
        const std::string victim = m_dir.file("victim" + std::to_string(n));
        switch (c.kind) {
        case kOthersLink:
            writeBytes(victim, garbage);
            [[fallthrough]];
        case kOthersDanglingLink:
            ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
            ASSERT_EQ(::lchown(name.c_str(), other.uid(), other.gid()), 0);
            break;
        case kOwnLink:
            ASSERT_EQ(::symlink(identity.c_str(), name.c_str()), 0);
            break;
        case kFifo:
            ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
            break;
        case kGarbageFile:
            writeBytes(name, garbage);
            break;
        }
        std::vector<std::string> args = {"-o", m_dir.file("out.exr"), "-r", name};
        args.insert(args.end(), m_bracket.paths.begin(), m_bracket.paths.end());

        const RunResult r = runTool(args);
        ASSERT_FALSE(r.timedOut) << "the run waited on its response file";
        EXPECT_EQ(r.status, 0) << r.err;
        if (*c.message) {
            EXPECT_NE(r.err.find(name + c.message), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find(name + ":"), std::string::npos) << r.err;
        }
        switch (c.kind) {
        case kOthersLink:
            EXPECT_EQ(readBytes(victim), garbage);
            break;
        case kOthersDanglingLink:
            EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
            break;
        case kOwnLink:
            EXPECT_TRUE(fs::is_symlink(name));
            EXPECT_EQ(text(readBytes(identity)), identityText);
            break;
        case kFifo: {
            struct stat st;
            ASSERT_EQ(::lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            break;
        }
        case kGarbageFile:
            EXPECT_EQ(text(readBytes(name)), response);
            break;
        }
    }
}

// A writer that dies part-way, as a run killed by a signal.
size_t killedWriter(const char* path, const ImageRecord&) {
    if (std::FILE* f = std::fopen(path, "wb")) {
        std::fputs("part of an ima", f);
        std::fflush(f);
    }
    ::kill(::getpid(), SIGKILL);
    return 0;
}

size_t imageWriter(const char* path, const ImageRecord&) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return 0;
    const bool ok = std::fputs("image", f) >= 0;
    return std::fclose(f) == 0 && ok ? 5 : 0;
}

// Runs work in a child process; its exit status, or -signal when killed.
int inChild(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(work());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Where a file system has no unnamed files, the temporary is a hidden
// ".<name>.XXXXXX" beside the output. One that a killed run left is removed by
// the next run that writes there; other users' files, other names, and the
// temporary of a run still writing stay.
TEST_F(OutputFileTest, KilledRunsHiddenTemporaryIsRemovedByTheNextRun) {
    setUnnamedTemporariesAllowed(false);
    const std::string out = m_dir.file("out.exr");
    const ImageRecord record;
    EXPECT_EQ(inChild([&] { return writeOutputFile(killedWriter, out, record) ? 0 : 1; }),
              -SIGKILL);
    std::vector<std::string> left = folderEntries(m_dir.path());
    ASSERT_EQ(left.size(), 1u);
    const std::string leftover = left[0];
    ASSERT_EQ(leftover.size(), std::string(".out.exr.XXXXXX").size()) << leftover;
    ASSERT_EQ(leftover.rfind(".out.exr.", 0), 0u) << leftover;

    // What must stay.
    const std::vector<std::string> kept = {".out.exr.Others",   ".out.exr.short",
                                           ".out.exr.Linked",   ".out.exr.Held12",
                                           ".other.exr.Abcdef", ".out.exr.Abcdef.jpg"};
    for (const std::string& name : kept) {
        if (name != ".out.exr.Linked")
            writeBytes(m_dir.file(name), {'k', 'e', 'p', 't'});
    }
    ASSERT_EQ(::symlink(".out.exr.short", m_dir.file(".out.exr.Linked").c_str()), 0);
    std::unique_ptr<OtherUser> other;
    if (::geteuid() == 0) {
        other = std::make_unique<OtherUser>();
        ASSERT_TRUE(other->made()) << other->why();
        ASSERT_EQ(::chown(m_dir.file(".out.exr.Others").c_str(), other->uid(), other->gid()), 0);
    } else {
        ::unlink(m_dir.file(".out.exr.Others").c_str()); // only root can give a file away
    }
    const int held = ::open(m_dir.file(".out.exr.Held12").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    EXPECT_TRUE(writeOutputFile(imageWriter, out, record));
    ::close(held);
    setUnnamedTemporariesAllowed(true);
    EXPECT_EQ(text(readBytes(out)), "image");
    std::vector<std::string> expected = {"out.exr"};
    for (const std::string& name : kept) {
        if (fs::exists(fs::symlink_status(m_dir.file(name))))
            expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(m_dir.path()), expected) << leftover << " should be gone";
}

// Makes every fsync fail with EIO in this process, as a disk that cannot
// flush. False when the filter cannot be installed.
bool failEveryFsync() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The image is flushed to disk before its name reaches the output path: when
// the flush fails, nothing is put there, so a power loss can never leave the
// name on an empty file. Checked in both ways a file is placed (under a new
// name, over an old file) and with a named temporary too.
TEST_F(OutputFileTest, ImageThatCannotBeFlushedIsNotPutInPlace) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the fsync filter is written for x86-64";
#endif
    const std::string fresh = m_dir.file("fresh.exr");
    const std::string kept = m_dir.file("kept.exr");
    writeBytes(kept, {'o', 'l', 'd'});
    const ImageRecord record;
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
        const int status = inChild([&] {
            if (!failEveryFsync())
                return 2;
            setUnnamedTemporariesAllowed(unnamed);
            const bool freshWritten = writeOutputFile(imageWriter, fresh, record);
            const bool keptWritten = writeOutputFile(imageWriter, kept, record);
            return freshWritten || keptWritten ? 1 : 0;
        });
        ASSERT_NE(status, 2) << "cannot make fsync fail here";
        EXPECT_EQ(status, 0) << "an image that was not flushed was put in place";
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_EQ(text(readBytes(kept)), "old");
        EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"kept.exr"});
    }
}

} // namespace
