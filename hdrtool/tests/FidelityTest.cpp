// Fidelity of whole merges: procedural scenes with a known radiance map,
// bracketed through known cameras, merged with every step on and scored
// against the truth. Every case must merge: a solve that refuses a bracket
// any camera could take fails here rather than passing unnoticed. The merge
// must come out close to the scene in luminance, in colour and in each
// channel's level, with every frame placed within a pixel of its known shift or
// no worse than at offset 0.

#include "FidelityBracket.h"
#include "HDRBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

using namespace lumenforge;
using namespace lumenforge::fidelity;

namespace {

struct FidelityCase {
    const char* name;
    SceneKind scene;
    CameraKind camera;
    BracketSpec bracket;
    double p95 = 0.12;     // bound of the 95th percentile error
    double chroma = 0.08;  // bound of the median colour error
    double median = 0.02;  // bound of the median error
    double channel = 0.05; // bound of each channel's median error
};

class FidelityTest : public ::testing::TestWithParam<FidelityCase> {};

TEST_P(FidelityTest, MergeIsCloseToTheSceneWithEveryFramePlaced) {
    const FidelityCase& c = GetParam();
    const Scene scene = makeScene(c.scene, 320, 240);
    const Fidelity f = mergeAndScore(scene, c.camera, c.bracket);
    ASSERT_TRUE(f.merged) << "refused: " << f.reason;
    RecordProperty("median", std::to_string(f.median));
    RecordProperty("p95", std::to_string(f.p95));
    RecordProperty("chroma", std::to_string(f.chroma));
    EXPECT_LE(f.median, c.median) << "p95 " << f.p95;
    EXPECT_LE(f.p95, c.p95) << "median " << f.median;
    EXPECT_LE(f.chroma, c.chroma);
    static constexpr const char* kChannel[3] = {"red", "green", "blue"};
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_LE(f.channel[ch], c.channel) << kChannel[ch];

    const Placement p = framePlacement(f, c.bracket);
    const auto shifts = frameShifts(c.bracket);
    for (int k = 0; k < c.bracket.exposures; ++k) {
        EXPECT_TRUE(p.error[k] <= 1 || p.error[k] <= p.atZero[k])
            << "frame " << k << " (longest first) placed at (" << f.offsets[k][0] << ", "
            << f.offsets[k][1] << ") for a shift of (" << shifts[static_cast<size_t>(k)].first
            << ", " << shifts[static_cast<size_t>(k)].second << "): " << p.error[k] << " px off, "
            << p.atZero[k] << " px at offset 0";
    }
}

constexpr BracketSpec k3x2{3, 2, false};
constexpr BracketSpec k3x2HandHeld{3, 2, true};
constexpr BracketSpec k5x2{5, 2, false};
constexpr BracketSpec k7x1{7, 1, false};
constexpr BracketSpec k5x2HandHeld{5, 2, true};
constexpr BracketSpec k7x1HandHeld{7, 1, true};
// The brightest frame 6 pixels across and 6 down from its neighbour.
constexpr BracketSpec k5x2BrightestMoved{5, 2, true, -4, 5};

INSTANTIATE_TEST_SUITE_P(
    Scenes, FidelityTest,
    ::testing::Values(
        FidelityCase{"outdoor5x2", SceneKind::Outdoor, CameraKind::Srgb, k5x2},
        FidelityCase{"outdoor7x1", SceneKind::Outdoor, CameraKind::Srgb, k7x1},
        // The two longest frames are clipped but for the deep shadow, which
        // places them.
        FidelityCase{"outdoor5x2HandHeld", SceneKind::Outdoor, CameraKind::Filmic, k5x2HandHeld},
        FidelityCase{"outdoor5x2HandHeldBrightestMoved", SceneKind::Outdoor, CameraKind::Srgb,
                     k5x2BrightestMoved},
        FidelityCase{"outdoor7x1HandHeld", SceneKind::Outdoor, CameraKind::ChannelGammas,
                     k7x1HandHeld},
        FidelityCase{"interior5x2", SceneKind::Interior, CameraKind::Filmic, k5x2},
        FidelityCase{"interior7x1", SceneKind::Interior, CameraKind::ChannelGammas, k7x1},
        FidelityCase{"interior5x2HandHeld", SceneKind::Interior, CameraKind::Srgb, k5x2HandHeld},
        FidelityCase{"interior5x2HandHeldBrightestMoved", SceneKind::Interior,
                     CameraKind::ChannelGammas, k5x2BrightestMoved},
        FidelityCase{"interior7x1HandHeld", SceneKind::Interior, CameraKind::Filmic, k7x1HandHeld},
        FidelityCase{"night5x2", SceneKind::Night, CameraKind::ChannelGammas, k5x2},
        FidelityCase{"night7x1", SceneKind::Night, CameraKind::Srgb, k7x1},
        FidelityCase{"night5x2HandHeld", SceneKind::Night, CameraKind::Filmic, k5x2HandHeld},
        FidelityCase{"night7x1HandHeld", SceneKind::Night, CameraKind::Srgb, k7x1HandHeld},
        // A doorway onto a sunlit courtyard from a dark room: the darkest
        // frames are mostly black, so few patches reach the top of a channel,
        // where each channel's scale is set; a curve fitted low there is a
        // colour cast.
        FidelityCase{"darkRoom5x2", SceneKind::DarkRoom, CameraKind::Filmic, k5x2},
        FidelityCase{"darkRoom5x2HandHeld", SceneKind::DarkRoom, CameraKind::Filmic, k5x2HandHeld},
        FidelityCase{"darkRoom5x2Gammas", SceneKind::DarkRoom, CameraKind::ChannelGammas, k5x2},
        // Seven frames 1 EV apart: the darker four see the room only in
        // their noise, and the merge leans on fewer frames there.
        FidelityCase{"darkRoom7x1", SceneKind::DarkRoom, CameraKind::Srgb, k7x1, 0.12, 0.08, 0.03},
        // Foliage under a blue sky, and a night street in coloured light: most
        // pixels of some channel lie in its low codes, and each channel's
        // level must still match the truth.
        FidelityCase{"forest5x2", SceneKind::Forest, CameraKind::Srgb, k5x2},
        FidelityCase{"forest5x2HandHeld", SceneKind::Forest, CameraKind::Srgb, k5x2HandHeld},
        FidelityCase{"nightLights5x2", SceneKind::NightLights, CameraKind::Srgb, k5x2},
        FidelityCase{"nightLights5x2Filmic", SceneKind::NightLights, CameraKind::Filmic, k5x2},
        // Three frames: a channel's middle codes may not be linked to its top
        // at all, and its level must not be left to its own few data there.
        FidelityCase{"forest3x2", SceneKind::Forest, CameraKind::Srgb, k3x2, 0.2, 0.12, 0.03,
                     0.08},
        FidelityCase{"nightLights3x2Filmic", SceneKind::NightLights, CameraKind::Filmic, k3x2,
                     0.3, 0.08, 0.03, 0.08}),
    [](const ::testing::TestParamInfo<FidelityCase>& p) { return std::string(p.param.name); });

// The solved curve of each channel against the camera's own, from the middle
// codes to near the top: the channels' levels, and so the white balance, are
// the camera's, whether its channels share one tone curve or follow their own;
// and where they share one, a grey stays grey.
struct CurveCase {
    const char* name;
    SceneKind scene;
    CameraKind camera;
    BracketSpec bracket;
};

class CameraCurveTest : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CameraCurveTest, EachChannelFollowsTheCamerasCurve) {
    const CurveCase& c = GetParam();
    const Scene scene = makeScene(c.scene, 320, 240);
    const Fidelity f = mergeAndScore(scene, c.camera, c.bracket);
    ASSERT_TRUE(f.merged) << "refused: " << f.reason;
    static constexpr const char* kChannel[3] = {"red", "green", "blue"};
    for (int ch = 0; ch < 3; ++ch) {
        double worst = 0;
        int worstValue = 0;
        for (int v = 48; v <= 240; v += 8) {
            // The signal the camera records as v, by bisection of its curve.
            double low = 0;
            double high = 1;
            for (int i = 0; i < 60; ++i) {
                const double mid = (low + high) / 2;
                (cameraCurve(c.camera, ch, mid) * 256 < v + 0.5 ? low : high) = mid;
            }
            const double solved = f.solution.response[ch](responseX(v));
            const double error = solved > 0 ? std::fabs(std::log2(solved / low)) : 99;
            if (error > worst) {
                worst = error;
                worstValue = v;
            }
        }
        RecordProperty(kChannel[ch], std::to_string(worst));
        EXPECT_LE(worst, 0.15) << kChannel[ch] << " is " << worst << " stops off at " << worstValue;
    }
    // A camera with one tone curve records a grey as equal codes, and the
    // merge must give it back grey at every level.
    if (c.camera != CameraKind::ChannelGammas) {
        double apart = 0;
        for (int v = 0; v < 256; ++v) {
            const double green = f.solution.response[1](responseX(v));
            apart = std::max({apart, std::fabs(f.solution.response[0](responseX(v)) - green),
                              std::fabs(f.solution.response[2](responseX(v)) - green)});
        }
        EXPECT_EQ(apart, 0.0) << "the channels' curves differ by up to " << apart;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraCurveTest,
    ::testing::Values(CurveCase{"forest3x2", SceneKind::Forest, CameraKind::Srgb, k3x2},
                      CurveCase{"nightLights3x2Filmic", SceneKind::NightLights,
                                CameraKind::Filmic, k3x2},
                      CurveCase{"outdoor5x2Gammas", SceneKind::Outdoor, CameraKind::ChannelGammas,
                                k5x2},
                      CurveCase{"nightLights5x2Gammas", SceneKind::NightLights,
                                CameraKind::ChannelGammas, k5x2},
                      // Curves of the channels' own, and blue under foliage
                      // links only its low codes across three frames: its
                      // level is not in its own data.
                      CurveCase{"forest3x2HandHeldGammas", SceneKind::Forest,
                                CameraKind::ChannelGammas, k3x2HandHeld}),
    [](const ::testing::TestParamInfo<CurveCase>& p) { return std::string(p.param.name); });

// The dark room tests what it is meant to: its darkest exposure records most
// of the picture under 10, only the doorway well.
TEST(FidelityScene, DarkRoomDarkestFrameIsMostlyUnderTen) {
    const Scene scene = makeScene(SceneKind::DarkRoom, 320, 240);
    auto builder = std::make_unique<HDRBuilder>();
    addBracket(*builder, scene, CameraKind::Srgb, k5x2);
    ExposureSlot& darkest = builder->slots[k5x2.exposures - 1];
    ASSERT_TRUE(darkest.loadPixels());
    const Image& img = *darkest.pixels;
    long under = 0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x)
            under += img.row(y)[3 * x + 1] < 10;
    }
    darkest.unloadPixels();
    EXPECT_GT(under, static_cast<long>(img.width) * img.height * 6 / 10);
}

} // namespace
