/*
 * Unit tests of HDRBuilder's separate steps on small synthetic exposures: sorting by StoNits into
 * order and rank, refusal of uncalibrated inputs, the per-channel usability limits taken from each
 * exposure's histogram, measuring and gathering patches, and resetting the solution or releasing a
 * slot. Most exposures are uniform grey with runs of chosen values written at their start, so
 * every histogram tail and every expected limit can be counted by hand. Tests that draw patches
 * reseed rand first, and some show that no number was drawn by comparing the next rand() with the
 * first one after the same seed. Messages are checked through captured stderr or lastMessage, with
 * a "sentinel" warning proving whether a new one was reported, and nloaded shows that each step
 * releases the pixels it loaded.
 */
#include "HDRBuilder.h"
#include "MemoryBracket.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::bracket;

namespace {

// Every channel of every pixel set to v, w * h * 3 bytes.
std::vector<uint8_t> greyPixels(int w, int h, uint8_t v) {
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, v);
}

// A grey exposure with runs of given values at its start (row-major).
std::vector<uint8_t> greyWithRuns(int w, int h, uint8_t fill,
                                  const std::vector<std::pair<int, int>>& runs) {
    // Runs are written back to back from pixel 0 in row-major order: {{0, 20}, {255, 20}} makes
    // pixels 0 to 19 black and 20 to 39 white. The counts must sum to at most w * h.
    std::vector<uint8_t> px = greyPixels(w, h, fill);
    size_t at = 0;
    for (const auto& [value, count] : runs) {
        for (int i = 0; i < count; ++i, ++at)
            px[3 * at] = px[3 * at + 1] = px[3 * at + 2] = static_cast<uint8_t>(value);
    }
    return px;
}

// ---- Sorting --------------------------------------------------------------

struct SortCase {
    const char* name;
    // order holds, at each sorted position, the input index expected there.
    std::vector<float> stonits; // command-line order
    std::vector<int> order;
};

class SortExposuresTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortExposuresTest, OrdersByAscendingStoNits) {
    const SortCase& c = GetParam();
    HDRBuilder b;
    for (float s : c.stonits)
        addExposure(b, rgbExposure(24, 24, greyPixels(24, 24, 100), s));
    ASSERT_TRUE(b.sortExposures());
    for (size_t k = 0; k < c.order.size(); ++k) {
        EXPECT_EQ(b.order[k], c.order[k]) << "position " << k;
        // rank is the inverse of order: the sorted position of each input.
        EXPECT_EQ(b.rank[b.order[k]], static_cast<int>(k));
        // Slots stay in input order; sorting only fills order and rank.
        EXPECT_EQ(b.slots[k].stonits, c.stonits[k]);
    }
}

