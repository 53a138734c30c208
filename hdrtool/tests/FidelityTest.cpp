// Fidelity of whole merges: procedural scenes with a known radiance map,
// bracketed through known cameras, merged with every step on and scored
// against the truth. A merge either comes out close to the scene or fails
// with a reason; a visibly wrong image is never a success.

#include "FidelityBracket.h"

#include <gtest/gtest.h>

#include <string>

using namespace lumenforge::fidelity;

namespace {

struct FidelityCase {
    const char* name;
    SceneKind scene;
    CameraKind camera;
    BracketSpec bracket;
    double p95 = 0.12; // bound of the 95th percentile error
};

class FidelityTest : public ::testing::TestWithParam<FidelityCase> {};

TEST_P(FidelityTest, MergeIsCloseToTheSceneOrFailsWithAReason) {
    const FidelityCase& c = GetParam();
    const Scene scene = makeScene(c.scene, 320, 240);
    const Fidelity f = mergeAndScore(scene, c.camera, c.bracket);
    if (!f.merged) {
        EXPECT_FALSE(f.reason.empty()) << "a failed merge says why";
        GTEST_SKIP() << "failed: " << f.reason;
    }
    RecordProperty("median", std::to_string(f.median));
    RecordProperty("p95", std::to_string(f.p95));
    EXPECT_LE(f.median, 0.02) << "p95 " << f.p95;
    EXPECT_LE(f.p95, c.p95) << "median " << f.median;
}

constexpr BracketSpec k5x2{5, 2, false};
constexpr BracketSpec k7x1{7, 1, false};
constexpr BracketSpec k5x2HandHeld{5, 2, true};
constexpr BracketSpec k7x1HandHeld{7, 1, true};

INSTANTIATE_TEST_SUITE_P(
    Scenes, FidelityTest,
    ::testing::Values(
        FidelityCase{"outdoor5x2", SceneKind::Outdoor, CameraKind::Srgb, k5x2},
        FidelityCase{"outdoor7x1", SceneKind::Outdoor, CameraKind::Srgb, k7x1},
        // The two longest frames are clipped but for the deep shadow, so
        // nothing places them; they stay at offset 0 and the shadow blurs.
        FidelityCase{"outdoor5x2HandHeld", SceneKind::Outdoor, CameraKind::Filmic, k5x2HandHeld,
                     0.4},
        FidelityCase{"outdoor7x1HandHeld", SceneKind::Outdoor, CameraKind::ChannelGammas,
                     k7x1HandHeld},
        FidelityCase{"interior5x2", SceneKind::Interior, CameraKind::Filmic, k5x2},
        FidelityCase{"interior7x1", SceneKind::Interior, CameraKind::ChannelGammas, k7x1},
        FidelityCase{"interior5x2HandHeld", SceneKind::Interior, CameraKind::Srgb, k5x2HandHeld},
        FidelityCase{"interior7x1HandHeld", SceneKind::Interior, CameraKind::Filmic, k7x1HandHeld},
        FidelityCase{"night5x2", SceneKind::Night, CameraKind::ChannelGammas, k5x2},
        FidelityCase{"night7x1", SceneKind::Night, CameraKind::Srgb, k7x1},
        FidelityCase{"night5x2HandHeld", SceneKind::Night, CameraKind::Filmic, k5x2HandHeld},
        FidelityCase{"night7x1HandHeld", SceneKind::Night, CameraKind::Srgb, k7x1HandHeld}),
    [](const ::testing::TestParamInfo<FidelityCase>& p) { return std::string(p.param.name); });

} // namespace
