// The streamed merge of baseline JPEG files (and of progressive ones, through
// their baseline copies) and of strip TIFF files against the merge that holds
// each exposure whole, as the file's own decoder gives it: the same pixels
// must give the same floats, bit for bit.

#include "MergeStream.h"
#include "HdrMerge.h"
#include "Message.h"
#include "OpenExrWriter.h"
#include "OutputFile.h"
#include "RadianceWriter.h"
#include "TiffWriter.h"
#include "ImageCache.h"
#include "ImageFixtures.h"
#include "ImageReaders.h"
#include "MemoryBracket.h"
#include "ProgressiveJpeg.h"
#include "ResponseSolve.h"
#include "SyntheticBracket.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace lumenforge;
namespace fs = std::filesystem;

namespace {

std::vector<int> progressSeen;

int recordProgress(const char*, int percent) {
    progressSeen.push_back(percent);
    return 1;
}

enum class Jpeg {
    Baseline,
    Progressive,          // every coefficient bit sent: streamed from a baseline copy
    ProgressiveUnrefined, // smoothed by libjpeg: only the whole-exposure merge gives its pixels
};

struct StreamCase {
    const char* name;
    int exposures;
    int stopsApart;
    std::vector<int> xoff; // in the files, longest exposure first
    std::vector<int> yoff;
    // Offsets forced after the solve, longest first (empty: the solved ones).
    // Far apart, they leave border pixels that no exposure covers: holes.
    std::vector<int> forcedX;
    std::vector<int> forcedY;
    bool tiff = false; // 8-bit TIFF files of strips instead of JPEG
    Jpeg jpeg = Jpeg::Baseline;
};

class MergeStreamTest : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumenforge-stream-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Solves, then forces the offsets if any.
    static void solve(HDRBuilder& b, const StreamCase& c) {
        std::srand(1);
        b.progress = recordProgress;
        EXPECT_TRUE(solveHDR(b));
        for (size_t k = 0; k < c.forcedX.size(); ++k) {
            b.slots[k].xoff = c.forcedX[k];
            b.slots[k].yoff = c.forcedY[k];
        }
    }

    // Solves and merges, with the forced offsets if any; the progress seen.
    static std::vector<int> merge(HDRBuilder& b, const StreamCase& c, Image& out) {
        solve(b, c);
        progressSeen.clear();
        out.type = &kPixelRGBFloat;
        out.width = b.slots[b.nipi - 1].width();
        out.height = b.slots[b.nipi - 1].height();
        EXPECT_TRUE(buildHDRImage(b, &out));
        return progressSeen;
    }

    void makeBuilders(const StreamCase& c, std::unique_ptr<HDRBuilder>& streamed,
                      std::unique_ptr<HDRBuilder>& whole);

    fs::path m_dir;
};

// The bracket of case c written as files, in a builder over the files
// (streamed) and in one over the pixels that each file's reader decodes,
// held whole in memory.
void MergeStreamTest::makeBuilders(const StreamCase& c, std::unique_ptr<HDRBuilder>& streamed,
                                   std::unique_ptr<HDRBuilder>& whole) {
    lumenforge::testing::BracketSpec spec;
    spec.width = 150;
    spec.height = 100;
    spec.exposures = c.exposures;
    spec.stopsApart = c.stopsApart;
    spec.xoff = c.xoff;
    spec.yoff = c.yoff;
    spec.jpegQuality = 90;
    spec.tiff = c.tiff;
    lumenforge::testing::Bracket files;
    ASSERT_TRUE(lumenforge::testing::writeBracket(spec, m_dir.string(), files));
    for (const std::string& path : files.paths) {
        if (c.jpeg == Jpeg::Baseline)
            break;
        const std::string progressive = path + ".progressive.jpg";
        ASSERT_TRUE(lumenforge::testing::writeProgressiveCopy(path, progressive,
                                                              c.jpeg == Jpeg::Progressive));
        fs::rename(progressive, path);
    }

    // The files themselves, streamed.
    streamed = std::make_unique<HDRBuilder>();
    for (const std::string& path : files.paths) {
        streamed->resetSolution(HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN);
        ASSERT_TRUE(streamed->slots[streamed->nipi++].image->open(path));
    }
    // The pixels that the file's reader decodes from the file itself, and
    // the same records, held whole in memory.
    whole = std::make_unique<HDRBuilder>();
    for (const std::string& path : files.paths) {
        CachedImage file;
        ASSERT_TRUE(file.open(path));
        const ImageReader* reader = findImageReader(path);
        ASSERT_NE(reader, nullptr);
        ImageInfo info;
        ASSERT_TRUE(reader->readHeader(path, info));
        auto pixels = std::make_shared<Image>();
        ASSERT_TRUE(pixels->allocate(info.width, info.height, *info.type));
        ASSERT_TRUE(reader->readPixels(path, info, *pixels));
        MemoryExposure e;
        e.width = file.width();
        e.height = file.height();
        e.type = file.pixelType();
        e.pixels = std::move(pixels);
        e.record = file.record();
        bracket::addExposure(*whole, std::move(e));
    }
}

