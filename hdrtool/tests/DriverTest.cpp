/*
 * Tests for the command-line tool, which each test runs as a child process through runTool on
 * synthetic JPEG or TIFF brackets written into a fresh temporary folder. They check the exit
 * status, the stderr messages and the files left behind, then read the outputs back: OpenEXR
 * pixels, comments and white luminance through readExr, the TIFF compression tag through libtiff,
 * and the file kind from its leading bytes. compareWithScene measures how far a merged image
 * strays from the bracket's known scene, once one global scale is removed. The EndToEndTest suite
 * runs that check over several bracket shapes.
 */
#include "Driver.h"
#include "ExifWriter.h"
#include "SyntheticBracket.h"
#include "ToolRun.h"

#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::testing;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A missing file gives an empty string, which the callers'
// emptiness checks catch.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a one-channel greyscale JPEG, an exposure that is valid but not RGB. It returns false
// only when the file cannot be created.
bool writeGreyJpeg(const std::string& path, int width, int height) {
    // The FILE is closed when this returns, after jpeg_finish_compress has flushed the data and
    // jpeg_destroy_compress has run.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file.get());
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // libjpeg picks its defaults from in_color_space, so the colour space must be set before this
    // call.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        // A fixed ramp, so each run writes the same bytes. For example, x=1 and y=1 give 10, and
        // x=40, y=0 gives 280 & 255 = 24.
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<JSAMPLE>((x * 7 + y * 3) & 255);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// The pixels and the header attributes of an OpenEXR file.
struct ExrImage {
    int width = 0;
    int height = 0;
    std::vector<Imf::Rgba> pixels;
    std::string comments;
    bool hasWhiteLuminance = false;
    // Meaningful only when hasWhiteLuminance is true, otherwise it stays 0.
    float whiteLuminance = 0;
};

// Reads the whole data window as half-float RGBA, along with the comments and whiteLuminance
// attributes when present. An OpenEXR exception becomes a test failure and a false return.
bool readExr(const std::string& path, ExrImage& image) {
    try {
        Imf::RgbaInputFile file(path.c_str());
        const Imath::Box2i dw = file.dataWindow();
        image.width = dw.max.x - dw.min.x + 1;
        image.height = dw.max.y - dw.min.y + 1;
        image.pixels.resize(static_cast<size_t>(image.width) * image.height);
        // Shifts the base pointer so that pixel (min.x, min.y) lands at pixels[0]. With min (2,3)
        // and width 10, the base is data-32, and (2,3) maps to data-32+2+3*10 = data[0].
        file.setFrameBuffer(image.pixels.data() - dw.min.x - dw.min.y * image.width, 1,
                            image.width);
        file.readPixels(dw.min.y, dw.max.y);
        if (Imf::hasComments(file.header()))
            image.comments = Imf::comments(file.header());
        image.hasWhiteLuminance = Imf::hasWhiteLuminance(file.header());
        if (image.hasWhiteLuminance)
            image.whiteLuminance = Imf::whiteLuminance(file.header());
        return true;
    } catch (const std::exception& e) {
        ADD_FAILURE() << path << ": " << e.what();
        return false;
    }
}

// A folder of its own for each test, removed afterwards.
class DriverTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, which is why the string's buffer is passed. Each test
    // gets its own unique folder.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumenforge-driver-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner back full rights first, so anything a test made unreadable can still be
        // removed. The error_code overloads keep cleanup from throwing.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // A small three-exposure JPEG bracket, two stops apart.
    Bracket bracket(BracketSpec spec = {}) {
        // Uses EXPECT rather than ASSERT because this helper returns a value. A failed write is
        // recorded, and the returned bracket may then be incomplete.
        Bracket b;
        EXPECT_TRUE(writeBracket(spec, m_dir.string(), b));
        return b;
    }

    // Appends the bracket's files after the given options, so the inputs always come last.
    std::vector<std::string> withInputs(std::vector<std::string> args, const Bracket& b) {
        args.insert(args.end(), b.paths.begin(), b.paths.end());
        return args;
    }

    fs::path m_dir;
};

// A failure counts only as a normal exit with status 1 and no timeout or signal. The given message
// must appear somewhere in stderr, and stdout must stay empty.
void expectFailure(const RunResult& r, const std::string& message) {
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos)
        << "wanted: " << message << "\ngot: " << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// A successful run prints nothing on stdout either, so any stray output fails the test.
