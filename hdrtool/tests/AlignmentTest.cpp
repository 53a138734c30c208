#include "Alignment.h"
#include "Message.h"
#include "SyntheticBracket.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

using namespace lumenforge;
using lumenforge::testing::exposeScene;
using lumenforge::testing::makeScene;

namespace {

// The green limits as the builder's usability pass derives them from the
// histogram.
AlignLimits greenLimits(const Image& image) {
    std::array<long, 256> hist{};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x)
            ++hist[image.row(y)[3 * x + 1]];
    }
    const long total = static_cast<long>(image.width) * image.height;
    AlignLimits l{};
    long n = static_cast<long>(image.width * 0.002f * image.height + 0.5f);
    int taken = 0;
    for (long left = n; left > 0 && taken < 25; ++taken)
        left -= hist[taken];
    l.minUsable = taken + 2;
    taken = 0;
    for (long left = n; left > 0 && taken < 19; ++taken)
        left -= hist[255 - taken];
    l.maxUsable = 255 - taken - 4;
    auto fromBright = [&](long count) {
        int v = 256;
        for (long left = count; left > 0;)
            left -= hist[--v];
        return v;
    };
    l.median = fromBright(total / 2);
    l.highSixth = fromBright(total / 6);
    int bins = 0;
    for (long left = total / 6; left > 0; ++bins)
        left -= hist[bins];
    l.lowSixth = bins;
    return l;
}

struct ShiftCase {
    const char* name;
    int xoff;
    int yoff;
    float imageScale; // the reference is exposed at scale 1
};

class AlignmentShiftTest : public ::testing::TestWithParam<ShiftCase> {};

// 320 x 240 has three halvings, so shifts up to 15 pixels: odd ones test the
// finest level, the large ones the sum of all levels' steps.
TEST_P(AlignmentShiftTest, FindsTheExactShift) {
    const ShiftCase& c = GetParam();
    const auto scene = makeScene(320, 240, 40, 7);
    const Image reference = exposeScene(scene, 1.0f);
    const Image image = exposeScene(scene, c.imageScale, c.xoff, c.yoff);
    int dx = 99;
    int dy = 99;
    const AlignStatus status =
        computeImageOffset(reference, greenLimits(reference), image, greenLimits(image), dx, dy);
    ASSERT_EQ(status, AlignStatus::Ok);
    EXPECT_EQ(dx, c.xoff);
    EXPECT_EQ(dy, c.yoff);
}

INSTANTIATE_TEST_SUITE_P(
    Shifts, AlignmentShiftTest,
    ::testing::Values(ShiftCase{"none", 0, 0, 1.0f}, ShiftCase{"rightOne", 1, 0, 0.25f},
                      ShiftCase{"upOne", 0, -1, 4.0f}, ShiftCase{"diagonal", -1, 1, 0.5f},
                      ShiftCase{"smallOdd", 3, -5, 0.25f}, ShiftCase{"mixed", -7, 2, 4.0f},
                      ShiftCase{"medium", 13, -11, 0.25f}, ShiftCase{"large", -12, 14, 2.0f},
                      ShiftCase{"largestX", 15, -1, 0.25f}, ShiftCase{"largestY", 6, -15, 4.0f},
                      ShiftCase{"largestNegative", -15, -15, 0.25f},
                      ShiftCase{"fourStopsDarker", 9, 11, 0.0625f}),
    [](const ::testing::TestParamInfo<ShiftCase>& p) { return std::string(p.param.name); });

TEST(AlignmentTest, LargeShiftsOfALargerImage) {
    // 720 x 540 has five halvings, so shifts up to 63 pixels, as long as the
    // shift leaves the frame's median where it was.
    const auto scene = makeScene(720, 540, 64, 3);
    const Image reference = exposeScene(scene, 0.5f);
    const std::array<std::array<int, 2>, 3> shifts{{{-45, 37}, {37, -3}, {-33, -57}}};
    for (const auto& s : shifts) {
        const Image image = exposeScene(scene, 2.0f, s[0], s[1]);
        int dx = 0;
        int dy = 0;
        ASSERT_EQ(computeImageOffset(reference, greenLimits(reference), image, greenLimits(image),
                                     dx, dy),
                  AlignStatus::Ok);
        EXPECT_EQ(dx, s[0]);
        EXPECT_EQ(dy, s[1]);
    }
}

TEST(AlignmentTest, VeryDarkExposureAlignsOnItsBrightSixth) {
    // Six stops down most of the scene sits at the dark end; the median is no
    // use there, but the brighter part of the picture still is.
    const auto scene = makeScene(320, 240, 16, 9);
    const Image reference = exposeScene(scene, 0.25f);
    const Image image = exposeScene(scene, 0.25f / 64, -5, 3);
    const AlignLimits dark = greenLimits(image);
    ASSERT_LT(dark.median - dark.minUsable, 6)
        << "the scene no longer tests the fallback: " << dark.minUsable << " " << dark.median;
    int dx = 0;
    int dy = 0;
    ASSERT_EQ(computeImageOffset(reference, greenLimits(reference), image, dark, dx, dy),
              AlignStatus::Ok);
    EXPECT_EQ(dx, -5);
    EXPECT_EQ(dy, 3);
}