TEST_P(MergeStreamTest, GivesTheSameBitsAsTheWholeExposureMerge) {
    const StreamCase& c = GetParam();
    std::unique_ptr<HDRBuilder> streamed;
    std::unique_ptr<HDRBuilder> whole;
    makeBuilders(c, streamed, whole);
    ASSERT_FALSE(HasFatalFailure());

    Image fromStream;
    Image fromWhole;
    const std::vector<int> streamProgress = merge(*streamed, c, fromStream);
    EXPECT_EQ(canStreamMerge(*streamed), c.jpeg != Jpeg::ProgressiveUnrefined);
    const std::vector<int> wholeProgress = merge(*whole, c, fromWhole);
    EXPECT_FALSE(canStreamMerge(*whole));

    ASSERT_EQ(fromStream.width, fromWhole.width);
    ASSERT_EQ(fromStream.height, fromWhole.height);
    ASSERT_EQ(fromStream.pixels.size(), fromWhole.pixels.size());
    EXPECT_EQ(
        std::memcmp(fromStream.pixels.data(), fromWhole.pixels.data(), fromWhole.pixels.size()), 0);
    EXPECT_EQ(streamProgress, wholeProgress);
    for (int i = 0; i < streamed->nipi; ++i)
        EXPECT_EQ(streamed->slots[i].xoff, whole->slots[i].xoff);
}

