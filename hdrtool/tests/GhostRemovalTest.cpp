/*
 * Builds a bracket of three shots of one block scene in which a green square sits at a different
 * place in each shot, and merges it with a fixed response and no alignment or exposure solve, once
 * with ghost removal requested and once without. A global progress hook records every (label,
 * percent) call and can cancel the merge at one chosen pair; the fixture clears the record and the
 * cancel label before each test so no test depends on another. The tests check that each place of
 * the square shows a single shot's radiance, that only one place shows the object, that pixels far
 * from it are bit-for-bit unchanged, that a still bracket gives identical output, and that a
 * cancel fails the merge.
 */
#include "GhostRemoval.h"
#include "HdrMerge.h"
#include "MemoryBracket.h"
#include "Message.h"
#include "ResponseSolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::bracket;

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 160;
constexpr int kSize = 30; // side of the moving object
// Top row of the square; with kSize 30 it covers rows 60 to 89 of the 160.
constexpr int kTop = 60;

// Left column of the square in shots 0, 1 and 2: 40, 100 and 160. Squares 30 wide and 60 apart
// never overlap, and the last ends at column 190, inside the width of 240.
int objectLeft(int shot) {
    return 40 + 60 * shot;
}

// The static background with the object where shot `shot` saw it.
Scene sceneOfShot(const Scene& background, int shot) {
    Scene s = background;
    for (int y = kTop; y < kTop + kSize; ++y) {
        for (int x = objectLeft(shot); x < objectLeft(shot) + kSize; ++x) {
            // Scene radiance is interleaved RGB floats, row-major, three per pixel.
            float* p = &s.rgb[(static_cast<size_t>(y) * s.width + x) * 3];
            p[0] = 60.0f;
            p[1] = 250.0f;
            p[2] = 60.0f;
        }
    }
    return s;
}

// Every progress call of a merge in order, read by the first test to see which stages ran.
std::vector<std::pair<std::string, int>> g_progress;
int g_cancelAt = -1;
const char* g_cancelLabel = nullptr;

// Returns 0 only when a cancel label is set and both label and percent match it, and 1 otherwise;
// a null g_cancelLabel means no call ever cancels.
int recordProgress(const char* label, int percent) {
    g_progress.emplace_back(label, percent);
    return g_cancelLabel && std::string(label) == g_cancelLabel && percent == g_cancelAt ? 0 : 1;
}

// The default ok of false is what a failed response read returns through the empty braces.
struct Merge {
    bool ok = false;
    Image out;
    float stonits = 0;
};

// Merges three shots, one stop apart, of a scene whose object moved. The
// camera's response and exposures are given, so the moving object cannot
// disturb a solve and every disagreement is the object's.
Merge mergeShots(const std::vector<Scene>& shots, bool ghosts) {
    HDRBuilder b;
    const std::vector<double> s = bracketStoNits(3, 1.0, 2000.0);
    for (int k = 0; k < 3; ++k)
        addExposure(b, exposeScene(shots[k], cubicCamera(), s[k], s[k], "e.jpg"));
    // The same response text for each of the three channels, read in place of a solve.
    std::istringstream response("3 0.5 0.5 0 0\n3 0.5 0.5 0 0\n3 0.5 0.5 0 0\n");
    if (!readResponse(b, response))
        return {};
    // Clearing these requests leaves the given response and exposures untouched, so ghost removal
    // is the only step that differs between the two merges of a test.
    b.request &= ~(HDR_ALIGN | HDR_EXPOSURES);
    if (ghosts)
        b.request |= HDR_GHOSTS;
    b.progress = recordProgress;
    // Reseeding gives both merges of a test the same random sequence, so their outputs can be
    // compared pixel for pixel.
    std::srand(1);
    Merge m;
    m.out.width = kWidth;
    m.out.height = kHeight;
    m.out.type = &kPixelRGBFloat;
    m.ok = buildHDRImage(b, &m.out);
    if (m.ok)
        m.stonits = resultStoNits(b, -1);
    return m;
}

