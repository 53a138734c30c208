/*
 * Checks the HDR merge end to end. Brackets come from a synthetic scene, from 8-bit ramps or from
 * files written to a temporary directory, and go into an HDRBuilder through addExposure or the
 * slot images. buildHDRImage then writes a float RGB Image. The tests compare the log output with
 * the scene up to one median scale. They also check response tables read from text, hole filling
 * for shifted exposures, progress and cancellation through a callback with global state, failure
 * messages on stderr, and how the output size is chosen. Every test that installs recordCombining
 * resets combiningCalls and cancelCombiningAt first.
 */
#include "HdrMerge.h"
#include "MemoryBracket.h"
#include "Message.h"
#include "ResponseSolve.h"
#include "SyntheticBracket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::bracket;

namespace {

// One synthetic bracket: the camera response applied, how many exposures, and the spacing in
// stops.
struct MergeCase {
    const char* name;
    Camera camera;
    int exposures;
    double stops;
};

class MergeBracketTest : public ::testing::TestWithParam<MergeCase> {};

// Exposures are made from a known scene, so the merged output should equal the scene times one
// constant. The test checks that constant, the worst log error and the RMS log error.
TEST_P(MergeBracketTest, MatchesSceneUpToOneScale) {
    const MergeCase& c = GetParam();
    const Scene scene = blockScene(384, 256, 32, 3.0f, 2000.0f, 11);
    HDRBuilder b;
    const std::vector<double> s = bracketStoNits(c.exposures, c.stops, 2000.0);
    std::vector<std::shared_ptr<const Image>> shots;
    for (int k = 0; k < c.exposures; ++k) {
        MemoryExposure e = exposeScene(scene, c.camera, s[k], s[k], "e.jpg");
        // Keeps a pointer to the 8-bit pixels before the exposure is moved into the builder, so
        // the test can still read them after the merge.
        shots.push_back(e.pixels);
        addExposure(b, std::move(e));
    }
    // The shots are not shifted, so alignment is dropped; the other requested solve steps still
    // run.
    b.request &= ~HDR_ALIGN;
    // Fixes the std::rand seed so any use of rand during the solve repeats from run to run.
    std::srand(1);
    Image out;
    out.width = scene.width;
    out.height = scene.height;
    out.type = &kPixelRGBFloat;
    ASSERT_TRUE(buildHDRImage(b, &out));
    std::vector<double> diffs;
    for (int y = 0; y < scene.height; ++y) {
        for (int x = 0; x < scene.width; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                bool seen = false;
                for (const auto& shot : shots) {
                    const int v = shot->row(y)[3 * x + ch];
                    // A channel is scored only if at least one shot has it between 8 and 247, away
                    // from both clipped ends.
                    seen = seen || (v >= 8 && v <= 247);
                }
                if (seen)
                    diffs.push_back(std::log(out.floatRow(y)[3 * x + ch]) -
                                    std::log(scene.at(x, y, ch)));
            }
        }
    }
    std::vector<double> sorted = diffs;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    // The median log ratio is the unknown overall scale; nth_element only partly orders a copy to
    // find it.
    const double scale = sorted[sorted.size() / 2];
    double worst = 0, sq = 0;
    for (double d : diffs) {
        worst = std::max(worst, std::fabs(d - scale));
        sq += (d - scale) * (d - scale);
    }
    // Output x resultStoNits is luminance: the scale is known, not just constant.
    EXPECT_NEAR(scale, -std::log(resultStoNits(b, -1)), 0.03);
    // With the scale removed, no sample may be off by more than 0.06 in natural log, about 6
    // percent.
    EXPECT_LT(worst, 0.06) << "log units";
    EXPECT_LT(std::sqrt(sq / static_cast<double>(diffs.size())), 0.015) << "log units";
}