// For "mixed" {2, 8, 1, 4}, the ascending values 1, 2, 4 and 8 are inputs 2, 0, 3 and 1; in
// "equalAmongOthers" the three 3s come last as inputs 4, 2 and 1.
INSTANTIATE_TEST_SUITE_P(
    Orders, SortExposuresTest,
    ::testing::Values(SortCase{"single", {5}, {0}}, SortCase{"ascending", {1, 2, 4}, {0, 1, 2}},
                      SortCase{"descending", {4, 2, 1}, {2, 1, 0}},
                      SortCase{"mixed", {2, 8, 1, 4}, {2, 0, 3, 1}},
                      // Of equal StoNits the later input sorts first.
                      SortCase{"equalPair", {3, 3}, {1, 0}},
                      SortCase{"equalAmongOthers", {1, 3, 3, 0.5f, 3}, {3, 0, 4, 2, 1}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// An order[0] of -1 marks the order as unknown; while it is set, sortExposures keeps it and does
// not read the StoNits again.
TEST(SortExposures, KeepsItsOrderUntilTheSolutionIsReset) {
    HDRBuilder b;
    addExposure(b, rgbExposure(24, 24, greyPixels(24, 24, 100), 2));
    addExposure(b, rgbExposure(24, 24, greyPixels(24, 24, 100), 1));
    ASSERT_TRUE(b.sortExposures());
    // A later change of the inputs is not seen while the order is known...
    b.slots[1].setMemoryExposure(rgbExposure(24, 24, greyPixels(24, 24, 100), 9));
    ASSERT_TRUE(b.sortExposures());
    EXPECT_EQ(b.order[0], 1);
    // ...and is after any reset.
    b.resetSolution(0);
    EXPECT_EQ(b.order[0], -1);
    ASSERT_TRUE(b.sortExposures());
    EXPECT_EQ(b.order[0], 0);
    EXPECT_EQ(b.order[1], 1);
}

struct CalibrationCase {
    const char* name;
    // Spoils the calibration of the second input only, so the message must name that input and not
    // the good one.
    void (*spoil)(PhotoRecord&);
};

class MissingCalibrationTest : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(MissingCalibrationTest, FailsNamingTheInput) {
    HDRBuilder b;
    addExposure(b, rgbExposure(24, 24, greyPixels(24, 24, 100), 2, "good.jpg"));
    // The input name must appear in the error message.
    MemoryExposure bad = rgbExposure(24, 24, greyPixels(24, 24, 100), 1, "IMG_0042.JPG");
    GetParam().spoil(bad.record);
    addExposure(b, std::move(bad));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(b.sortExposures());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(">data: IMG_0042.JPG: needs exposure calibration"), std::string::npos)
        << err;
    // A failed sort leaves the order unknown.
    EXPECT_EQ(b.order[0], -1);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, MissingCalibrationTest,
    ::testing::Values(
        CalibrationCase{"absent", [](PhotoRecord& r) { r.clear(PhotoRecord::kStoNits); }},
        CalibrationCase{"text", [](PhotoRecord& r) { r.setText(PhotoRecord::kStoNits, "1.5"); }},
        CalibrationCase{"empty", [](PhotoRecord& r) { r.setText(PhotoRecord::kStoNits, ""); }}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---- Usable ranges --------------------------------------------------------

struct LimitsCase {
    const char* name;
    int width;
    int height;
    uint8_t fill;
    std::vector<std::pair<int, int>> runs; // (value, count) at the image's start
    // Expected limits, the same for all three channels because every pixel is grey.
    int minUsable, lowSixth, median, highSixth, maxUsable;
};

class UsabilityLimitsTest : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(UsabilityLimitsTest, ComputesTheFiveLimits) {
    const LimitsCase& c = GetParam();
    HDRBuilder b;
    addExposure(b,
                rgbExposure(c.width, c.height, greyWithRuns(c.width, c.height, c.fill, c.runs), 1));
    // computeUsability loads the pixels itself; the last two checks show it lets them go again.
    ASSERT_TRUE(b.computeUsability(0));
    const ExposureSlot& s = b.slots[0];
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(s.minUsable[ch], c.minUsable) << "channel " << ch;
        EXPECT_EQ(s.lowSixth[ch], c.lowSixth) << "channel " << ch;
        EXPECT_EQ(s.median[ch], c.median) << "channel " << ch;
        EXPECT_EQ(s.highSixth[ch], c.highSixth) << "channel " << ch;
        EXPECT_EQ(s.maxUsable[ch], c.maxUsable) << "channel " << ch;
    }
    EXPECT_EQ(s.nloaded, 0);
    EXPECT_EQ(s.pixels, nullptr) << "pixels are freed when the last user is done";
}

// The cases show the rule: the dark limit is 3 above the bin where the dark tail of n pixels is
// used up, capped at 27, and the bright limit 5 below where the bright tail is used up, capped at
// 232. For example, 10 pixels at 5 and 10 at 7 use up n = 20 at 7, giving 10; 15 at 250 and 5 at
// 240 use it up at 240, giving 235. In 600 pixels, 100 at 20 and 100 at 200 hold each sixth,
// giving a low sixth of 21 and a high sixth of 200.
INSTANTIATE_TEST_SUITE_P(
    Histograms, UsabilityLimitsTest,
    ::testing::Values(
        // Under 250 pixels the 0.2 % count is 0.
        LimitsCase{"under250Pixels", 10, 10, 100, {}, 2, 101, 100, 100, 251},
        LimitsCase{"underSixPixels", 5, 1, 100, {}, 2, 0, 100, 256, 251},
        LimitsCase{"onePixel", 1, 1, 100, {}, 2, 0, 256, 256, 251},
        // 10000 pixels: n = 20. No dark or bright tail: both caps.
        LimitsCase{"capsWhenTailsAreEmpty", 100, 100, 128, {}, 27, 129, 128, 128, 232},
        // The 25th bin is not looked at: 19 pixels in bins 0..23 and many in 24.
        LimitsCase{"minCapWhateverThe25thBinHolds",
                   100,
                   100,
                   128,
                   {{5, 19}, {24, 500}},
                   27,
                   129,
                   128,
                   128,
                   232},
        LimitsCase{"tailsUsedUpAtOnce", 100, 100, 128, {{0, 20}, {255, 20}}, 3, 129, 128, 128, 250},
        LimitsCase{"tailsUsedUpInside",
                   100,
                   100,
                   128,
                   {{5, 10}, {7, 10}, {250, 15}, {240, 5}},
                   10,
                   129,
                   128,
                   128,
                   235},
        LimitsCase{"sixthsAndMedianFromBothEnds",
                   60,
                   10,
                   100,
                   {{20, 100}, {200, 100}},
                   23,
                   21,
                   100,
                   200,
                   232}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The limits are inclusive, and a pixel is unusable when any one channel lies outside them.
TEST(Usability, PixelsAtTheLimitsAreUsableOneOutsideIsNot) {
    // 10000 pixels with 20 at 0 and 20 at 255: limits 3 and 250 in every channel.
    const int w = 100, h = 100;
    std::vector<uint8_t> px = greyWithRuns(w, h, 128, {{0, 20}, {255, 20}});
    struct Probe {
        int x, y;
        uint8_t r, g, b;
        bool usable;
    };
    const Probe probes[] = {
        {10, 50, 3, 3, 3, true},        {11, 50, 250, 250, 250, true}, {12, 50, 2, 128, 128, false},
        {13, 50, 128, 251, 128, false}, {14, 50, 128, 128, 2, false},  {15, 50, 3, 250, 3, true},
        {16, 50, 128, 128, 128, true},
    };
    for (const Probe& p : probes) {
        uint8_t* at = &px[3 * (static_cast<size_t>(p.y) * w + p.x)];
        at[0] = p.r;
        at[1] = p.g;
        at[2] = p.b;
    }
    HDRBuilder b;
    addExposure(b, rgbExposure(w, h, px, 1));
    ASSERT_TRUE(b.computeUsability(0));
    ASSERT_EQ(b.slots[0].minUsable[1], 3);
    ASSERT_EQ(b.slots[0].maxUsable[1], 250);
    // Pixel (0, 0) belongs to the run of 20 at 0.
    EXPECT_FALSE(b.slots[0].usable.test(0, 0)) << "a pixel at 0 is below the limit";
    for (const Probe& p : probes)
        EXPECT_EQ(b.slots[0].usable.test(p.x, p.y), p.usable) << p.x;
}

// Only 24-bit RGB is accepted; the refusal must still leave no load behind.
TEST(Usability, RefusesExposuresThatAreNot24BitRGB) {
    HDRBuilder b;
    MemoryExposure grey = rgbExposure(24, 24, greyPixels(24, 24, 100), 1);
    grey.type = &kPixelGrey8;
    addExposure(b, std::move(grey));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(b.computeUsability(0));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  ">parameter: HDR image exposures must be 24-bit RGB"),
              std::string::npos);
    EXPECT_EQ(b.slots[0].nloaded, 0);
}

TEST(Usability, PixelsThatCannotBeLoadedFailWithoutAMessageOrALeftoverUser) {
    HDRBuilder b;
    MemoryExposure lost = rgbExposure(24, 24, greyPixels(24, 24, 100), 1);
    // With no pixels the load fails silently, and the limits keep their unset value of -1.
    lost.pixels.reset();
    addExposure(b, std::move(lost));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(b.computeUsability(0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(b.slots[0].nloaded, 0);
    EXPECT_EQ(b.slots[0].minUsable[0], -1);
}

// nloaded counts users: computeUsability's own load and unload balance, so the pixels stay while
// the outer user holds them and go at its unload.
TEST(Usability, PixelsHeldByAnotherUserStayLoaded) {
    HDRBuilder b;
    addExposure(b, rgbExposure(24, 24, greyPixels(24, 24, 100), 1));
    ASSERT_TRUE(b.slots[0].loadPixels());
    ASSERT_TRUE(b.computeUsability(0));
    EXPECT_EQ(b.slots[0].nloaded, 1);
    EXPECT_NE(b.slots[0].pixels, nullptr);
    b.slots[0].unloadPixels();
    EXPECT_EQ(b.slots[0].pixels, nullptr);
}

// ---- Patches --------------------------------------------------------------

struct MeasureCase {
    const char* name;
    int xoff, yoff;
    bool valid;
};

class MeasurePatchTest : public ::testing::TestWithParam<MeasureCase> {};

// The square is read at its rect plus the slot's offset. The case names give the pixels left
// inside the 48 x 48 image out of 144: 72 is not enough and 77 is. At the far edge, 41 and 37
// leave columns 41 to 47 and rows 37 to 47, 7 x 11 = 77.
TEST_P(MeasurePatchTest, MeasuresTheClippedSquare) {
    const MeasureCase& c = GetParam();
    // 48 x 48, the left 24 columns at 100, the right ones at 200.
    std::vector<uint8_t> px = greyPixels(48, 48, 100);
    for (int y = 0; y < 48; ++y) {
        for (int x = 24; x < 48; ++x)
            px[3 * (y * 48 + x)] = px[3 * (y * 48 + x) + 1] = px[3 * (y * 48 + x) + 2] = 200;
    }
    HDRBuilder b;
    addExposure(b, rgbExposure(48, 48, px, 1));
    ASSERT_TRUE(b.computeUsability(0));
    ASSERT_TRUE(b.slots[0].loadPixels());
    b.slots[0].xoff = c.xoff;
    b.slots[0].yoff = c.yoff;
    PatchColor colour;
    // The return value and colour.valid must agree.
    EXPECT_EQ(b.measurePatch(0, colour, PatchRect{0, 12, 0, 12}), c.valid);
    EXPECT_EQ(colour.valid, c.valid ? 1 : 0);
    b.slots[0].unloadPixels();
}

INSTANTIATE_TEST_SUITE_P(Clipping, MeasurePatchTest,
                         ::testing::Values(MeasureCase{"inside", 4, 4, true},
                                           MeasureCase{"clipped6x12Is72", -6, 0, false},
                                           MeasureCase{"clipped8x9Is72", -4, -3, false},
                                           MeasureCase{"clipped7x11Is77", -5, -1, true},
                                           MeasureCase{"clippedAtFarEdge", 41, 37, true},
                                           MeasureCase{"outside", 100, 0, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Columns 20 to 25 stay at 100 and 26 to 31 are 101 in red, so the red mean is exactly 100.5 and
// rounds up.
TEST(MeasurePatch, RoundsTheMeanAndRefusesUnusablePixels) {
    std::vector<uint8_t> px = greyPixels(48, 48, 100);
    // The square 20..31 x 0..11 at offset 0: half 100, half 101 in red.
    for (int y = 0; y < 12; ++y) {
        for (int x = 26; x < 32; ++x)
            px[3 * (y * 48 + x)] = 101;
    }
    px[3 * (40 * 48 + 40) + 1] = 0; // unusable green inside the second square
    HDRBuilder b;
    addExposure(b, rgbExposure(48, 48, px, 1));
    ASSERT_TRUE(b.computeUsability(0));
    ASSERT_TRUE(b.slots[0].loadPixels());
    PatchColor colour;
    ASSERT_TRUE(b.measurePatch(0, colour, PatchRect{20, 32, 0, 12}));
    EXPECT_EQ(colour.r, 101) << "(100.5 * 144 + 72) / 144 rounds up";
    EXPECT_EQ(colour.g, 100);
    // A square holding one unusable pixel is refused whole.
    EXPECT_FALSE(b.measurePatch(0, colour, PatchRect{36, 48, 36, 48}));
    b.slots[0].unloadPixels();
}

// Uniform 232: every pixel usable (limit 232) and luminance 231, so every
// free candidate passes the brightness draw.
constexpr uint8_t kBright = 232;

// Sorting and both usability passes must come before gathering, which needs the order and the
// limits.
TEST(GatherPatches, FirstExposureAsksForFiftyLaterOnesForWhatTheirBrightnessLeaves) {
    HDRBuilder b;
    addExposure(b, rgbExposure(240, 240, greyPixels(240, 240, kBright), 1));
    addExposure(b, rgbExposure(240, 240, greyPixels(240, 240, kBright), 2));
    ASSERT_TRUE(b.sortExposures());
    ASSERT_TRUE(b.computeUsability(0));
    ASSERT_TRUE(b.computeUsability(1));
    // Gathering draws candidates with rand, so a fixed seed makes the counts below repeatable.
    std::srand(1);
    PatchSet ps;
    EXPECT_EQ(b.gatherPatches(0, ps), 50);
    EXPECT_EQ(ps.npatches, 50);
    EXPECT_EQ(ps.nexp, 1);
    // 50 valid patches of luminance 231: want = 50 - min(50, 50 * 231 >> 8) = 5.
    EXPECT_EQ(b.gatherPatches(1, ps), 5);
    EXPECT_EQ(ps.npatches, 55);
    EXPECT_EQ(ps.nexp, 2);
    for (int p = 0; p < 50; ++p) {
        ASSERT_TRUE(ps.color[p][0].valid);
        ASSERT_TRUE(ps.color[p][1].valid);
        EXPECT_EQ(ps.color[p][1].g, kBright);
    }
    for (int p = 50; p < 55; ++p) {
        EXPECT_FALSE(ps.color[p][0].valid) << "a new patch takes part from its exposure on";
        EXPECT_TRUE(ps.color[p][1].valid);
    }
    // Accepted squares never touch: at least one pixel lies between any two.
    for (int p = 0; p < ps.npatches; ++p) {
        const PatchRect& a = ps.rect[p];
        // Every patch is 12 x 12, the side used by the other tests as well.
        EXPECT_EQ(a.x1 - a.x0, 12);
        EXPECT_EQ(a.y1 - a.y0, 12);
        for (int q = p + 1; q < ps.npatches; ++q) {
            const PatchRect& r = ps.rect[q];
            EXPECT_TRUE(a.x1 < r.x0 || r.x1 < a.x0 || a.y1 < r.y0 || r.y1 < a.y0)
                << "patches " << p << " and " << q << " touch";
        }
    }
    // Gathering loads each exposure and must release both afterwards.
    EXPECT_EQ(b.slots[0].nloaded + b.slots[1].nloaded, 0);
}

TEST(GatherPatches, RefusesSquaresThatAreNotUniform) {
    // A fine checkerboard of 80 and 140: every square is usable, but its
    // variance over mean is 900 / 110.
    std::vector<uint8_t> px(static_cast<size_t>(96) * 96 * 3);
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 96; ++x) {
            const uint8_t v = ((x + y) & 1) ? 140 : 80;
            for (int c = 0; c < 3; ++c)
                px[3 * (y * 96 + x) + c] = v;
        }
    }
    HDRBuilder b;
    addExposure(b, rgbExposure(96, 96, px, 1));
    ASSERT_TRUE(b.computeUsability(0));
    PatchSet ps;
    // No square passes the uniformity test, yet the pass still counts the exposure in nexp.
    EXPECT_EQ(b.gatherPatches(0, ps), 0);
    EXPECT_STREQ(lastMessage(kMsgWarning), "Trouble finding HDR patches");
    EXPECT_EQ(ps.nexp, 1);
}

// Each size has one side no longer than 20, including 12, exactly the side of a patch, and none of
// them gets a single try.
TEST(GatherPatches, NarrowExposuresHaveNoTries) {
    for (const auto& [w, h] :
         {std::pair{20, 200}, std::pair{200, 12}, std::pair{5, 300}, std::pair{11, 11}}) {
        HDRBuilder b;
        addExposure(b, rgbExposure(w, h, greyPixels(w, h, kBright), 1));
        ASSERT_TRUE(b.computeUsability(0));
        // The sentinel is replaced only if gathering reports a warning of its own.
        reportMessage(kMsgWarning, "sentinel", nullptr, 0);
        std::srand(1);
        // The first number after srand(1); if gathering drew none, the next rand() after reseeding
        // is that same number.
        const int first = std::rand();
        std::srand(1);
        PatchSet ps;
        EXPECT_EQ(b.gatherPatches(0, ps), 0) << w << "x" << h;
        EXPECT_STREQ(lastMessage(kMsgWarning), "Trouble finding HDR patches");
        EXPECT_EQ(std::rand(), first) << "no random number is drawn";
    }
}

TEST(FindNewPatch, DrawsNothingWhenTheFloorReachesTheUsableTop) {
    HDRBuilder b;
    addExposure(b, rgbExposure(96, 96, greyPixels(96, 96, kBright), 1));
    ASSERT_TRUE(b.computeUsability(0));
    ASSERT_TRUE(b.slots[0].loadPixels());
    PatchSet ps;
    PatchColor colour;
    PatchRect square;
    std::srand(1);
    const int first = std::rand();
    std::srand(1);
    // A brightness floor at the top usable code leaves no range to draw from, so the search fails
    // without using rand.
    EXPECT_FALSE(b.findNewPatch(0, colour, square, ps, b.slots[0].maxUsable[1]));
    EXPECT_EQ(std::rand(), first);
    b.slots[0].unloadPixels();
}

TEST(GatherPatches, AddsNothingOnceFourHundredPatchesExist) {
    HDRBuilder b;
    addExposure(b, rgbExposure(96, 96, greyPixels(96, 96, kBright), 1));
    ASSERT_TRUE(b.computeUsability(0));
    PatchSet ps;
    // The full set's squares lie far outside the image so none can collide with a candidate; the
    // refusal comes from the count alone.
    ps.npatches = kMaxPatches;
    for (PatchRect& r : ps.rect)
        r = PatchRect{-1000, -988, -1000, -988};
    reportMessage(kMsgWarning, "sentinel", nullptr, 0);
    EXPECT_EQ(b.gatherPatches(0, ps), 0);
    EXPECT_EQ(ps.npatches, kMaxPatches);
    EXPECT_EQ(ps.nexp, 1);
    // A full set is not trouble: no warning is reported.
    EXPECT_STREQ(lastMessage(kMsgWarning), "sentinel");
}

TEST(GatherPatches, UnloadablePixelsMeasureNothing) {
    HDRBuilder b;
    addExposure(b, rgbExposure(96, 96, greyPixels(96, 96, kBright), 1));
    ASSERT_TRUE(b.computeUsability(0));
    // The limits were computed, then the pixels replaced by none, so loading fails; unlike a pass
    // that finds nothing, nexp stays 0.
    b.slots[0].setMemoryExposure(MemoryExposure{96, 96, &kPixelRGB24, nullptr, {}});
    PatchSet ps;
    EXPECT_EQ(b.gatherPatches(0, ps), 0);
    EXPECT_EQ(ps.nexp, 0);
}

// The same scene and seed must give the same squares in the same order.
TEST(GatherPatches, SameInputsGiveTheSamePatches) {
    const Scene scene = blockScene(240, 160, 24, 3, 2000, 5);
    std::vector<PatchRect> runs[2];
    for (auto& rects : runs) {
        HDRBuilder b;
        addExposure(b, exposeScene(scene, gammaCamera(2.2), 500, 500, "a.jpg"));
        ASSERT_TRUE(b.computeUsability(0));
        std::srand(1);
        PatchSet ps;
        ASSERT_GT(b.gatherPatches(0, ps), 0);
        rects.assign(ps.rect, ps.rect + ps.npatches);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); ++i) {
        EXPECT_EQ(runs[0][i].x0, runs[1][i].x0);
        EXPECT_EQ(runs[0][i].y0, runs[1][i].y0);
    }
}

// ---- Life cycle -----------------------------------------------------------

TEST(ResetSolution, ResetsOnlyTheNamedParts) {
    struct Case {
        unsigned bits;
        bool response, exposures, offsets;
    };
    for (const Case& c : {Case{0, false, false, false}, Case{HDR_RESPONSE, true, false, false},
                          Case{HDR_EXPOSURES, false, true, false},
                          Case{HDR_ALIGN, false, false, true}, Case{7, true, true, true}}) {
        HDRBuilder b;
        // Starts from a full reset, then sets every part to a value a reset would change.
        b.resetSolution(7);
        b.solution.response[1].degree = 3;
        b.solution.response[1].coef[3] = 0.5;
        b.solution.expCorr[4] = 1.05f;
        b.slots[2].xoff = 3;
        b.slots[2].yoff = -2;
        b.order[0] = 0;
        b.rank[0] = 0;
        b.done = 15;
        b.resetSolution(c.bits);
        EXPECT_EQ(b.solution.response[1].degree == 1, c.response) << c.bits;
        if (c.response) {
            EXPECT_EQ(b.solution.response[1].coef[0], 0.0);
            EXPECT_EQ(b.solution.response[1].coef[1], 1.0);
            EXPECT_EQ(b.solution.response[1].coef[3], 0.0);
        }
        EXPECT_EQ(b.solution.expCorr[4] == 1.0f, c.exposures) << c.bits;
        EXPECT_EQ(b.slots[2].xoff == 0 && b.slots[2].yoff == 0, c.offsets) << c.bits;
        EXPECT_EQ(b.order[0], -1);
        EXPECT_EQ(b.rank[0], -1);
        // Only the reset bits are cleared from done; order and rank are cleared whatever the bits.
        EXPECT_EQ(b.done, 15u & ~c.bits);
    }
}

// A fresh builder has a request of 7 and a closed image object in every slot.
TEST(HDRBuilder, StartsEmptyWithTheDefaultRequest) {
    HDRBuilder b;
    EXPECT_EQ(b.nipi, 0);
    EXPECT_EQ(b.request, 7u);
    EXPECT_EQ(b.done, 0u);
    EXPECT_EQ(b.order[0], -1);
    EXPECT_EQ(b.rank[0], -1);
    EXPECT_EQ(b.progress, nullptr);
    for (const ExposureSlot& s : b.slots) {
        ASSERT_NE(s.image, nullptr);
        EXPECT_FALSE(s.image->isOpen());
        EXPECT_EQ(s.minUsable[0], -1);
        EXPECT_EQ(s.maxUsable[0], -1);
        EXPECT_EQ(s.nloaded, 0);
    }
}

// releaseSlot ignores the two outstanding loads and clears the pixels, offsets, limits, usable
// mask and header alike.
TEST(ReleaseSlot, FreesEverythingWhateverTheUserCount) {
    HDRBuilder b;
    addExposure(b, rgbExposure(24, 24, greyPixels(24, 24, 100), 1));
    ASSERT_TRUE(b.computeUsability(0));
    ASSERT_TRUE(b.slots[0].loadPixels());
    ASSERT_TRUE(b.slots[0].loadPixels());
    b.slots[0].xoff = 4;
    b.slots[0].yoff = 5;
    b.releaseSlot(0);
    const ExposureSlot& s = b.slots[0];
    EXPECT_EQ(s.pixels, nullptr);
    EXPECT_EQ(s.nloaded, 0);
    EXPECT_EQ(s.xoff, 0);
    EXPECT_EQ(s.yoff, 0);
    EXPECT_EQ(s.minUsable[0], -1);
    EXPECT_TRUE(s.usable.empty());
    EXPECT_FALSE(s.hasHeader());
}

} // namespace
