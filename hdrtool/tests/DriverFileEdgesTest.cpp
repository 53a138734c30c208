// The tool at its file edges: inputs that are not regular files, failing
// writes, the help text, and Radiance headers that every common reader opens.

#include "ImageCache.h"
#include "ImageFixtures.h"
#include "ImageReaders.h"
#include "Rgbe.h"
#include "SyntheticBracket.h"
#include "ToolRun.h"
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::testing;
namespace fs = std::filesystem;

namespace {

class DriverFileEdgesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(writeBracket(BracketSpec(), m_dir.path(), m_bracket)); }

    std::vector<std::string> withInputs(std::vector<std::string> args) const {
        args.insert(args.end(), m_bracket.paths.begin(), m_bracket.paths.end());
        return args;
    }

    TempDir m_dir;
    Bracket m_bracket;
};

// The readers open an input twice (header, then pixels); a FIFO would block
// the second open, or the first, for ever. Such an input is refused at once
// with its name; a link to a regular file is still an input like any other.
TEST_F(DriverFileEdgesTest, InputThatIsNoRegularFileIsRefusedNotWaitedFor) {
    const std::string fifo = m_dir.file("pipe.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = m_dir.file("folder.jpg");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string link = m_dir.file("link.jpg");
    ASSERT_EQ(::symlink(m_bracket.paths[0].c_str(), link.c_str()), 0);
    struct Case {
        std::string input;
        bool refused;
    };
    const Case cases[] = {{fifo, true}, {folder, true}, {link, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> args = withInputs({"-o", m_dir.file("out.exr")});
        args.push_back(c.input);
        const RunResult r = runTool(args);
        EXPECT_FALSE(r.timedOut) << "the run waited on its input";
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(c.input + ": Unsupported feature: not a regular file\n"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(c.input + ": cannot open input image\n"), std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}

// Runs the tool with files limited to bytes: the child inherits the limit,
// and its writes past it fail with EFBIG.
RunResult runWithFileSizeLimit(const std::vector<std::string>& args, rlim_t bytes) {
    RunResult r;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    EXPECT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit oldLimit = {};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit small = oldLimit;
    small.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &small) == 0) {
        r = runTool(args);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    } else {
        ADD_FAILURE() << "cannot limit the file size: " << std::strerror(errno);
    }
    sigaction(SIGXFSZ, &previous, nullptr);
    return r;
}

// A write that fails names the output the user gave, never the temporary
// file the image was being written to (an unnamed file under /proc).
TEST_F(DriverFileEdgesTest, WriteErrorNamesTheOutputPath) {
    const std::string out = m_dir.file("out.exr");
    const RunResult r = runWithFileSizeLimit(withInputs({"-o", out}), 2048);

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error writing \"" + out + "\". File too large"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("/proc/"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// The merged rows reach the writer as they are made, so a write can fail
// with part of the image merged and written: that still leaves nothing at
// the output path and no temporary beside it, and names the output and the
// reason, in every format that takes the rows so.
TEST_F(DriverFileEdgesTest, WriteFailingPartWayThroughTheMergeLeavesNoOutput) {
    BracketSpec spec;
    spec.width = 320;
    spec.height = 480; // many bands of rows
    Bracket bracket;
    ASSERT_TRUE(writeBracket(spec, m_dir.path(), bracket));
    const std::string folder = m_dir.file("out");
    ASSERT_TRUE(fs::create_directory(folder));
    const struct {
        const char* output;
        const char* quality;
        const char* failure;
    } cases[] = {
        {"out.exr", "90", "Error writing OpenEXR output image"},
        {"out.tif", "100", "Error writing HDR TIFF output image"},
        {"out.tif", "90", "Error writing HDR TIFF output image"},
        {"out.hdr", "90", "Error writing Radiance output image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " -q " + c.quality);
        const std::string out = folder + "/" + c.output;
        std::vector<std::string> args = {"-q", c.quality, "-o", out};
        args.insert(args.end(), bracket.paths.begin(), bracket.paths.end());
        const RunResult whole = runTool(args);
        ASSERT_EQ(whole.status, 0) << whole.err;
        const uintmax_t size = fs::file_size(out);
        fs::remove(out);

        const RunResult r = runWithFileSizeLimit(args, size / 2);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.failure), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Failure generating HDR image"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("/proc/"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(folder)) << "output or temporary left behind";
    }
}

// "--help" prints the usage on standard output and ends with status 0
// without a run. It says what the user must know about the output: how it is
// put in place, what a kill during a copy does, and LogLuv's colours.
TEST_F(DriverFileEdgesTest, HelpSaysHowTheOutputIsWritten) {
    const RunResult r = runTool(withInputs({"-o", m_dir.file("out.exr"), "--help"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_FALSE(fs::exists(m_dir.file("out.exr")));
    for (const char* words :
         {"Usage: lumenforge -o output", "-q n", "--help",
          "readers that assume D65\nshow a pink cast",
          "use -q 100 for float RGB with standard colours", "a run killed during that copy",
          "all of its names", "another user's link in a folder that all may write"}) {
        EXPECT_NE(r.out.find(words), std::string::npos) << words << "\n" << r.out;
    }

    // An argument "--help" of an option is that option's value.
    const RunResult named = runTool(withInputs({"-o", "--help"}), m_dir.path());
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(named.out.empty());
    EXPECT_TRUE(fs::exists(m_dir.file("--help")));
}

// A small tmpfs mounted on a folder for the life of the object: a disk that
// fills up. Mounting needs root; why() says what failed.
class FullDisk {
public:
    explicit FullDisk(const std::string& folder) : m_folder(folder) {
        if (::mkdir(folder.c_str(), 0755) != 0) {
            m_why = "cannot make " + folder + ": " + std::strerror(errno);
            return;
        }
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k,mode=0755") != 0) {
            m_why = "cannot mount a tmpfs on " + folder + " (a full disk needs root): " +
                    std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~FullDisk() {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }

private:
    std::string m_folder;
    std::string m_why;
    bool m_mounted = false;
};

// A write that fails for want of room names the output and the system's
// reason in every format, not only the failure of the format's writer.
TEST_F(DriverFileEdgesTest, FullDiskIsNamedWithTheOutputPathInEveryFormat) {
    FullDisk disk(m_dir.file("disk"));
    ASSERT_TRUE(disk.mounted()) << disk.why();
    const struct {
        const char* output;
        const char* failure;
    } cases[] = {
        {"out.tif", "Error writing HDR TIFF output image"},
        {"out.hdr", "Error writing Radiance output image"},
        {"out.jpg", "Error writing JPEG-HDR output image"},
        {"out.exr", "Error writing OpenEXR output image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string out = m_dir.file("disk/") + c.output;
        const RunResult r = runTool(withInputs({"-q", "100", "-o", out}));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.failure), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("/proc/"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// An input's name is text within the history line of a Radiance header: a
// line break in it must not start a line of its own, which a reader would
// obey ("EXPOSURE=" scales every pixel, "FORMAT=" changes what they mean, an
// empty line ends the header).
TEST_F(DriverFileEdgesTest, InputNamesStayWithinTheRadianceHistoryLine) {
    const std::string plain = m_dir.file("plain.hdr");
    const RunResult first = runTool(withInputs({"-o", plain}));
    ASSERT_EQ(first.status, 0) << first.err;

    const std::string names[] = {"a\nEXPOSURE=10\nb.jpg", "c\r\nFORMAT=32-bit_rle_xyze\r\nd.jpg",
                                 "e\n\nf.jpg"};
    std::vector<std::string> args = {"-o", m_dir.file("named.hdr")};
    for (size_t i = 0; i < m_bracket.paths.size(); ++i) {
        if (i >= std::size(names)) {
            args.push_back(m_bracket.paths[i]);
            continue;
        }
        const std::string copy = m_dir.file(names[i]);
        fs::copy_file(m_bracket.paths[i], copy);
        args.push_back(copy);
    }
    const RunResult named = runTool(args);
    ASSERT_EQ(named.status, 0) << named.err;

    writertest::RadiancePicture before;
    writertest::RadiancePicture after;
    std::string error;
    ASSERT_TRUE(writertest::decodeRadiance(plain, before, error)) << error;
    ASSERT_TRUE(writertest::decodeRadiance(m_dir.file("named.hdr"), after, error)) << error;
    // The header's lines with a long line's continuations (two spaces, after
    // a break at a space) joined to it again.
    const auto logicalLines = [](const std::vector<std::string>& lines) {
        std::vector<std::string> joined;
        for (const std::string& line : lines) {
            if (!joined.empty() && line.rfind("  ", 0) == 0)
                joined.back() += " " + line.substr(2);
            else
                joined.push_back(line);
        }
        return joined;
    };
    // Only the history line differs, and it names every input within itself.
    const auto withoutHistory = [](const std::vector<std::string>& lines) {
        std::vector<std::string> kept;
        for (const std::string& line : lines) {
            if (line.find("created HDR image from") == std::string::npos)
                kept.push_back(line);
        }
        return kept;
    };
    const std::vector<std::string> afterLines = logicalLines(after.headerLines);
    const std::vector<std::string> beforeLines = logicalLines(before.headerLines);
    EXPECT_EQ(withoutHistory(afterLines), withoutHistory(beforeLines));
    EXPECT_EQ(afterLines.size(), beforeLines.size());
    std::string history;
    for (const std::string& line : afterLines) {
        if (line.find("created HDR image from") != std::string::npos)
            history = line;
    }
    for (const char* shown : {"'a EXPOSURE=10 b.jpg'", "'c  FORMAT=32-bit_rle_xyze  d.jpg'",
                              "'e  f.jpg'"})
        EXPECT_NE(history.find(shown), std::string::npos) << shown << " in " << history;
    EXPECT_TRUE(after.rgbe == before.rgbe);
    EXPECT_EQ(after.resolution, before.resolution);
}

// Every header line of a Radiance output is at most 126 characters long, also
// with long command lines and many inputs, so that readers with a 128-byte
// line buffer find the FORMAT line; the file still reads back here.
TEST_F(DriverFileEdgesTest, RadianceHeaderLinesFitEveryReader) {
    struct Case {
        const char* name;
        int inputs;
        size_t nameLength;
    };
    const Case cases[] = {
        {"seven frames", 7, 14},
        {"many frames", 32, 20},
        {"long names", 5, 200},
        {"names with no space to break at", 2, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-o", m_dir.file("out.hdr")};
        for (int i = 0; i < c.inputs; ++i) {
            std::string name = std::to_string(i) + ".jpg";
            name = std::string(c.nameLength - name.size(), 'n') + name;
            const std::string copy = m_dir.file(name);
            if (!fs::exists(copy))
                fs::copy_file(m_bracket.paths[i % 3], copy);
            args.push_back(copy);
        }
        const RunResult r = runTool(args);
        ASSERT_EQ(r.status, 0) << r.err;

        writertest::RadiancePicture picture;
        std::string error;
        ASSERT_TRUE(writertest::decodeRadiance(m_dir.file("out.hdr"), picture, error)) << error;
        bool format = false;
        for (const std::string& line : picture.headerLines) {
            EXPECT_LE(line.size(), 126u) << line;
            format = format || line == "FORMAT=32-bit_rle_rgbe";
        }
        EXPECT_TRUE(format);
        CachedImage image;
        ASSERT_TRUE(image.open(m_dir.file("out.hdr")));
        EXPECT_NE(image.loadPixels(), nullptr);
        fs::remove(m_dir.file("out.hdr"));
    }
}

} // namespace