INSTANTIATE_TEST_SUITE_P(Brackets, MergeBracketTest,
                         ::testing::Values(MergeCase{"gamma22_3x2", gammaCamera(2.2), 3, 2.0},
                                           MergeCase{"gamma18_5x1", gammaCamera(1.8), 5, 1.0},
                                           MergeCase{"cubic_7x1", cubicCamera(), 7, 1.0},
                                           MergeCase{"gamma22_4x2", gammaCamera(2.2), 4, 2.0},
                                           MergeCase{"gamma22_5x2", gammaCamera(2.2), 5, 2.0}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---- Response tables ------------------------------------------------------

struct TableCase {
    const char* name;
    const char* curve; // one line of a response file, used for all channels
    int cut;           // first value that follows the polynomial
};

class ResponseTableTest : public ::testing::TestWithParam<TableCase> {};

// Above c.cut the table and derivative must come from the curve, with a falling slope clamped to
// 0. Below c.cut both must follow the line through zero that meets the curve at the cut.
TEST_P(ResponseTableTest, FollowsTheCurveAboveTheCutAndALineThroughZeroBelow) {
    const TableCase& c = GetParam();
    HDRBuilder b;
    addExposure(b, rgbExposure(24, 24, std::vector<uint8_t>(24 * 24 * 3, 100), 1));
    // The same line three times gives all three channels the same curve.
    std::istringstream file(std::string(c.curve) + c.curve + c.curve);
    ASSERT_TRUE(readResponse(b, file));
    const ResponseCurve& f = b.solution.response[1];
    float T[256];
    float D[256];
    ASSERT_TRUE(responseTable(b, T, 1, D));
    for (int v = c.cut; v < 256; ++v) {
        ASSERT_EQ(T[v], static_cast<float>(f(responseX(v)))) << v;
        ASSERT_EQ(D[v], std::max(0.0f, static_cast<float>(f.slope(responseX(v))))) << v;
    }
    // The slope comes from the table value at the cut, so the lower line and the curve join
    // exactly there.
    const float slope = static_cast<float>(T[c.cut] / responseX(c.cut));
    for (int v = 0; v < c.cut; ++v) {
        ASSERT_EQ(T[v], static_cast<float>(responseX(v) * slope)) << v;
        ASSERT_EQ(D[v], slope) << v;
    }
    float T2[256];
    // Channel 2 has the same curve, so with no derivative buffer it must still give the same table
    // values.
    ASSERT_TRUE(responseTable(b, T2, 2, nullptr));
    EXPECT_EQ(T2[200], T[200]);
}

// The first number of each line is the polynomial's degree, followed by its coefficients from the
// highest power. For example, "2 2 -1.2 0.2" is 2x² - 1.2x + 0.2.
INSTANTIATE_TEST_SUITE_P(
    Curves, ResponseTableTest,
    ::testing::Values(TableCase{"identity", "1 1 0\n", 19},
                      TableCase{"cubic", "3 0.5 0.5 0 0\n", 19},
                      // 2x - 0.2 is 0 at x = 0.1: value 25 is the last not positive.
                      TableCase{"negativeBelow26", "1 2 -0.2\n", 26},
                      // Falls until x = 0.3 (value 76): the slope there counts as 0.
                      TableCase{"fallingThenRising", "2 2 -1.2 0.2\n", 19},
                      TableCase{"constant", "0 1\n", 19}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Channel 3 is out of range. Channel 0 is the identity and passes. Channel 1 reads -x + 0.5, which
// is negative at the top, so it fails with a data message.
TEST(ResponseTable, RefusesABadChannelOrACurveNotPositiveAtTheTop) {
    HDRBuilder b;
    addExposure(b, rgbExposure(24, 24, std::vector<uint8_t>(24 * 24 * 3, 100), 1));
    std::istringstream file("1 1 0\n1 -1 0.5\n1 1 0\n");
    ASSERT_TRUE(readResponse(b, file));
    float T[256];
    EXPECT_FALSE(responseTable(b, T, 3, nullptr));
    EXPECT_TRUE(responseTable(b, T, 0, nullptr));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(responseTable(b, T, 1, nullptr));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(">data:"), std::string::npos);
}

// ---- Merging given exposures ----------------------------------------------

constexpr const char* kCubicResponse = "3 0.5 0.5 0 0\n3 0.5 0.5 0 0\n3 0.5 0.5 0 0\n";

// Sets only size and pixel type; the pixels are left for buildHDRImage to fill, so failure tests
// can check they stay empty.
Image floatOutput(int w, int h, const PixelType* type = &kPixelRGBFloat) {
    Image out;
    out.width = w;
    out.height = h;
    out.type = type;
    return out;
}

// A 64 x 48 exposure whose values run through every 8-bit value.
MemoryExposure rampExposure(float stonits, int w = 64, int h = 48) {
    // Three bytes per pixel, RGB interleaved.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    // 7 and 256 share no factor, so any 256 consecutive bytes take every value once. For example,
    // i = 37 gives 259 % 256 = 3.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>((i * 7) % 256);
    return rgbExposure(w, h, px, stonits, "ramp.jpg");
}

// A builder with the given exposures and the cubic response given, nothing
// left to solve.
void giveResponse(HDRBuilder& b) {
    std::istringstream file(kCubicResponse);
    // An ASSERT failing here returns only from this helper; the calling test goes on running.
    ASSERT_TRUE(readResponse(b, file));
    b.request &= ~(HDR_EXPOSURES | HDR_ALIGN);
}

// With one exposure the merge must reduce to a per-channel response-table lookup of each 8-bit
// value. Afterwards the slot must hold no loaded pixels.
TEST(BuildHDRImage, OneExposureGivesItsResponseValues) {
    HDRBuilder b;
    MemoryExposure e = rampExposure(3);
    const std::shared_ptr<const Image> px = e.pixels;
    addExposure(b, std::move(e));
    b.request |= HDR_GHOSTS; // no variance image with one exposure
    giveResponse(b);
    float T[3][256];
    for (int c = 0; c < 3; ++c)
        ASSERT_TRUE(responseTable(b, T[c], c, nullptr));
    Image out = floatOutput(64, 48);
    ASSERT_TRUE(buildHDRImage(b, &out));
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 48);
    for (int y = 0; y < 48; ++y) {
        for (int i = 0; i < 3 * 64; ++i)
            ASSERT_FLOAT_EQ(out.floatRow(y)[i], T[i % 3][px->row(y)[i]]) << y << "," << i;
    }
    // The builder must have released the exposure's pixels by the time it returns.
    EXPECT_EQ(b.slots[0].nloaded, 0);
    EXPECT_EQ(b.slots[0].pixels, nullptr);
}

struct HoleCase {
    const char* name;
    int xoff, yoff;
};

class HoleFillTest : public ::testing::TestWithParam<HoleCase> {};

// Both exposures get the same shift, so output pixels whose shifted position falls outside 64 x 48
// see no exposure. For example, xoff = 5 leaves columns 59 to 63 uncovered.
TEST_P(HoleFillTest, PixelsNoExposureCoversAreFilledFromTheirNeighbours) {
    const HoleCase& c = GetParam();
    HDRBuilder b;
    addExposure(b, rampExposure(1));
    addExposure(b, rampExposure(4));
    giveResponse(b);
    for (int s = 0; s < 2; ++s) {
        b.slots[s].xoff = c.xoff;
        b.slots[s].yoff = c.yoff;
    }
    Image out = floatOutput(64, 48);
    ASSERT_TRUE(buildHDRImage(b, &out));
    // Lower limit expected on every output value: 1e-6 times the ratio of the first ordered
    // exposure's StoNits to the result's StoNits.
    const float floor = 1e-6f * (resultStoNits(b, b.order[0]) / resultStoNits(b, -1));
    int holes = 0;
    // Walks bottom-up and left to right, so the left and lower neighbours of a hole are already
    // final when it is checked.
    for (int y = 47; y >= 0; --y) {
        const float* o = out.floatRow(y);
        for (int x = 0; x < 64; ++x) {
            const bool covered =
                x + c.xoff >= 0 && x + c.xoff < 64 && y + c.yoff >= 0 && y + c.yoff < 48;
            for (int ch = 0; ch < 3; ++ch) {
                const float v = o[3 * x + ch];
                ASSERT_GE(v, floor);
                if (covered)
                    continue;
                ++holes;
                float expected = 0; // first pixel of a row or last row: as summed
                if (x > 0 && y < 47)
                    expected = (o[3 * (x - 1) + ch] + out.floatRow(y + 1)[3 * x + ch]) * 0.5f;
                // The expected hole value is the mean of the left and lower neighbours, raised to
                // the floor.
                ASSERT_EQ(v, std::max(expected, floor)) << x << "," << y << "," << ch;
            }
        }
    }
    // Each offset case must leave at least one uncovered pixel, or the test would prove nothing.
    EXPECT_GT(holes, 0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, HoleFillTest,
                         ::testing::Values(HoleCase{"pastTheRightEdge", 5, 0},
                                           HoleCase{"leftOfTheFirstColumn", -4, 0},
                                           HoleCase{"aboveTheFirstRow", 0, -3},
                                           HoleCase{"belowTheLastRow", 0, 2},
                                           HoleCase{"diagonal", -3, 4}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---- Progress and cancellation --------------------------------------------

std::vector<int> combiningCalls;
// -1 matches none of the reported percentages, so nothing is cancelled.
int cancelCombiningAt = -1;

// Records only the "Combining Images" stage. Returning 0 at the chosen percentage cancels the
// merge; every other call returns 1 to continue.
int recordCombining(const char* label, int percent) {
    if (std::string(label) != "Combining Images")
        return 1;
    combiningCalls.push_back(percent);
    return percent == cancelCombiningAt ? 0 : 1;
}

TEST(BuildHDRImage, ReportsProgressAfterEachExposure) {
    HDRBuilder b;
    for (float s : {1.0f, 2.0f, 4.0f, 8.0f})
        addExposure(b, rampExposure(s));
    giveResponse(b);
    b.progress = recordCombining;
    combiningCalls.clear();
    cancelCombiningAt = -1;
    Image out = floatOutput(64, 48);
    ASSERT_TRUE(buildHDRImage(b, &out));
    // For four exposures the values are k * 90 / 4 truncated for k = 0 to 4 (0, 22, 45, 67, 90),
    // then 100 at the end.
    EXPECT_EQ(combiningCalls, (std::vector<int>{0, 22, 45, 67, 90, 100}));
    EXPECT_STREQ(lastMessage(kMsgTrace), "Done building HDR image");
}

class MergeCancelTest : public ::testing::TestWithParam<int> {};

// Cancelling at the start, midway, at the end of the exposures or at 100 must return false. The
// cancelling call must be the last recorded one, the output must have no pixels and no slot may
// stay loaded.
TEST_P(MergeCancelTest, StopsAndFreesTheOutput) {
    HDRBuilder b;
    for (float s : {1.0f, 2.0f, 4.0f, 8.0f})
        addExposure(b, rampExposure(s));
    giveResponse(b);
    b.progress = recordCombining;
    combiningCalls.clear();
    cancelCombiningAt = GetParam();
    Image out = floatOutput(64, 48);
    EXPECT_FALSE(buildHDRImage(b, &out));
    // Restored at once so the shared global cannot cancel merges in other tests.
    cancelCombiningAt = -1;
    EXPECT_EQ(combiningCalls.back(), GetParam());
    EXPECT_STREQ(lastMessage(kMsgTrace), "User cancelled HDR builder");
    EXPECT_TRUE(out.pixels.empty());
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(b.slots[s].nloaded, 0);
}

INSTANTIATE_TEST_SUITE_P(AtPercent, MergeCancelTest, ::testing::Values(0, 45, 90, 100));

// ---- Failures -------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::pair<int, int>> sizes; // exposure sizes, StoNits 1, 2, ...
    int outWidth, outHeight;
    const PixelType* outType;
    bool loadable;
    const char* message;
};

class MergeFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Exposures get StoNits 1, 2, 4 and so on. An unloadable exposure simply has its pixel pointer
// dropped. Every failure must print its message, leave the output empty and unload every slot.
TEST_P(MergeFailureTest, ReportsAndLeavesNoPixels) {
    const FailureCase& c = GetParam();
    HDRBuilder b;
    float stonits = 1;
    for (const auto& [w, h] : c.sizes) {
        MemoryExposure e = rampExposure(stonits, w, h);
        if (!c.loadable)
            e.pixels.reset();
        addExposure(b, std::move(e));
        stonits *= 2;
    }
    giveResponse(b);
    Image out = floatOutput(c.outWidth, c.outHeight, c.outType);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(buildHDRImage(b, &out));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(out.pixels.empty());
    for (int s = 0; s < b.nipi; ++s)
        EXPECT_EQ(b.slots[s].nloaded, 0);
}

const PixelType kByteOut = kPixelRGB24;

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeFailureTest,
    ::testing::Values(FailureCase{"notFloat",
                                  {{64, 48}},
                                  64,
                                  48,
                                  &kByteOut,
                                  true,
                                  ">parameter: Only support HDR in linear RGB float"},
                      FailureCase{"xyzOutput",
                                  {{64, 48}},
                                  64,
                                  48,
                                  &kPixelXYZFloat,
                                  true,
                                  ">parameter: Only support HDR in linear RGB float"},
                      FailureCase{"smallerOutput",
                                  {{64, 48}, {64, 48}},
                                  32,
                                  24,
                                  &kPixelRGBFloat,
                                  true,
                                  ">parameter: Cannot resample HDR image"},
                      FailureCase{"exposuresOfTwoSizes",
                                  {{64, 40}, {64, 48}},
                                  64,
                                  48,
                                  &kPixelRGBFloat,
                                  true,
                                  ">data: Exposure resolution mismatch"},
                      FailureCase{"unloadable",
                                  {{64, 48}, {64, 48}},
                                  64,
                                  48,
                                  &kPixelRGBFloat,
                                  false,
                                  ">resource: Cannot load image"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Without giveResponse the response is still to be solved, which one exposure cannot do.
TEST(BuildHDRImage, FailedSolveFailsTheMerge) {
    HDRBuilder b;
    addExposure(b, rampExposure(1));
    Image out = floatOutput(64, 48);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(buildHDRImage(b, &out));
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find("Too few exposures to compute HDR image"),
        std::string::npos);
    // A null output image must also return false.
    EXPECT_FALSE(buildHDRImage(b, nullptr));
}

// The response is given but no exposure is added; the merge must report the too-few message.
TEST(BuildHDRImage, NoExposuresAtAllIsAFailureNotACrash) {
    HDRBuilder b;
    giveResponse(b);
    Image out = floatOutput(64, 48);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(buildHDRImage(b, &out));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  ">parameter: Too few exposures to compute HDR image"),
              std::string::npos);
}

// Whether the requested size is wider, taller or equal, the output comes back at the 64 x 48 size
// of the exposures.
TEST(BuildHDRImage, FitsTheOutputToTheDarkestExposuresAspect) {
    struct Case {
        int w, h;
    };
    for (const Case& c : {Case{80, 48}, Case{64, 60}, Case{64, 48}}) {
        HDRBuilder b;
        addExposure(b, rampExposure(1));
        addExposure(b, rampExposure(2));
        giveResponse(b);
        Image out = floatOutput(c.w, c.h);
        ASSERT_TRUE(buildHDRImage(b, &out)) << c.w << "x" << c.h;
        EXPECT_EQ(out.width, 64);
        EXPECT_EQ(out.height, 48);
    }
}

TEST(BuildHDRImage, OtherPrimariesOnlyWarn) {
    // A float RGB type with primaries other than the default one; the merge still succeeds.
    static const PixelType kWideGamut = {
        kSampleFloat,
        kSpaceRGB,
        1.0f,
        {0.73f, 0.27f, 0.17f, 0.80f, 0.13f, 0.05f, 0.3127f, 0.3290f}};
    HDRBuilder b;
    addExposure(b, rampExposure(1));
    giveResponse(b);
    // Posts a sentinel warning first, so the check cannot pass on a warning left by an earlier
    // test.
    reportMessage(kMsgWarning, "sentinel", nullptr, 0);
    Image out = floatOutput(64, 48, &kWideGamut);
    ASSERT_TRUE(buildHDRImage(b, &out));
    EXPECT_STREQ(lastMessage(kMsgWarning), "Unconverted color space for HDR image");
}

// ---- Exposures opened from files ------------------------------------------

struct FileCase {
    const char* name;
    bool tiff;
    std::vector<int> xoff; // shift of each exposure, longest first
    std::vector<int> yoff;
    // Bound in log units on the given quantile of the deviations (1: all):
    // JPEG rings around the scene's one-pixel highlights.
    double quantile;
    double bound;
    double rms;
};

class MergeFilesTest : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        // The process id and case name keep directories apart across parallel runs and cases.
        m_dir = std::filesystem::temp_directory_path() /
                ("lumenforge-merge-" + std::to_string(::getpid()) + "-" + GetParam().name);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
};

// Writes a bracket to disk and opens each file into a new slot, with response, exposures and
// alignment all to be solved. Checks the alignment offsets, then scores the merge against the
// scene like the in-memory test, allowing for the shift.
TEST_P(MergeFilesTest, MatchesTheSceneThroughTheImageCache) {
    const FileCase& c = GetParam();
    lumenforge::testing::BracketSpec spec;
    spec.width = 384;
    spec.height = 256;
    spec.tiff = c.tiff;
    spec.xoff = c.xoff;
    spec.yoff = c.yoff;
    lumenforge::testing::Bracket bracket;
    ASSERT_TRUE(lumenforge::testing::writeBracket(spec, m_dir.string(), bracket));

    HDRBuilder b;
    for (const std::string& path : bracket.paths) {
        // Requests a full solve again before each slot is added.
        b.resetSolution(HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN);
        ASSERT_TRUE(b.slots[b.nipi++].image->open(path)) << path;
    }
    std::srand(1);
    Image out = floatOutput(spec.width, spec.height);
    ASSERT_TRUE(buildHDRImage(b, &out));

    // Alignment chains the shifts, then removes their mean (truncated): the
    // reference frame is the unshifted one moved by that mean.
    auto mean = [&](const std::vector<int>& v) {
        int sum = 0;
        for (int o : v)
            sum += o;
        // Integer division truncates toward zero. For shiftedTiff, xoff {3, 0, -4} sums to -1,
        // giving 0, while yoff {-2, 5, 1} sums to 4, giving 1, so the expected yoff values are -3,
        // 4 and 0.
        return v.empty() ? 0 : sum / b.nipi;
    };
    const int dx = mean(c.xoff);
    const int dy = mean(c.yoff);
    for (int s = 0; s < b.nipi; ++s) {
        EXPECT_EQ(b.slots[s].xoff, c.xoff.empty() ? 0 : c.xoff[s] - dx) << s;
        EXPECT_EQ(b.slots[s].yoff, c.yoff.empty() ? 0 : c.yoff[s] - dy) << s;
    }

    std::vector<std::shared_ptr<const Image>> exposures;
    for (int s = 0; s < b.nipi; ++s)
        exposures.push_back(b.slots[s].image->loadPixels());
    std::vector<double> diffs;
    // A 20-pixel border is skipped, leaving room for the shifts and the edge holes.
    for (int y = 20; y < spec.height - 20; ++y) {
        for (int x = 20; x < spec.width - 20; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                bool seen = false;
                for (int s = 0; s < b.nipi; ++s) {
                    // Each exposure is read where this output pixel lands in it, following the
                    // slot's offset.
                    const uint8_t* row = exposures[s]->row(y + b.slots[s].yoff);
                    const int v = row[3 * (x + b.slots[s].xoff) + ch];
                    seen = seen || (v >= 8 && v <= 247);
                }
                if (seen)
                    diffs.push_back(std::log(out.floatRow(y)[3 * x + ch]) -
                                    std::log(bracket.scene.at(x - dx, y - dy, ch)));
            }
        }
    }
    ASSERT_GT(diffs.size(), 100000u);
    std::vector<double> sorted = diffs;
    std::sort(sorted.begin(), sorted.end());
    const double scale = sorted[sorted.size() / 2];
    std::vector<double> dev;
    double sq = 0;
    for (double d : diffs) {
        dev.push_back(std::fabs(d - scale));
        sq += (d - scale) * (d - scale);
    }
    std::sort(dev.begin(), dev.end());
    // The quantile index is clamped to the last element, so a quantile of 1.0 selects the largest
    // deviation.
    const size_t at = std::min(dev.size() - 1, static_cast<size_t>(c.quantile * dev.size()));
    EXPECT_LT(dev[at], c.bound) << "log units";
    EXPECT_LT(std::sqrt(sq / static_cast<double>(diffs.size())), c.rms) << "log units";
}

INSTANTIATE_TEST_SUITE_P(
    Brackets, MergeFilesTest,
    ::testing::Values(FileCase{"tiff", true, {}, {}, 1.0, 0.05, 0.01},
                      FileCase{"shiftedTiff", true, {3, 0, -4}, {-2, 5, 1}, 1.0, 0.05, 0.01},
                      FileCase{"jpeg", false, {}, {}, 0.999, 0.1, 0.04},
                      FileCase{"shiftedJpeg", false, {-1, 2, 6}, {0, -3, 2}, 0.999, 0.1, 0.04}),
    [](const auto& tc) { return std::string(tc.param.name); });

} // namespace
