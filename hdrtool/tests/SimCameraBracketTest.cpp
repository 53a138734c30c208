// Brackets as the window takes them: three or five JPEGs from the simulated
// camera (its scene of sky, grey ramp and colour patches, rendered at the
// exposure of each release, with the camera's EXIF), merged by the tool as
// the compositor runs it. Each must merge, with the grey ramp neutral and
// each colour patch in its true colour.

#include "ImageCache.h"
#include "ImageFixtures.h"
#include "SimImages.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::testing;

namespace {

struct SimBracketCase {
    const char* name;
    std::vector<uint32_t> shutterDenominators; // 1/n s each, at f/8 and ISO 100
    uint32_t width = 960;
    uint32_t height = 640;
};

// The mean radiance of a box of the merged image around (fx, fy), given as
// fractions of its size.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

Rgb boxMean(const Image& image, double fx, double fy) {
    const int cx = static_cast<int>(fx * image.width);
    const int cy = static_cast<int>(fy * image.height);
    const int half = std::max(2, image.width / 80);
    Rgb sum;
    int count = 0;
    for (int y = cy - half; y <= cy + half; ++y) {
        const float* row = image.floatRow(y);
        for (int x = cx - half; x <= cx + half; ++x) {
            sum.r += row[3 * x];
            sum.g += row[3 * x + 1];
            sum.b += row[3 * x + 2];
            ++count;
        }
    }
    return {sum.r / count, sum.g / count, sum.b / count};
}

void PrintTo(const SimBracketCase& c, std::ostream* os) {
    *os << c.name;
}

class SimCameraBracketTest : public ::testing::TestWithParam<SimBracketCase> {};

TEST_P(SimCameraBracketTest, MergesWithTrueColours) {
    const SimBracketCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args{"-o", dir.file("merged.exr")};
    for (uint32_t denominator : c.shutterDenominators) {
        const simcamera::Exposure exposure{{1, denominator}, {8, 1}, 100, 50.0, "D90"};
        const std::vector<uint8_t> jpeg = simcamera::renderJpeg(c.width, c.height, exposure, 92);
        ASSERT_FALSE(jpeg.empty());
        const std::string path = dir.file("dsc_" + std::to_string(denominator) + ".jpg");
        writeBytes(path, jpeg);
        args.push_back(path);
    }
    const RunResult run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;

    CachedImage merged;
    ASSERT_TRUE(merged.open(dir.file("merged.exr")));
    const std::shared_ptr<const Image> image = merged.loadPixels();
    ASSERT_NE(image, nullptr);

    // The camera's colour patches (the upper row of the ground) and three
    // points of its grey ramp, with their true radiance.
    struct Probe {
        const char* what;
        double x, y;
        Rgb truth;
    };
    const Probe probes[] = {
        {"red patch", 0.5 / 6, 0.65, {180, 60, 50}},
        {"green patch", 1.5 / 6, 0.65, {60, 160, 70}},
        {"blue patch", 2.5 / 6, 0.65, {50, 70, 190}},
        {"yellow patch", 3.5 / 6, 0.65, {200, 190, 60}},
        {"grey patch", 4.5 / 6, 0.65, {100, 100, 100}},
        {"dark grey patch", 5.5 / 6, 0.65, {25, 25, 25}},
        {"grey ramp at 3", 0.25, 0.475, {1, 1, 1}},
        {"grey ramp at 30", 0.4167, 0.475, {1, 1, 1}},
        {"grey ramp at 300", 0.5833, 0.475, {1, 1, 1}},
    };
    for (const Probe& p : probes) {
        const Rgb m = boxMean(*image, p.x, p.y);
        ASSERT_TRUE(m.r > 0 && m.g > 0 && m.b > 0) << p.what;
        EXPECT_LT(std::fabs(std::log2((m.r / m.g) / (p.truth.r / p.truth.g))), 0.1)
            << p.what << ": red against green, merged " << m.r << " " << m.g << " " << m.b;
        EXPECT_LT(std::fabs(std::log2((m.b / m.g) / (p.truth.b / p.truth.g))), 0.1)
            << p.what << ": blue against green, merged " << m.r << " " << m.g << " " << m.b;
    }
    // The grey patches four times apart, as in the scene.
    const double grey = boxMean(*image, 4.5 / 6, 0.65).g;
    const double darkGrey = boxMean(*image, 5.5 / 6, 0.65).g;
    EXPECT_LT(std::fabs(std::log2(grey / darkGrey) - 2.0), 0.1) << grey << " " << darkGrey;
}

INSTANTIATE_TEST_SUITE_P(Brackets, SimCameraBracketTest,
                         ::testing::Values(
                             // Three shots one stop apart on the bright side: the solve once
                             // refused them ("Cannot solve for response function").
                             SimBracketCase{"threeShotsBrightSide", {15, 30, 60}},
                             SimBracketCase{"threeShotsOneStopFaster", {60, 125, 250}},
                             SimBracketCase{"fiveShotsOneStopApart", {8, 15, 30, 60, 125}}),
                         [](const ::testing::TestParamInfo<SimBracketCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
