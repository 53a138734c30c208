// Alignment of brackets whose frames are not shifted at all: every offset must
// come out zero, also when the brightest frame is largely saturated or the
// darkest largely black.

#include "HDRBuilder.h"
#include "MemoryBracket.h"
#include "ResponseSolve.h"
#include "SyntheticBracket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace lumenforge;

namespace {

enum class SceneKind {
    Textured,      // gradients, texture at every scale, highlights
    SteppedBlocks, // flat blocks of seven levels with a faint gradient
    Ramp,          // a diagonal ramp over twelve stops with ripples
    Vignette,      // brightness rising from the centre outwards
    SkyAndBlocks,  // the simulated camera's scene: sky and sun, a ramp over
                   // six decades, flat coloured blocks, a deep shadow
};

struct UnshiftedCase {
    const char* name;
    SceneKind scene;
    int exposures;
    int stops;            // between neighbouring exposures
    double brightestGain; // radiance multiplier of the longest exposure
};

// Stops of the simulated camera's scene at normalised (x, y): no texture at
// all, so the thresholded bitmaps differ a little between exposures and a
// search can always find some shift that looks better at a coarse level.
double skyAndBlocksStops(double x, double y) {
    if (y < 0.4) {
        if (std::hypot(x - 0.78, y - 0.16) < 0.05)
            return std::log2(85000.0);
        return std::log2(1500.0 + 3500.0 * (0.4 - y) / 0.4);
    }
    if (y < 0.55)
        return std::log2(std::pow(10.0, -1.0 + 6.0 * x));
    if (x < 0.3 && y > 0.75)
        return std::log2(1.8);
    static constexpr double kBlocks[6] = {90, 130, 70, 180, 100, 25};
    const int column = std::min(5, static_cast<int>(x * 6));
    return std::log2(kBlocks[(column + (y < 0.75 ? 0 : 3)) % 6]);
}

bracket::Scene makeScene(SceneKind kind) {
    constexpr int w = 400;
    constexpr int h = 300;
    bracket::Scene scene;
    scene.width = w;
    scene.height = h;
    scene.rgb.resize(static_cast<size_t>(w) * h * 3);
    const auto textured = lumenforge::testing::makeScene(w, h, 0, 5);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double stops = 0;
            switch (kind) {
            case SceneKind::Textured:
                stops = std::log2(textured.at(x, y, 1));
                break;
            case SceneKind::SteppedBlocks:
                stops = -8 + 12.0 * ((x / 37 + y / 29) % 7) / 7.0 + 0.3 * x / w;
                break;
            case SceneKind::Ramp:
                stops = 12.0 * (x + y) / (w + h) - 8 + 0.5 * std::sin(x * 0.05);
                break;
            case SceneKind::Vignette:
                stops = 10.0 * std::hypot(x - w / 2.0, y - h / 2.0) / w - 6;
                break;
            case SceneKind::SkyAndBlocks:
                stops = skyAndBlocksStops((x + 0.5) / w, (y + 0.5) / h);
                break;
            }
            for (int c = 0; c < 3; ++c)
                scene.rgb[(static_cast<size_t>(y) * w + x) * 3 + c] =
                    static_cast<float>(std::exp2(stops) * (1 + 0.1 * c));
        }
    }
    return scene;
}

class UnshiftedBracketTest : public ::testing::TestWithParam<UnshiftedCase> {};

TEST_P(UnshiftedBracketTest, EveryOffsetIsZero) {
    const UnshiftedCase& c = GetParam();
    const bracket::Scene scene = makeScene(c.scene);
    HDRBuilder b;
    for (int k = 0; k < c.exposures; ++k) {
        const double stonits = std::exp2(c.stops * k) / c.brightestGain;
        bracket::addExposure(
            b, bracket::exposeScene(scene, bracket::gammaCamera(2.2), stonits, stonits, "e.jpg"));
    }
    b.request = HDR_ALIGN;
    ASSERT_TRUE(solveHDR(b));
    for (int i = 0; i < b.nipi; ++i) {
        EXPECT_EQ(b.slots[i].xoff, 0) << "exposure " << i;
        EXPECT_EQ(b.slots[i].yoff, 0) << "exposure " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Brackets, UnshiftedBracketTest,
    ::testing::Values(UnshiftedCase{"textured3x2", SceneKind::Textured, 3, 2, 8.0},
                      UnshiftedCase{"textured5x1", SceneKind::Textured, 5, 1, 4.0},
                      UnshiftedCase{"texturedBrightestSaturated", SceneKind::Textured, 5, 2, 512.0},
                      UnshiftedCase{"texturedDarkestBlack", SceneKind::Textured, 5, 3, 1.0},
                      UnshiftedCase{"stepped3x2", SceneKind::SteppedBlocks, 3, 2, 8.0},
                      UnshiftedCase{"stepped5x2", SceneKind::SteppedBlocks, 5, 2, 8.0},
                      UnshiftedCase{"stepped5x1", SceneKind::SteppedBlocks, 5, 1, 16.0},
                      UnshiftedCase{"steppedBrightestSaturated", SceneKind::SteppedBlocks, 5, 2,
                                    512.0},
                      UnshiftedCase{"ramp5x3", SceneKind::Ramp, 5, 3, 8.0},
                      UnshiftedCase{"rampBrightestSaturated", SceneKind::Ramp, 3, 2, 512.0},
                      UnshiftedCase{"vignette5x2", SceneKind::Vignette, 5, 2, 4.0},
                      UnshiftedCase{"vignetteDarkestBlack", SceneKind::Vignette, 5, 3, 1.0},
                      // 1/30 s to 1/500 s of the simulated camera: once moved by up to 15
                      // pixels, which left bands at the merged image's edges.
                      UnshiftedCase{"skyAndBlocks5x1", SceneKind::SkyAndBlocks, 5, 1, 1.0 / 100},
                      UnshiftedCase{"skyAndBlocks5x2", SceneKind::SkyAndBlocks, 5, 2, 1.0 / 400}),
    [](const ::testing::TestParamInfo<UnshiftedCase>& p) { return std::string(p.param.name); });

} // namespace