void expectSuccess(const RunResult& r) {
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST(ShowProgressTest, DrawsALabelledBarOnStandardError) {
    struct Case {
        const char* label;
        int percent;
        std::string expected;
    };
    // The label is right-aligned in 24 columns before a space, and a full bar is 54 stars, scaled
    // down by truncation. So 50% gives 27 stars, 99% gives 53 (53.46), and 20% gives 10 (10.8).
    // The bar ends with a carriage return until 100%, which ends the line.
    const Case cases[] = {
        {"Analyzing Images", 0, "        Analyzing Images \r"},
        {"Analyzing Images", 50, "        Analyzing Images " + std::string(27, '*') + "\r"},
        {"Combining Images", 99, "        Combining Images " + std::string(53, '*') + "\r"},
        {"Combining Images", 100, "        Combining Images " + std::string(54, '*') + "\n"},
        {"Finding flare sources", 20, "   Finding flare sources " + std::string(10, '*') + "\r"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        // showProgress returns 1 in every case.
        EXPECT_EQ(showProgress(c.label, c.percent), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected)
            << c.label << " " << c.percent;
    }
}

TEST_F(DriverTest, CommandLineErrorsEndWithTheirMessage) {
    const Bracket b = bracket();
    const std::string out = path("out.exr");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Messages about the command line carry the ">input:" prefix, and failures reading inputs
    // carry ">data:". Only the message's tail is compared, as a substring.
    const Case cases[] = {
        {{}, ">input: No -o output specified\n"},
        {{b.paths[0]}, ">input: No -o output specified\n"},
        {{"-o", out}, ">input: No input images specified\n"},
        // An option given last has no argument: as if not given.
        {{b.paths[0], "-o"}, ">input: No -o output specified\n"},
        {{"-o", out, "-x", b.paths[0]}, ">input: Unknown option: -x\n"},
        {{"-o", out, "-", b.paths[0]}, ">input: Unknown option: -\n"},
        {{"-o", out, "-Zebra"}, ">input: Unknown option: -Zebra\n"},
        {{"-o", out, path("missing.jpg")},
         ">data: " + path("missing.jpg") + ": cannot open input image\n"},
        {{"-o", out, b.paths[0], path("plain.txt")},
         ">data: " + path("plain.txt") + ": cannot open input image\n"},
        {{"-o", out, b.paths[0], path("folder.jpg")},
         ">data: " + path("folder.jpg") + ": cannot open input image\n"},
        {{"-o", out, b.paths[0], path("empty.jpg")},
         ">data: " + path("empty.jpg") + ": cannot open input image\n"},
    };
    // The fixture files are made after the table, which only names them, and before any run.
    std::ofstream(path("plain.txt")) << "not an image\n";
    std::ofstream(path("empty.jpg")).flush();
    fs::create_directory(path("folder.jpg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        expectFailure(runTool(c.args), c.message);
        // No failing command line ever leaves an output file.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(DriverTest, UnreadableInputIsReported) {
    const Bracket b = bracket();
    // Mode 0 makes the middle exposure unreadable to anyone but root.
    ASSERT_EQ(chmod(b.paths[1].c_str(), 0), 0);
    const std::vector<std::string> args = withInputs({"-o", path("out.exr")}, b);
    // Root reads every file: as root, the tool runs as an unprivileged user who owns
    // the folder and the other inputs.
    const bool root = geteuid() == 0;
    // Root could read the file anyway. The folder and inputs are handed to the unprivileged user,
    // so that only the chmod'ed file is unreadable and the output could still be written.
    if (root) {
        ASSERT_EQ(chown(m_dir.c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0);
        for (const std::string& p : b.paths)
            ASSERT_EQ(chown(p.c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0) << p;
    }
    expectFailure(root ? runToolUnprivileged(args) : runTool(args),
                  ">data: " + b.paths[1] + ": cannot open input image\n");
    EXPECT_FALSE(fs::exists(path("out.exr")));
}

TEST_F(DriverTest, TruncatedInputFailsCleanly) {
    const Bracket b = bracket();
    const std::string bytes = readFile(b.paths[1]);
    // Keeps only the first third of the middle exposure's bytes. The run must end with status 1
    // and name that file, without a crash or a hang.
    std::ofstream(b.paths[1], std::ios::binary | std::ios::trunc)
        << bytes.substr(0, bytes.size() / 3);
    const RunResult r = runTool(withInputs({"-o", path("out.exr")}, b));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(b.paths[1]), std::string::npos) << r.err;
}

TEST_F(DriverTest, GreyExposureIsRefused) {
    const Bracket b = bracket();
    ASSERT_TRUE(writeGreyJpeg(path("grey.jpg"), 128, 96));
    // -s comes before the input it calibrates, so the 100 applies to the grey file. The refusal
    // comes from the merge, not from opening the file.
    const RunResult r = runTool({"-o", path("out.exr"), b.paths[0], "-s", "100", path("grey.jpg")});
    expectFailure(r, ">data: Failure generating HDR image\n");
    EXPECT_NE(r.err.find("HDR image exposures must be 24-bit RGB"), std::string::npos) << r.err;
}

TEST_F(DriverTest, ExposuresOfDifferentSizesAreRefused) {
    const Bracket b = bracket();
    BracketSpec smaller;
    smaller.width = 120;
    // The prefix keeps the smaller bracket's files apart from the default one in the same folder.
    smaller.prefix = "small";
    Bracket s;
    ASSERT_TRUE(writeBracket(smaller, m_dir.string(), s));
    // The mismatch is refused both with the default alignment and with -a toggled.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", path("out.exr"), b.paths[0], s.paths[1]},
          std::vector<std::string>{"-a", "-o", path("out.exr"), b.paths[0], s.paths[1]}}) {
        const RunResult r = runTool(args);
        expectFailure(r, ">data: Failure generating HDR image\n");
        EXPECT_NE(r.err.find("Exposure resolution mismatch"), std::string::npos) << r.err;
    }
}

TEST_F(DriverTest, ThirtyThreeInputsAreTooMany) {
    const Bracket b = bracket();
    std::vector<std::string> args = {"-o", path("out.exr")};
    // Copies cycle through the three exposures (i % 3), so 33 valid inputs exceed the limit. One
    // fewer, 32, must succeed.
    for (int i = 0; i < 33; ++i) {
        const std::string copy = path("copy" + std::to_string(i) + ".jpg");
        fs::copy_file(b.paths[i % 3], copy);
        args.push_back(copy);
    }
    expectFailure(runTool(args), ">data: Too many input images\n");
    args.pop_back();
    expectSuccess(runTool(args));
}

TEST_F(DriverTest, CalibrationComesFromExifOrFromS) {
    BracketSpec spec;
    // Without EXIF, the inputs carry no exposure data of their own.
    spec.withExif = false;
    const Bracket b = bracket(spec);
    const std::string out = path("out.exr");
    // Without EXIF every input needs a positive -s of its own.
    const RunResult none = runTool(withInputs({"-o", out}, b));
    expectFailure(none, ">data: Failure generating HDR image\n");
    EXPECT_NE(none.err.find("needs exposure calibration"), std::string::npos) << none.err;

    // Puts "-s value" before each input whose entry is non-empty. An empty or missing entry leaves
    // that input without -s.
    auto sArgs = [&](const std::vector<std::string>& s) {
        std::vector<std::string> args = {"-o", out};
        for (size_t i = 0; i < b.paths.size(); ++i) {
            if (i < s.size() && !s[i].empty()) {
                args.push_back("-s");
                args.push_back(s[i]);
            }
            args.push_back(b.paths[i]);
        }
        return args;
    };
    const std::string s0 = std::to_string(b.stoNits[0]);
    const std::string s1 = std::to_string(b.stoNits[1]);
    const std::string s2 = std::to_string(b.stoNits[2]);
    // Zero and negative factors are ignored, and one given after the last
    // input reaches nothing.
    expectFailure(runTool(sArgs({s0, "0", s2})), "needs exposure calibration");
    expectFailure(runTool(sArgs({s0, "-4", s2})), "needs exposure calibration");
    // The third factor follows the last input, so no input receives it.
    std::vector<std::string> late = sArgs({s0, s1});
    late.push_back("-s");
    late.push_back(s2);
    expectFailure(runTool(late), "needs exposure calibration");

    expectSuccess(runTool(sArgs({s0, s1, s2})));
    ExrImage image;
    ASSERT_TRUE(readExr(out, image));
    ASSERT_TRUE(image.hasWhiteLuminance);
    // The result is in the units of the middle exposure.
    EXPECT_NEAR(image.whiteLuminance, b.stoNits[1], b.stoNits[1] * 0.1);
}

TEST_F(DriverTest, UnwritableOutputReportsItsWriter) {
    const Bracket b = bracket();
    const std::string missing = path("no-such-folder");
    struct Case {
        std::string name;
        std::string message;
    };
    // The writer is picked from the extension even when the folder is missing. A name without an
    // extension goes to the Radiance writer.
    const Case cases[] = {
        {"out.tif", ">data: Error writing HDR TIFF output image\n"},
        {"out.exr", ">data: Error writing OpenEXR output image\n"},
        {"out.jpg", ">data: Error writing JPEG-HDR output image\n"},
        {"out.hdr", ">data: Error writing Radiance output image\n"},
        {"out", ">data: Error writing Radiance output image\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output's folder does not exist, so every writer fails when it tries to create the
        // file.
        expectFailure(runTool(withInputs({"-o", missing + "/" + c.name}, b)), c.message);
    }
}

// The names in a folder, sorted.
std::vector<std::string> folderEntries(const fs::path& folder) {
    // Sorted, so comparisons do not depend on the order the directory lists its entries.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A write that fails part-way (here: the file size limit is reached) leaves
// neither a partial image nor a temporary file, and keeps what was there.
TEST_F(DriverTest, WriteFailingPartWayLeavesNoPartialOutput) {
    const Bracket b = bracket();
    const std::vector<std::string> before = folderEntries(m_dir);
    const char* kinds[][2] = {
        {"out.exr", ">data: Error writing OpenEXR output image\n"},
        {"out.tif", ">data: Error writing HDR TIFF output image\n"},
        {"out.jpg", ">data: Error writing JPEG-HDR output image\n"},
        {"out.hdr", ">data: Error writing Radiance output image\n"},
    };
    // An ignored SIGXFSZ survives exec in the child. Writes past the limit then fail with EFBIG
    // instead of killing the tool.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit oldLimit = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind[0]);
        const std::string fresh = path(kind[0]);
        const std::string kept = path(std::string("kept-") + kind[0]);
        // Written before the limit is lowered, so this write is never cut short.
        std::ofstream(kept) << "an earlier result";
        // The child inherits the limit; the writes past it fail with EFBIG.
        rlimit small = oldLimit;
        small.rlim_cur = 2048;
        // The limit is lowered in this process only for the two runs and restored at once. This
        // keeps the test's own file writes unaffected.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const RunResult freshRun = runTool(withInputs({"-o", fresh}, b));
        const RunResult keptRun = runTool(withInputs({"-o", kept}, b));
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        expectFailure(freshRun, kind[1]);
        expectFailure(keptRun, kind[1]);
        EXPECT_FALSE(fs::exists(fresh));
        // A failed run must leave an existing output byte for byte as it was.
        EXPECT_EQ(readFile(kept), "an earlier result");
        fs::remove(kept);
        // Nothing new appears in the folder: no partial image and no temporary file.
        EXPECT_EQ(folderEntries(m_dir), before);
    }
    sigaction(SIGXFSZ, &previous, nullptr);

    // Without the limit the same run replaces the file, leaving nothing else.
    const std::string out = path("out.exr");
    std::ofstream(out) << "an earlier result";
    expectSuccess(runTool(withInputs({"-o", out}, b)));
    ExrImage image;
    EXPECT_TRUE(readExr(out, image));
    std::vector<std::string> after = before;
    after.push_back("out.exr");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(folderEntries(m_dir), after);
    // umask has no read-only form, so it is set to 0 and restored at once to learn its value.
    const mode_t mask = umask(0);
    umask(mask);
    // The replaced output gets the mode of a newly created file. With a umask of 022, that is
    // 0644.
    EXPECT_EQ(fs::status(out).permissions(), static_cast<fs::perms>(0666 & ~mask));
}

// A response file whose values overflow would give an image of infinities or
// NaN; the run fails instead, every time the file is given.
TEST_F(DriverTest, OverflowingResponseIsRefused) {
    const Bracket b = bracket();
    const std::string identity = "1 1 0\n";
    struct Case {
        const char* name;
        std::string green;
        const char* message;
    };
    const Case cases[] = {
        {"valueBeyondFloat", "0 1e43\n", "camera response is not finite and positive"},
        {"beyondFloatInTheMiddle", "2 -2e39 2e39 0\n",
         "camera response is not finite and positive"},
        {"notPositiveAtTheTop", "1 -1 0\n", "camera response is not finite and positive"},
        // Finite values whose weights overflow in the merge.
        {"weightsOverflow", "0 1e37\n", ">data: HDR image holds values that are not finite\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string response = path(std::string(c.name) + ".rsp");
        // Three lines: the first and third stay as given, and only the middle, green line varies
        // from case to case.
        std::ofstream(response) << identity << c.green << identity;
        const std::string out = path(std::string(c.name) + ".exr");
        // Each case runs twice. The first run must not leave behind anything, such as a rewritten
        // response, that lets the second run pass.
        for (int run = 0; run < 2; ++run) {
            const RunResult r = runTool(withInputs({"-r", response, "-o", out}, b));
            expectFailure(r, c.message);
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

enum class Kind { Tiff, Exr, Jpeg, Radiance };

// Classifies output by its leading bytes. Anything unrecognised counts as Radiance, which is why
// the Radiance cases also check for the "#?" start.
Kind kindOf(const std::string& bytes) {
    if (bytes.rfind("II*", 0) == 0 || bytes.rfind("MM", 0) == 0)
        return Kind::Tiff;
    if (bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0x76 && bytes[1] == 0x2f &&
        bytes[2] == 0x31 && bytes[3] == 0x01)
        return Kind::Exr;
    if (bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
        static_cast<unsigned char>(bytes[1]) == 0xd8)
        return Kind::Jpeg;
    return Kind::Radiance;
}

TEST_F(DriverTest, ExtensionSelectsTheWriterExactly) {
    const Bracket b = bracket();
    fs::create_directory(path("folder.tif"));
    struct Case {
        std::string name;
        Kind kind;
    };
    // Only the exact lower-case suffixes .tif, .exr and .jpg pick those writers. Other spellings,
    // a missing extension, a trailing dot, or an extension on a folder all give Radiance. For
    // "archive.tar.exr", only the last suffix counts.
    const Case cases[] = {
        {"out.tif", Kind::Tiff},        {"out.exr", Kind::Exr},
        {"out.jpg", Kind::Jpeg},        {"out.hdr", Kind::Radiance},
        {"out.TIF", Kind::Radiance},    {"out.tiff", Kind::Radiance},
        {"out.EXR", Kind::Radiance},    {"out", Kind::Radiance},
        {"out.", Kind::Radiance},       {"folder.tif/out", Kind::Radiance},
        {"archive.tar.exr", Kind::Exr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = path(c.name);
        const RunResult r = runTool(withInputs({"-o", out}, b));
        expectSuccess(r);
        const std::string bytes = readFile(out);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(kindOf(bytes), c.kind);
        if (c.kind == Kind::Radiance) {
            EXPECT_EQ(bytes.rfind("#?", 0), 0u);
        }
    }
}

TEST_F(DriverTest, QualityIsClampedIntoTheHeader) {
    const Bracket b = bracket();
    // The TIFF writer stores float RGB as such at quality 100, as 32-bit
    // LogLuv above 50 (90 when none is given) and as 24-bit LogLuv below.
    struct Case {
        std::vector<std::string> quality;
        int compression;
    };
    // -q is clamped, so 150 acts like 100 and -5 falls to the 24-bit form. When -q is given twice,
    // the last one wins.
    const Case cases[] = {
        {{}, COMPRESSION_SGILOG},
        {{"-q", "150"}, COMPRESSION_NONE},
        {{"-q", "100"}, COMPRESSION_NONE},
        {{"-q", "-5"}, COMPRESSION_SGILOG24},
        {{"-q", "40"}, COMPRESSION_SGILOG24},
        {{"-q", "60", "-q", "100"}, COMPRESSION_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.quality));
        const std::string out = path("q.tif");
        std::vector<std::string> args = c.quality;
        args.push_back("-o");
        args.push_back(out);
        expectSuccess(runTool(withInputs(args, b)));
        // TIFFClose runs when the handle leaves scope, also after an ASSERT failure.
        std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(out.c_str(), "r"), TIFFClose);
        ASSERT_TRUE(tif);
        // The compression tag is read into a 16-bit value, the size libtiff writes for it.
        uint16_t compression = 0;
        ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression));
        EXPECT_EQ(compression, c.compression);
    }
}

TEST_F(DriverTest, HistoryNamesTheInputsLastFirst) {
    fs::create_directory(path("a"));
    fs::create_directory(path("b"));
    const Bracket br = bracket();
    fs::copy_file(br.paths[0], path("a/1.jpg"));
    fs::copy_file(br.paths[2], path("b/2.jpg"));
    const std::string out = path("out.exr");
    const RunResult r = runTool({"-o", out, path("a/1.jpg"), path("b/2.jpg")});
    expectSuccess(r);
    ExrImage image;
    ASSERT_TRUE(readExr(out, image));
    // The history keeps only file names without folders, listed last input first, on one line of
    // its own.
    EXPECT_EQ(image.comments,
              std::string(LUMENFORGE_EXECUTABLE) + " created HDR image from '2.jpg' '1.jpg'\n");
}

TEST_F(DriverTest, LongOptionNamesActByTheirSecondCharacter) {
    const Bracket b = bracket();
    const std::string out = path("out.exr");
    // Both "-output" arguments act as -o, and the later one wins. The first path is never written.
    expectSuccess(runTool(withInputs({"-output", path("ignored.exr"), "-output", out}, b)));
    EXPECT_TRUE(fs::exists(out));
    EXPECT_FALSE(fs::exists(path("ignored.exr")));
    // The argument is taken as it is, even when it looks like an option.
    expectSuccess(runTool(withInputs({"-o", "-e.exr"}, b), m_dir.string()));
    EXPECT_TRUE(fs::exists(path("-e.exr")));
}

TEST_F(DriverTest, FlareLineOnlyWhenFlareWasRemoved) {
    const Bracket b = bracket();
    const std::string out = path("out.exr");
    const RunResult r = runTool(withInputs({"-f", "-o", out}, b));
    expectSuccess(r);
    ExrImage image;
    ASSERT_TRUE(readExr(out, image));
    // The history gains its flare line exactly when the removal succeeded.
    const bool removed = r.err.find("Flare removed") != std::string::npos;
    const bool failed = r.err.find("Flare removal failed") != std::string::npos;
    // Exactly one of the two messages appears on stderr.
    EXPECT_NE(removed, failed) << r.err;
    const std::string created = std::string(LUMENFORGE_EXECUTABLE) + " created HDR image from '" +
                                fs::path(b.paths[2]).filename().string() + "' '" +
                                fs::path(b.paths[1]).filename().string() + "' '" +
                                fs::path(b.paths[0]).filename().string() + "'\n";
    // The extra history line appears only when the removal succeeded.
    EXPECT_EQ(image.comments, removed ? created + "Removed lens flare\n" : created);
}

TEST_F(DriverTest, ManyLongInputNamesAreCutToFitTheHistory) {
    const Bracket b = bracket();
    std::vector<std::string> args = {"-o", path("out.exr")};
    for (int i = 0; i < 30; ++i) {
        // Each name is about 85 characters, so thirty quoted names are well past the
        // 2047-character history that the checks below expect.
        const std::string copy = path(std::string(80, 'n') + std::to_string(i) + ".jpg");
        fs::copy_file(b.paths[i % 3], copy);
        args.push_back(copy);
    }
    expectSuccess(runTool(args));
    ExrImage image;
    ASSERT_TRUE(readExr(path("out.exr"), image));
    EXPECT_EQ(image.comments.size(), 2047u);
    EXPECT_EQ(
        image.comments.rfind(std::string(LUMENFORGE_EXECUTABLE) + " created HDR image from '", 0),
        0u);
    // The cut history ends with " ...\n" instead of a partial name.
    EXPECT_EQ(image.comments.substr(image.comments.size() - 5), " ...\n");
}

// Byte-identical outputs from the same inputs: no clock, no unseeded state.
// Options that should not change the result are checked the same way.
TEST_F(DriverTest, SameInputsGiveTheSameBytes) {
    BracketSpec spec;
    // Shifted exposures, so that switching alignment off changes the merge.
    spec.xoff = {0, 2, -1};
    spec.yoff = {0, -1, 3};
    const Bracket b = bracket(spec);
    struct Case {
        std::vector<std::string> options;
        bool sameAsDefault;
    };
    const Case cases[] = {
        {{}, true},
        {{"-a", "-a"}, true}, // toggled twice: alignment on again
        {{"-m", "1"}, true},  // a tiny cache decodes again, with the same result
        {{"-e", "-e", "-g", "-g"}, true},
        {{"-a"}, false}, // these exposures are shifted: no alignment, another merge
        // Only an option's second character counts.
        {{"-abc"}, false},
        {{"-abc", "-all"}, true},
    };
    std::string reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        args.push_back("-o");
        args.push_back(path("first.exr"));
        expectSuccess(runTool(withInputs(args, b)));
        // A second run writes to a different name, so both files come from separate runs. Equal
        // bytes then show that the output name and the timing leave no trace in the result.
        args[args.size() - 1] = path("second.exr");
        expectSuccess(runTool(withInputs(args, b)));
        const std::string first = readFile(path("first.exr"));
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first, readFile(path("second.exr")));
        // The first case, with no options, sets the reference that every later case is compared
        // against.
        if (reference.empty()) {
            reference = first;
        } else {
            EXPECT_EQ(first == reference, c.sameAsDefault);
        }
    }
}

TEST_F(DriverTest, ResponseFileIsWrittenThenUsed) {
    const Bracket b = bracket();
    const std::string response = path("camera.rsp");
    expectSuccess(runTool(withInputs({"-r", response, "-o", path("first.exr")}, b)));
    const std::string written = readFile(response);
    ASSERT_FALSE(written.empty());
    // The written response has exactly three lines.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 3);
    // Read back, it is neither solved nor written again.
    const auto stamp = fs::last_write_time(response);
    expectSuccess(runTool(withInputs({"-r", response, "-o", path("second.exr")}, b)));
    EXPECT_EQ(readFile(response), written);
    // The unchanged timestamp shows that the file was not rewritten with the same contents.
    EXPECT_EQ(fs::last_write_time(response), stamp);
    // One that cannot be read is replaced by the solved response.
    std::ofstream(response, std::ios::trunc) << "6 1 2 3\n";
    expectSuccess(runTool(withInputs({"-r", response, "-o", path("third.exr")}, b)));
    EXPECT_EQ(readFile(response), written);
}

// The merged radiance against the scene, up to one global factor: the
// spread, in stops, of log2(merged / scene) over the pixels that some
// exposure saw well, after removing the median.
struct MergeError {
    // Median of the absolute log2 deviations, in stops.
    double medianAbs = 0;
    double p95Abs = 0;
    // The number of pixels compared. Each contributes three channel entries.
    size_t pixels = 0;
};

// For each output pixel inside the border, the scene point is the pixel minus the shift. A pixel
// is kept only if at least one exposure saw all three channels between camera values 30 and 225.
// Each kept channel adds log2(merged/scene).
MergeError compareWithScene(const ExrImage& image, const Bracket& b, int shiftX, int shiftY,
                            int border) {
    std::vector<double> logRatio;
    for (int y = border; y < image.height - border; ++y) {
        for (int x = border; x < image.width - border; ++x) {
            const int sx = x - shiftX;
            const int sy = y - shiftY;
            bool seen = false;
            for (float scale : b.scales) {
                bool inRange = true;
                for (int c = 0; c < 3; ++c) {
                    const int v = cameraValue(b.scene.at(sx, sy, c) * scale);
                    inRange = inRange && v >= 30 && v <= 225;
                }
                seen = seen || inRange;
            }
            if (!seen)
                continue;
            const Imf::Rgba& p = image.pixels[static_cast<size_t>(y) * image.width + x];
            const float merged[3] = {p.r, p.g, p.b};
            for (int c = 0; c < 3; ++c)
                logRatio.push_back(std::log2(merged[c] / b.scene.at(sx, sy, c)));
        }
    }
    MergeError e;
    // No usable pixel leaves every field at zero, so the caller's pixel-count assertion fails.
    if (logRatio.empty())
        return e;
    std::vector<double> sorted = logRatio;
    // The median log ratio is taken as the one global factor between the merge and the scene.
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double& d : logRatio)
        d = std::fabs(d - median);
    std::sort(logRatio.begin(), logRatio.end());
    e.medianAbs = logRatio[logRatio.size() / 2];
    // For example, with 1000 entries the p95 is the sorted entry at index 950.
    e.p95Abs = logRatio[logRatio.size() * 95 / 100];
    // Each pixel added three entries, one per channel.
    e.pixels = logRatio.size() / 3;
    return e;
}

struct EndToEndCase {
    const char* name;
    int exposures;
    int stopsApart;
    bool tiff;
    std::vector<int> xoff;
    std::vector<int> yoff;
    // The median deviation allowed for this case. The 95th-percentile limit is shared by all
    // cases.
    double medianTolerance = 0.03; // stops
};

// Adds the parameter to DriverTest's per-test folder and helpers.
class EndToEndTest : public DriverTest, public ::testing::WithParamInterface<EndToEndCase> {};

// Tolerances in stops: 8-bit quantisation and JPEG coding leave a few percent
// per pixel; a wrong response, exposure ratio or alignment shows as tenths of
// a stop over large parts of the picture.
constexpr double kP95ToleranceStops = 0.1;

TEST_P(EndToEndTest, MergeMatchesTheSceneUpToOneScale) {
    const EndToEndCase& c = GetParam();
    BracketSpec spec;
    spec.width = 256;
    spec.height = 192;
    spec.exposures = c.exposures;
    spec.stopsApart = c.stopsApart;
    spec.tiff = c.tiff;
    spec.xoff = c.xoff;
    spec.yoff = c.yoff;
    const Bracket b = bracket(spec);
    const std::string out = path("out.exr");
    expectSuccess(runTool(withInputs({"-o", out}, b)));
    ExrImage image;
    ASSERT_TRUE(readExr(out, image));
    ASSERT_EQ(image.width, spec.width);
    ASSERT_EQ(image.height, spec.height);

    // The merge keeps the exposures' mean offset from the longest one.
    int sumX = 0;
    int sumY = 0;
    // Sums each exposure's offset relative to the first one.
    for (int i = 0; i < c.exposures; ++i) {
        const int x0 = c.xoff.empty() ? 0 : c.xoff[0];
        const int y0 = c.yoff.empty() ? 0 : c.yoff[0];
        sumX += (c.xoff.empty() ? 0 : c.xoff[i]) - x0;
        sumY += (c.yoff.empty() ? 0 : c.yoff[i]) - y0;
    }
    // Integer division truncates toward zero. With xoff {0,3,-2}, the sum is 1 and 1/3 gives 0, so
    // shiftX=0. With yoff {0,-4,1}, the sum is -3 and -3/3 gives -1, so shiftY=-1.
    const int shiftX = (c.xoff.empty() ? 0 : c.xoff[0]) + sumX / c.exposures;
    const int shiftY = (c.yoff.empty() ? 0 : c.yoff[0]) + sumY / c.exposures;
    const MergeError e = compareWithScene(image, b, shiftX, shiftY, 8);
    // More than half the picture must have been compared, so that low error cannot come from a few
    // pixels.
    ASSERT_GT(e.pixels, static_cast<size_t>(spec.width * spec.height / 2));
    EXPECT_LT(e.medianAbs, c.medianTolerance);
    EXPECT_LT(e.p95Abs, kP95ToleranceStops);
}

// The naming function turns each case's name into the test's name, such as
// Brackets/EndToEndTest.shiftedJpeg.
INSTANTIATE_TEST_SUITE_P(
    Brackets, EndToEndTest,
    ::testing::Values(EndToEndCase{"threeJpeg", 3, 2, false, {}, {}},
                      EndToEndCase{"fiveJpegOneStop", 5, 1, false, {}, {}},
                      // Twelve stops: the darkest frames share only a few
                      // patches, all textured, and their corrections wander
                      // by a few percent.
                      EndToEndCase{"sevenJpeg", 7, 2, false, {}, {}, 0.04},
                      EndToEndCase{"threeTiff", 3, 2, true, {}, {}},
                      EndToEndCase{"shiftedJpeg", 3, 2, false, {0, 3, -2}, {0, -4, 1}},
                      EndToEndCase{"shiftedTiff", 5, 1, true, {1, -2, 0, 4, -3}, {0, 2, -1, 1, 5}}),
    [](const ::testing::TestParamInfo<EndToEndCase>& p) { return std::string(p.param.name); });

} // namespace
