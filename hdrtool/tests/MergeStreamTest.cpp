// The streamed merge of baseline JPEG files against the merge that holds each
// exposure whole: the same pixels must give the same floats, bit for bit.

#include "MergeStream.h"
#include "HdrMerge.h"
#include "ImageCache.h"
#include "MemoryBracket.h"
#include "ResponseSolve.h"
#include "SyntheticBracket.h"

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

    // Solves and merges, with the forced offsets if any; the progress seen.
    static std::vector<int> merge(HDRBuilder& b, const StreamCase& c, Image& out) {
        std::srand(1);
        b.progress = recordProgress;
        EXPECT_TRUE(solveHDR(b));
        for (size_t k = 0; k < c.forcedX.size(); ++k) {
            b.slots[k].xoff = c.forcedX[k];
            b.slots[k].yoff = c.forcedY[k];
        }
        progressSeen.clear();
        out.type = &kPixelRGBFloat;
        out.width = b.slots[b.nipi - 1].width();
        out.height = b.slots[b.nipi - 1].height();
        EXPECT_TRUE(buildHDRImage(b, &out));
        return progressSeen;
    }

    fs::path m_dir;
};

TEST_P(MergeStreamTest, GivesTheSameBitsAsTheWholeExposureMerge) {
    const StreamCase& c = GetParam();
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

    // The files themselves, streamed.
    auto streamed = std::make_unique<HDRBuilder>();
    for (const std::string& path : files.paths) {
        streamed->resetSolution(HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN);
        ASSERT_TRUE(streamed->slots[streamed->nipi++].image->open(path));
    }
    // The same decoded pixels and records, held whole in memory.
    auto whole = std::make_unique<HDRBuilder>();
    for (const std::string& path : files.paths) {
        CachedImage file;
        ASSERT_TRUE(file.open(path));
        MemoryExposure e;
        e.width = file.width();
        e.height = file.height();
        e.type = file.pixelType();
        e.pixels = file.loadPixels();
        e.record = file.record();
        ASSERT_NE(e.pixels, nullptr);
        bracket::addExposure(*whole, std::move(e));
    }

    Image fromStream;
    Image fromWhole;
    const std::vector<int> streamProgress = merge(*streamed, c, fromStream);
    EXPECT_TRUE(canStreamMerge(*streamed));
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
        StreamCase{"fiveShiftedTiff", 5, 1, {0, 2, -3, 1, 4}, {0, -2, 1, 3, -1}, {}, {}, true}),
    [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

} // namespace
