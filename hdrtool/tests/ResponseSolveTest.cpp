#include "ResponseSolve.h"
#include "HdrMerge.h"
#include "MemoryBracket.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::bracket;

namespace {

constexpr double kSceneLow = 3.0;
constexpr double kSceneHigh = 2000.0;

struct BracketCase {
    const char* name;
    Camera camera;
    int exposures;
    double stops;
};

// A builder holding an in-memory bracket of a block scene, alignment off.
std::unique_ptr<HDRBuilder> makeBracket(const BracketCase& c, const Scene& scene,
                                        const std::vector<double>& recordedScale = {}) {
    auto b = std::make_unique<HDRBuilder>();
    const std::vector<double> s = bracketStoNits(c.exposures, c.stops, kSceneHigh);
    for (int k = 0; k < c.exposures; ++k) {
        const double recorded =
            s[k] * (recordedScale.empty() ? 1.0 : recordedScale[static_cast<size_t>(k)]);
        addExposure(*b,
                    exposeScene(scene, c.camera, s[k], recorded, "e" + std::to_string(k) + ".jpg"));
    }
    b->request &= ~HDR_ALIGN;
    return b;
}

class SolveBracketTest : public ::testing::TestWithParam<BracketCase> {};

TEST_P(SolveBracketTest, RecoversResponseAndExposures) {
    const BracketCase& c = GetParam();
    const Scene scene = blockScene(384, 256, 32, kSceneLow, kSceneHigh, 7);
    auto b = makeBracket(c, scene);
    std::srand(1);
    ASSERT_TRUE(solveHDR(*b));
    EXPECT_EQ(b->done & 7u, HDR_RESPONSE | HDR_EXPOSURES);
    // The solved curves match the camera's once both are scaled to agree at
    // value 160, within 5 % (and 0.002 near black, where a polynomial's
    // relative error grows) over the values the patches can reach.
    for (int ch = 0; ch < 3; ++ch) {
        const ResponseCurve& f = b->solution.response[ch];
        EXPECT_GE(f.degree, 1);
        EXPECT_NEAR(f(1.0), 1.0, 1e-12);
        const double norm = f(responseX(160)) / c.camera.response(responseX(160));
        for (int v = 24; v <= 240; ++v) {
            const double truth = c.camera.response(responseX(v));
            ASSERT_NEAR(f(responseX(v)) / norm, truth, 0.05 * truth + 0.002)
                << "channel " << ch << " value " << v;
        }
    }
    // The recorded StoNits were exact: every correction stays within 3 % of 1.
    for (int k = 0; k < c.exposures; ++k)
        EXPECT_NEAR(b->solution.expCorr[k], 1.0, 0.03) << "position " << k;
    EXPECT_EQ(b->solution.expCorr[0], 1.0f) << "corrections are relative to the longest";
}

INSTANTIATE_TEST_SUITE_P(Brackets, SolveBracketTest,
                         ::testing::Values(BracketCase{"gamma22_3x2", gammaCamera(2.2), 3, 2.0},
                                           BracketCase{"gamma18_5x1", gammaCamera(1.8), 5, 1.0},
                                           BracketCase{"cubic_7x1", cubicCamera(), 7, 1.0}),
                         [](const auto& tc) { return std::string(tc.param.name); });

} // namespace