// Share of the object square at `left` (less a 3-pixel border) where the merge
// gives the radiance of `scene` within 15 % in every channel.
double matchShare(const Merge& m, const Scene& scene, int left) {
    // The 3-pixel inset leaves a 24 x 24 interior, so total is 576 and never zero.
    int matched = 0, total = 0;
    for (int y = kTop + 3; y < kTop + kSize - 3; ++y) {
        for (int x = left + 3; x < left + kSize - 3; ++x) {
            bool same = true;
            for (int c = 0; c < 3; ++c) {
                const float got = m.out.floatRow(y)[3 * x + c] * m.stonits;
                // A log ratio under 0.15 is a ratio within about 15 % either way; every channel
                // must pass for the pixel to count.
                same = same && std::fabs(std::log(got / scene.at(x, y, c))) < 0.15;
            }
            matched += same;
            ++total;
        }
    }
    return static_cast<double>(matched) / total;
}

class GhostRemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Scene background = blockScene(kWidth, kHeight, 20, 20.0f, 300.0f, 5);
        for (int k = 0; k < 3; ++k)
            shots.push_back(sceneOfShot(background, k));
        // The globals outlive each test, so a cancel set by one test must not reach the next.
        g_cancelLabel = nullptr;
        g_progress.clear();
    }
    std::vector<Scene> shots;
};

TEST_F(GhostRemovalTest, MovingObjectIsTakenFromOneShot) {
    const Merge plain = mergeShots(shots, false);
    const Merge fixed = mergeShots(shots, true);
    ASSERT_TRUE(plain.ok);
    ASSERT_TRUE(fixed.ok);

    int objectSeen = 0;
    bool blendSeen = false;
    // For each place k, the best share over all three shots tells whether the output there is some
    // shot as it was, object or background.
    for (int k = 0; k < 3; ++k) {
        double bestFixed = 0, bestPlain = 0;
        for (int j = 0; j < 3; ++j) {
            bestFixed = std::max(bestFixed, matchShare(fixed, shots[j], objectLeft(k)));
            bestPlain = std::max(bestPlain, matchShare(plain, shots[j], objectLeft(k)));
        }
        // Each place shows one shot as it was, object or background.
        EXPECT_GT(bestFixed, 0.9) << "object place " << k;
        // A place no shot explains even half-way shows the plain merge mixed the shots there.
        blendSeen = blendSeen || bestPlain < 0.5;
        // Counts places where the output matches the shot that had the object there; exactly one
        // such place means the object is kept once.
        objectSeen += matchShare(fixed, shots[k], objectLeft(k)) > 0.9;
    }
    EXPECT_TRUE(blendSeen) << "the plain merge should blend the positions";
    EXPECT_EQ(objectSeen, 1) << "the object appears once";

    // Far from the object, nothing changes.
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // A 12-pixel margin around the box holding all three squares: rows 49 to 101 and
            // columns 29 to 201 are skipped.
            const bool near = y > kTop - 12 && y < kTop + kSize + 12 && x > objectLeft(0) - 12 &&
                              x < objectLeft(2) + kSize + 12;
            if (near)
                continue;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(fixed.out.floatRow(y)[3 * x + c], plain.out.floatRow(y)[3 * x + c])
                    << x << "," << y;
        }
    }

    // Only the labels matter here; which percents were reported is not checked.
    std::set<std::string> labels;
    for (const auto& [label, percent] : g_progress)
        labels.insert(label);
    EXPECT_TRUE(labels.count("Finding ghosts"));
    EXPECT_TRUE(labels.count("Removing ghosts"));
}

TEST_F(GhostRemovalTest, StaticBracketIsLeftAlone) {
    // Three copies of the same scene, so no pixel disagrees between shots.
    const std::vector<Scene> still(3, shots[1]);
    const Merge plain = mergeShots(still, false);
    const Merge fixed = mergeShots(still, true);
    ASSERT_TRUE(plain.ok);
    ASSERT_TRUE(fixed.ok);
    // Whole-buffer equality: with nothing moving, ghost removal must not change a single value.
    EXPECT_EQ(fixed.out.pixels, plain.out.pixels);
}

TEST_F(GhostRemovalTest, CancelFailsTheMerge) {
    // Cancels at percent 0 of finding and at percent 100 of removing, so a stop at either stage
    // must fail the whole merge.
    for (const char* label : {"Finding ghosts", "Removing ghosts"}) {
        g_cancelLabel = label;
        g_cancelAt = label == std::string("Finding ghosts") ? 0 : 100;
        const Merge m = mergeShots(shots, true);
        EXPECT_FALSE(m.ok) << label;
    }
    g_cancelLabel = nullptr;
}

} // namespace