TEST(AlignmentTest, SizeMismatchIsReported) {
    const auto big = makeScene(120, 80, 0);
    const auto small = makeScene(120, 79, 0);
    const Image a = exposeScene(big, 1.0f);
    const Image b = exposeScene(small, 1.0f);
    int dx = 5;
    int dy = 5;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(computeImageOffset(a, greenLimits(a), b, greenLimits(b), dx, dy),
              AlignStatus::SizeMismatch);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(">data: Exposure resolution mismatch\n"), std::string::npos) << err;
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

TEST(AlignmentTest, FlatImagesGiveNoOffset) {
    Image a;
    ASSERT_TRUE(a.allocate(100, 80, kPixelRGB24));
    std::memset(a.pixels.data(), 128, a.pixels.size());
    Image b = a;
    ::testing::internal::CaptureStderr();
    int dx = 0;
    int dy = 0;
    EXPECT_EQ(computeImageOffset(a, greenLimits(a), b, greenLimits(b), dx, dy),
              AlignStatus::NoOffset);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(">data: Cannot compute image offset\n"), std::string::npos) << err;
}

struct ExtremeCase {
    const char* name;
    AlignLimits reference;
    AlignLimits image;
    AlignStatus expected;
};

class AlignmentExtremeTest : public ::testing::TestWithParam<ExtremeCase> {};

// Limits are {minUsable, lowSixth, median, highSixth, maxUsable}; the pixels
// are a well exposed scene, so only the limits make a threshold unusable.
TEST_P(AlignmentExtremeTest, ThresholdMustLieInsideBothUsableRanges) {
    const ExtremeCase& c = GetParam();
    const auto scene = makeScene(160, 120, 0, 5);
    const Image a = exposeScene(scene, 1.0f);
    int dx = 3;
    int dy = 3;
    const AlignStatus status = computeImageOffset(a, c.reference, a, c.image, dx, dy);
    EXPECT_EQ(status, c.expected);
    if (status == AlignStatus::TooExtreme) {
        ASSERT_NE(lastMessage(kMsgWarning), nullptr);
        EXPECT_STREQ(lastMessage(kMsgWarning), "Exposure too extreme for alignment");
        EXPECT_EQ(dx, 0);
        EXPECT_EQ(dy, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, AlignmentExtremeTest,
    ::testing::Values(
        ExtremeCase{"medianInside", {3, 20, 60, 120, 245}, {3, 20, 60, 120, 245}, AlignStatus::Ok},
        ExtremeCase{"darkMedianFallsBackToBrightSixth",
                    {3, 20, 60, 120, 245},
                    {5, 6, 7, 40, 245},
                    AlignStatus::Ok},
        ExtremeCase{"usableRangesTooNarrow",
                    {120, 121, 122, 123, 125},
                    {3, 20, 60, 120, 245},
                    AlignStatus::TooExtreme},
        ExtremeCase{"usableRangesApart",
                    {3, 4, 5, 6, 20},
                    {230, 240, 242, 243, 245},
                    AlignStatus::TooExtreme}),
    [](const ::testing::TestParamInfo<ExtremeCase>& p) { return std::string(p.param.name); });

struct RecordedPartCase {
    const char* name;
    float referenceScale;
    float imageScale;
    AlignStatus expected;
    int xoff = 0; // expected for Ok
    int yoff = 0;
};

class AlignmentRecordedPartTest : public ::testing::TestWithParam<RecordedPartCase> {};

// The image is exposed shifted by (4, -3). An exposure whose median and sixths
// sit in the clip or in the black is still placed by the part that both
// exposures record, as long as enough of it lies on each side of a threshold;
// with next to nothing recorded, it is too extreme and stays put.
TEST_P(AlignmentRecordedPartTest, ExtremeExposureIsPlacedByWhatBothRecord) {
    const RecordedPartCase& c = GetParam();
    const auto scene = makeScene(320, 240, 16, 11);
    const Image reference = exposeScene(scene, c.referenceScale);
    const Image image = exposeScene(scene, c.imageScale, 4, -3);
    const AlignLimits refLimits = greenLimits(reference);
    const AlignLimits imgLimits = greenLimits(image);
    int dx = 99;
    int dy = 99;
    const AlignStatus status = computeImageOffset(reference, refLimits, image, imgLimits, dx, dy);
    ASSERT_EQ(status, c.expected) << "reference median " << refLimits.median << " sixths "
                                  << refLimits.lowSixth << " " << refLimits.highSixth
                                  << ", image median " << imgLimits.median;
    EXPECT_EQ(dx, c.xoff);
    EXPECT_EQ(dy, c.yoff);
}

INSTANTIATE_TEST_SUITE_P(
    Exposures, AlignmentRecordedPartTest,
    ::testing::Values(
        RecordedPartCase{"mostlyClippedReference", 64.0f, 16.0f, AlignStatus::Ok, 4, -3},
        RecordedPartCase{"mostlyClippedPair", 32.0f, 16.0f, AlignStatus::Ok, 4, -3},
        RecordedPartCase{"mostlyBlackImage", 1.0f / 64, 1.0f / 256, AlignStatus::Ok, 4, -3},
        RecordedPartCase{"nothingRecorded", 1.0f, 1e6f, AlignStatus::TooExtreme}),
    [](const ::testing::TestParamInfo<RecordedPartCase>& p) { return std::string(p.param.name); });

} // namespace
