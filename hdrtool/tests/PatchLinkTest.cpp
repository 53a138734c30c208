// The sample patches must link every pair of neighbouring exposures: a
// textured scene whose only uniform part (the sky) is unclipped in the
// darkest frame alone used to leave all other pairs unlinked, and the solve
// then kept a curve fitted to nothing.

#include "FidelityBracket.h"
#include "HDRBuilder.h"
#include "ResponseSolve.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace lumenforge;
using namespace lumenforge::fidelity;

namespace {

struct LinkCase {
    const char* name;
    SceneKind scene;
    BracketSpec bracket;
};

class PatchLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PatchLinkTest, EveryNeighbouringPairSharesEnoughPatches) {
    const LinkCase& c = GetParam();
    const Scene scene = makeScene(c.scene, 320, 240);
    auto b = std::make_unique<HDRBuilder>();
    addBracket(*b, scene, CameraKind::Srgb, c.bracket);
    ASSERT_TRUE(b->sortExposures());
    std::srand(1);
    auto patches = std::make_unique<PatchSet>();
    for (int k = 0; k < b->nipi; ++k) {
        ASSERT_TRUE(b->computeUsability(b->order[k]));
        b->gatherPatches(b->order[k], *patches, k > 0 ? b->order[k - 1] : -1);
    }
    ASSERT_EQ(patches->nexp, b->nipi);
    // Share of an exposure's pixels that are usable.
    auto usableShare = [&](int slot) {
        const ExposureSlot& s = b->slots[slot];
        long usable = 0;
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x)
                usable += s.usable.test(x, y);
        return static_cast<double>(usable) / (static_cast<double>(s.width()) * s.height());
    };
    int pairsChecked = 0;
    for (int k = 1; k < b->nipi; ++k) {
        // A frame almost wholly clipped or black has too little to link.
        if (usableShare(b->order[k]) < 0.2 || usableShare(b->order[k - 1]) < 0.2)
            continue;
        ++pairsChecked;
        int links = 0;
        for (int p = 0; p < patches->npatches; ++p)
            links += patches->color[p][k].valid && patches->color[p][k - 1].valid;
        // The search stops short of kMinLinkPatches only where the two
        // exposures have few squares usable in both.
        EXPECT_GE(links, kMinLinkPatches / 2) << "positions " << k - 1 << " and " << k;
    }
    EXPECT_GE(pairsChecked, b->nipi - 2) << "the bracket no longer tests the linking";
}

INSTANTIATE_TEST_SUITE_P(
    Brackets, PatchLinkTest,
    ::testing::Values(LinkCase{"texturedOutdoor7x1", SceneKind::Outdoor, {7, 1, false}},
                      LinkCase{"interior5x2", SceneKind::Interior, {5, 2, false}},
                      LinkCase{"night7x1", SceneKind::Night, {7, 1, false}}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

TEST(SolvedResponse, RisesOverEveryValueThePatchesReach) {
    // The bracket that used to give a falling green curve, 3 stops low.
    const Scene scene = makeScene(SceneKind::Outdoor, 320, 240);
    for (const BracketSpec& spec : {BracketSpec{7, 1, false}, BracketSpec{5, 2, false}}) {
        const Fidelity f = mergeAndScore(scene, CameraKind::ChannelGammas, spec);
        ASSERT_TRUE(f.merged) << f.reason;
        for (int c = 0; c < 3; ++c) {
            const ResponseCurve& curve = f.solution.response[c];
            for (int v = 20; v < 255; ++v)
                ASSERT_LT(curve(responseX(v)), curve(responseX(v + 1)))
                    << spec.exposures << " exposures, channel " << c << " value " << v;
        }
        EXPECT_LE(f.median, 0.02);
    }
}

} // namespace