INSTANTIATE_TEST_SUITE_P(
    Brackets, MergeStreamTest,
    ::testing::Values(
        StreamCase{"threeUnshifted", 3, 2, {}, {}, {}, {}},
        StreamCase{"fiveShifted", 5, 1, {0, 2, -3, 1, 4}, {0, -2, 1, 3, -1}, {}, {}},
        StreamCase{
            "sevenShifted", 7, 1, {0, 1, -1, 2, -2, 3, -3}, {0, -1, 1, -2, 2, -3, 3}, {}, {}},
        StreamCase{"holesAtTheBorders", 3, 2, {}, {}, {40, -45, 3}, {37, -41, -50}},
        StreamCase{"threeTiff", 3, 2, {}, {}, {}, {}, true},
        StreamCase{"fiveShiftedTiff", 5, 1, {0, 2, -3, 1, 4}, {0, -2, 1, 3, -1}, {}, {}, true},
        StreamCase{"fiveShiftedProgressive",
                   5,
                   1,
                   {0, 2, -3, 1, 4},
                   {0, -2, 1, 3, -1},
                   {},
                   {},
                   false,
                   Jpeg::Progressive},
        StreamCase{"holesAtTheBordersProgressive",
                   3,
                   2,
                   {},
                   {},
                   {40, -45, 3},
                   {37, -41, -50},
                   false,
                   Jpeg::Progressive},
        StreamCase{"fiveShiftedProgressiveUnrefined",
                   5,
                   1,
                   {0, 2, -3, 1, 4},
                   {0, -2, 1, 3, -1},
                   {},
                   {},
                   false,
                   Jpeg::ProgressiveUnrefined}),
    [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

// Every writer that can take the merged rows as they are made writes, from
// them, the bytes it writes from the whole image of the merge that holds each
// exposure whole; holes whose fill waits for rows far below (the cases with
// borders no exposure covers) included.
TEST_P(MergeStreamTest, RowsHandedToTheWritersGiveTheFilesOfTheWholeImage) {
    const StreamCase& c = GetParam();
    std::unique_ptr<HDRBuilder> streamed;
    std::unique_ptr<HDRBuilder> whole;
    makeBuilders(c, streamed, whole);
    ASSERT_FALSE(HasFatalFailure());
    Image image;
    merge(*whole, c, image);
    solve(*streamed, c);
    const int W = streamed->slots[streamed->nipi - 1].width();
    const int H = streamed->slots[streamed->nipi - 1].height();

    const struct {
        const char* name;
        WriteFunction write;
        int quality; // negative: none in the header
    } formats[] = {
        {"OpenEXR", writeOpenEXR, -1},          {"float TIFF", writeTIFF, 100},
        {"32-bit LogLuv TIFF", writeTIFF, 90},  {"24-bit LogLuv TIFF", writeTIFF, 40},
        {"run-length Radiance", writeRadiance, -1}, {"flat Radiance", writeRadiance, 100},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        ImageRecord fromImage = recordOf(image);
        if (f.quality >= 0) {
            fromImage.header.Quality = f.quality;
            fromImage.header.flags |= kHdrQuality;
        }
        // libtiff dithers 24-bit LogLuv with rand(): both writes start from
        // the same state.
        const std::string wholePath = (m_dir / "whole").string();
        std::srand(7);
        ASSERT_GT(f.write(wholePath.c_str(), fromImage), 0u);

        bool failed = true;
        std::unique_ptr<MergedRows> rows = openHDRRows(*streamed, W, H, failed);
        EXPECT_FALSE(failed);
        if (c.jpeg == Jpeg::ProgressiveUnrefined) {
            EXPECT_EQ(rows, nullptr) << "only the whole-exposure merge gives these pixels";
            continue;
        }
        ASSERT_NE(rows, nullptr);
        ImageRecord fromRows = fromImage;
        fromRows.pixels = nullptr;
        fromRows.rowStride = 0;
        fromRows.source = rows.get();
        const std::string rowsPath = (m_dir / "rows").string();
        std::srand(7);
        ASSERT_GT(f.write(rowsPath.c_str(), fromRows), 0u);
        EXPECT_FALSE(rows->failed());
        const std::vector<uint8_t> expected = lumenforge::testing::readBytes(wholePath);
        EXPECT_FALSE(expected.empty());
        EXPECT_TRUE(lumenforge::testing::readBytes(rowsPath) == expected);
    }
}

// A source of rows that fails at one row, as the merge does when a file
// cannot be decoded part-way: it reports, and the writer adds no report.
class FailingRows final : public RowSource {
public:
    FailingRows(int width, int failAt) : m_row(3 * static_cast<size_t>(width), 0.5f), m_failAt(failAt) {}
    const uint8_t* row(int y) override {
        if (y >= m_failAt) {
            LF_REPORT(kMsgResource, "rows give out");
            return nullptr;
        }
        return reinterpret_cast<const uint8_t*>(m_row.data());
    }

private:
    std::vector<float> m_row;
    int m_failAt;
};

// A source that gives out part-way through the file leaves no output (the
// temporary is dropped), and its report is the last of every kind: the
// writer does not blame the file for it.
TEST(MergedRowsWriteTest, SourceFailingPartWayLeavesNoOutputAndNoWriterReport) {
    const struct {
        const char* name;
        WriteFunction write;
        int quality;
    } formats[] = {
        {"out.exr", writeOpenEXR, -1}, {"out.tif", writeTIFF, 100}, {"out.tif", writeTIFF, 90},
        {"out.tif", writeTIFF, 40},    {"out.hdr", writeRadiance, -1}, {"out.hdr", writeRadiance, 100},
    };
    constexpr int kWidth = 300;
    constexpr int kHeight = 2000;
    for (const auto& f : formats) {
        SCOPED_TRACE(std::string(f.name) + " quality " + std::to_string(f.quality));
        lumenforge::testing::TempDir dir;
        // Past the first blocks and strips that each writer hands to its file.
        FailingRows rows(kWidth, kHeight - 10);
        ImageRecord record;
        record.width = kWidth;
        record.height = kHeight;
        record.type = &kPixelRGBFloat;
        record.source = &rows;
        if (f.quality >= 0) {
            record.header.Quality = f.quality;
            record.header.flags |= kHdrQuality;
        }
        std::string before[kMsgWarning + 1];
        for (int kind = 0; kind <= kMsgWarning; ++kind)
            before[kind] = lastMessage(kind) ? lastMessage(kind) : "";
        const std::string out = dir.file(f.name);
        EXPECT_FALSE(writeOutputFile(f.write, out, record));
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(fs::is_empty(dir.path())) << "a temporary was left behind";
        for (int kind = 0; kind <= kMsgWarning; ++kind) {
            const std::string now = lastMessage(kind) ? lastMessage(kind) : "";
            if (kind == kMsgResource)
                EXPECT_EQ(now, "rows give out");
            else
                EXPECT_EQ(now, before[kind]) << "kind " << kind;
        }
    }
}

// The tool run end to end: a bracket rewritten as progressive JPEG (the same
// coefficients, the same file names) gives the bytes of the baseline one.
TEST(ProgressiveMergeTest, ProgressiveBracketWritesTheBytesOfItsBaselineBracket) {
    lumenforge::testing::TempDir dir;
    const fs::path baselineDir = fs::path(dir.path()) / "baseline";
    const fs::path progressiveDir = fs::path(dir.path()) / "progressive";
    fs::create_directories(baselineDir);
    fs::create_directories(progressiveDir);
    lumenforge::testing::BracketSpec spec;
    spec.width = 300;
    spec.height = 200;
    spec.exposures = 4;
    spec.stopsApart = 1;
    spec.xoff = {0, 2, -1, 3};
    spec.yoff = {0, -1, 2, 1};
    lumenforge::testing::Bracket files;
    ASSERT_TRUE(lumenforge::testing::writeBracket(spec, baselineDir.string(), files));
    std::vector<std::string> progressive;
    for (const std::string& path : files.paths) {
        progressive.push_back((progressiveDir / fs::path(path).filename()).string());
        ASSERT_TRUE(lumenforge::testing::writeProgressiveCopy(path, progressive.back()));
    }
    for (const char* name : {"out.exr", "out.hdr"}) {
        SCOPED_TRACE(name);
        std::vector<std::vector<uint8_t>> outputs;
        for (const std::vector<std::string>* inputs : {&files.paths, &progressive}) {
            const std::string out = (fs::path(dir.path()) / name).string();
            std::vector<std::string> args = {"-o", out};
            args.insert(args.end(), inputs->begin(), inputs->end());
            const lumenforge::testing::RunResult r = lumenforge::testing::runTool(args);
            ASSERT_FALSE(r.timedOut);
            ASSERT_EQ(r.status, 0) << r.err;
            outputs.push_back(lumenforge::testing::readBytes(out));
            fs::remove(out);
        }
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

} // namespace
