#include "HdrMerge.h"
#include "MemoryBracket.h"
#include "Message.h"
#include "ResponseSolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::bracket;

namespace {

struct MergeCase {
    const char* name;
    Camera camera;
    int exposures;
    double stops;
};

class MergeBracketTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeBracketTest, MatchesSceneUpToOneScale) {
    const MergeCase& c = GetParam();
    const Scene scene = blockScene(384, 256, 32, 3.0f, 2000.0f, 11);
    HDRBuilder b;
    const std::vector<double> s = bracketStoNits(c.exposures, c.stops, 2000.0);
    std::vector<std::shared_ptr<const Image>> shots;
    for (int k = 0; k < c.exposures; ++k) {
        MemoryExposure e = exposeScene(scene, c.camera, s[k], s[k], "e.jpg");
        shots.push_back(e.pixels);
        addExposure(b, std::move(e));
    }
    b.request &= ~HDR_ALIGN;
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
    const double scale = sorted[sorted.size() / 2];
    double worst = 0, sq = 0;
    for (double d : diffs) {
        worst = std::max(worst, std::fabs(d - scale));
        sq += (d - scale) * (d - scale);
    }
    // Output x resultStoNits is luminance: the scale is known, not just constant.
    EXPECT_NEAR(scale, -std::log(resultStoNits(b, -1)), 0.03);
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

} // namespace
