/*
 * Tests the solver that recovers a camera's response curves and per-exposure corrections, along
 * with its fitting helpers, alignment, result StoNits and the text response file. Most tests
 * render a synthetic block scene through a known camera into an in-memory HDRBuilder, run
 * solveHDR, and compare the curves, exposure corrections, slot offsets, done flags, progress calls
 * and messages against the known truth. The solver draws random patches from std::rand, so each
 * solve is preceded by std::srand(1) to make the draw repeatable. Progress and cancellation tests
 * share two globals with the recordProgress callback. Failing paths are checked through captured
 * stderr and lastMessage.
 */
#include "ResponseSolve.h"
#include "FidelityBracket.h"
#include "HdrMerge.h"
#include "MemoryBracket.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::bracket;

namespace {

// Luminance range of the synthetic scene; kSceneHigh is also the top passed to bracketStoNits, so
// each bracket is placed relative to the scene's brightest level.
constexpr double kSceneLow = 3.0;
constexpr double kSceneHigh = 2000.0;

// One bracket to solve: name becomes the test-name suffix, and the bracket has exposures frames
// spaced stops apart, rendered through camera.
struct BracketCase {
    const char* name;
    Camera camera;
    int exposures;
    double stops;
};

// A builder holding an in-memory bracket of a block scene, alignment off.
std::unique_ptr<HDRBuilder> makeBracket(const BracketCase& c, const Scene& scene,
                                        const std::vector<double>& recordedScale = {}) {
    // Alignment is cleared before returning because the rendered frames are unshifted, so solving
    // should touch only the response and exposures.
    auto b = std::make_unique<HDRBuilder>();
    // s holds the true StoNits per position; the pixels are always rendered at s[k], while the
    // calibration recorded in the exposure is s[k] times recordedScale[k]. A non-empty
    // recordedScale needs at least c.exposures entries.
    const std::vector<double> s = bracketStoNits(c.exposures, c.stops, kSceneHigh);
    for (int k = 0; k < c.exposures; ++k) {
        const double recorded =
            s[k] * (recordedScale.empty() ? 1.0 : recordedScale[static_cast<size_t>(k)]);
        // Appended rather than "e" + to_string(k): GCC 12 at -O3 warns falsely on
        // prepending a literal to a temporary string.
        std::string name = "e";
        // Example: k = 2 gives the name "e2.jpg".
        name += std::to_string(k);
        name += ".jpg";
        addExposure(*b, exposeScene(scene, c.camera, s[k], recorded, name));
    }
    // Without this, solveHDR would also try to align frames that were never shifted.
    b->request &= ~HDR_ALIGN;
    return b;
}

class SolveBracketTest : public ::testing::TestWithParam<BracketCase> {};

TEST_P(SolveBracketTest, RecoversResponseAndExposures) {
    // Each instantiation below runs this once with its own camera, frame count and spacing.
    const BracketCase& c = GetParam();
    const Scene scene = blockScene(384, 256, 32, kSceneLow, kSceneHigh, 7);
    auto b = makeBracket(c, scene);
    // Seeding here makes the random patch draw inside solveHDR the same on every run.
    std::srand(1);
    ASSERT_TRUE(solveHDR(*b));
    // Only the response and exposure bits may be set under the mask, because alignment was cleared
    // by makeBracket.
    EXPECT_EQ(b->done & 7u, HDR_RESPONSE | HDR_EXPOSURES);
    // The solved curves match the camera's once both are scaled to agree at
    // value 160, within 5 % (and 0.002 near black, where a polynomial's
    // relative error grows) over the values the patches can reach.
    for (int ch = 0; ch < 3; ++ch) {
        const ResponseCurve& f = b->solution.response[ch];
        EXPECT_GE(f.degree, 1);
        // Every solved curve is scaled so that f(1) = 1, the top of the normalised range.
        EXPECT_NEAR(f(1.0), 1.0, 1e-12);
        // The solve fixes the response only up to a scale, so norm is the ratio of solved to true
        // response at value 160. For example, a curve twice the truth everywhere gives norm = 2
        // and is then divided back onto the truth.
        const double norm = f(responseX(160)) / c.camera.response(responseX(160));
        // Values 24 to 240 are the range the existing comment calls reachable by the patches;
        // values outside it are not checked.
        for (int v = 24; v <= 240; ++v) {
            const double truth = c.camera.response(responseX(v));
            ASSERT_NEAR(f(responseX(v)) / norm, truth, 0.05 * truth + 0.002)
                << "channel " << ch << " value " << v;
        }
    }
    // The recorded StoNits were exact: every correction stays within 3 % of 1.
    for (int k = 0; k < c.exposures; ++k)
        EXPECT_NEAR(b->solution.expCorr[k], 1.0, 0.03) << "position " << k;
    // Position 0 is the reference that all other corrections are relative to, so it must be
    // exactly 1, not merely close.
    EXPECT_EQ(b->solution.expCorr[0], 1.0f) << "corrections are relative to the longest";
}

// The lambda turns each BracketCase name into the test-name suffix, for example
// Brackets/SolveBracketTest.RecoversResponseAndExposures/cubic_7x1.
INSTANTIATE_TEST_SUITE_P(Brackets, SolveBracketTest,
                         ::testing::Values(BracketCase{"gamma22_3x2", gammaCamera(2.2), 3, 2.0},
                                           BracketCase{"gamma18_5x1", gammaCamera(1.8), 5, 1.0},
                                           BracketCase{"cubic_7x1", cubicCamera(), 7, 1.0}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The camera of cubicCamera() as a response file: degree 3, then
// coefficients from x^3 down to x^0.
constexpr const char* kCubicResponse = "3 0.5 0.5 0 0\n3 0.5 0.5 0 0\n3 0.5 0.5 0 0\n";

// Same scene parameters as the parameterised solve above: 384 x 256 pixels, block size 32, seed 7.
Scene defaultScene() {
    return blockScene(384, 256, 32, kSceneLow, kSceneHigh, 7);
}

// A flat 24 x 24 RGB image with every byte 100 (1728 bytes); used wherever only the calibration
// record matters, not the content.
std::vector<uint8_t> grey24() {
    return std::vector<uint8_t>(24 * 24 * 3, 100);
}

// ---- Exposure corrections -------------------------------------------------

struct CorrectionCase {
    const char* name;
    std::vector<double> recordedScale; // recorded StoNits over the true one
    std::vector<double> expected;      // the corrections that undo it
};

class ExposureCorrectionTest : public ::testing::TestWithParam<CorrectionCase> {};

// The response is loaded from kCubicResponse, which describes the same camera the frames are
// rendered with, so the solve can only adjust exposures. Each expected correction is the inverse
// of the mis-recording, subject to the tolerance clamp.
TEST_P(ExposureCorrectionTest, UndoMisrecordedStoNitsAgainstAGivenResponse) {
    const CorrectionCase& c = GetParam();
    const int n = static_cast<int>(c.recordedScale.size());
    // Frames are one stop apart, with as many frames as the case has scale entries.
    auto b = makeBracket({"cubic", cubicCamera(), n, 1.0}, defaultScene(), c.recordedScale);
    std::istringstream file(kCubicResponse);
    // A successful read marks the response done and clears its request (see ReadResponseTest), so
    // solveHDR keeps this curve.
    ASSERT_TRUE(readResponse(*b, file));
    std::srand(1);
    ASSERT_TRUE(solveHDR(*b));
    EXPECT_EQ(b->done & 7u, HDR_RESPONSE | HDR_EXPOSURES);
    for (int k = 0; k < n; ++k)
        EXPECT_NEAR(b->solution.expCorr[k], c.expected[static_cast<size_t>(k)], 0.01)
            << "position " << k;
    // The response read from the file is kept as it is.
    EXPECT_EQ(b->solution.response[1].degree, 3);
    // The file lists coefficients from x^3 downward, so the first coefficient after the degree
    // (0.5) lands in coef[3].
    EXPECT_EQ(b->solution.response[1].coef[3], 0.5);
}

// Worked cases. In longestOffMovesTheOthers, position 0 is pinned at 1, so a 1.04 error on it
// appears as a 1.04 correction on both others. In clampedBelow, the wanted 1/1.25 = 0.8 is below
// 1/1.12 and is held there; position 2 was recorded with the same scale as position 1, so it
// carries the same 1/1.12.
INSTANTIATE_TEST_SUITE_P(
    Recorded, ExposureCorrectionTest,
    ::testing::Values(
        CorrectionCase{"exact", {1, 1, 1, 1}, {1, 1, 1, 1}},
        CorrectionCase{"fewPercentOff", {1, 1.05, 0.96, 1.03}, {1, 1 / 1.05, 1 / 0.96, 1 / 1.03}},
        CorrectionCase{"longestOffMovesTheOthers", {1.04, 1, 1}, {1, 1.04, 1.04}},
        // Without exposure time and aperture the tolerance is 1.12.
        // The clamped ratio carries on down the chain: 1.12 x 0.8.
        CorrectionCase{"clampedAbove", {1, 0.8, 1}, {1, 1.12, 0.896}},
        CorrectionCase{"clampedBelow", {1, 1.25, 1.25}, {1, 1 / 1.12, 1 / 1.12}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Even with recordings off by 5 % in both directions, clearing HDR_EXPOSURES leaves every
// correction at exactly 1, and only the response is reported done.
TEST(SolveHDR, WithExposureSolveOffCorrectionsStayOne) {
    auto b = makeBracket({"gamma22", gammaCamera(2.2), 3, 2.0}, defaultScene(), {1, 1.05, 0.95});
    b->request &= ~HDR_EXPOSURES;
    std::srand(1);
    ASSERT_TRUE(solveHDR(*b));
    EXPECT_EQ(b->done & 7u, HDR_RESPONSE);
    for (float f : b->solution.expCorr)
        EXPECT_EQ(f, 1.0f);
}

// Two independent builders with the same scene, recordings and seed must produce bit-identical
// coefficients and corrections, so the solve depends on nothing beyond its inputs and the seeded
// generator.
TEST(SolveHDR, IdenticalSolvesGiveIdenticalResults) {
    const Scene scene = defaultScene();
    ResponseSolution results[2];
    for (ResponseSolution& r : results) {
        auto b = makeBracket({"gamma22", gammaCamera(2.2), 3, 2.0}, scene, {1, 1.03, 0.98});
        std::srand(1); // the generator's state at process start
        ASSERT_TRUE(solveHDR(*b));
        r = b->solution;
    }
    for (int c = 0; c < 3; ++c) {
        // Degrees are compared first so that the coefficient loop reads the same number of terms
        // from both solutions.
        ASSERT_EQ(results[0].response[c].degree, results[1].response[c].degree);
        for (int i = 0; i <= results[0].response[c].degree; ++i)
            EXPECT_EQ(results[0].response[c].coef[i], results[1].response[c].coef[i]);
    }
    for (int k = 0; k < kMaxExposures; ++k)
        EXPECT_EQ(results[0].expCorr[k], results[1].expCorr[k]);
}

// A second solveHDR on an already solved builder must draw no random numbers and must leave the
// solution untouched.
TEST(SolveHDR, SecondCallHasNothingLeftToDo) {
    auto b = makeBracket({"gamma22", gammaCamera(2.2), 3, 2.0}, defaultScene());
    std::srand(1);
    ASSERT_TRUE(solveHDR(*b));
    const ResponseSolution first = b->solution;
    // The first value the seeded generator would give is recorded, then the generator is reseeded.
    // If the second solve drew patches, the next rand() after it would differ from this value.
    std::srand(1);
    const int next = std::rand();
    std::srand(1);
    ASSERT_TRUE(solveHDR(*b));
    EXPECT_EQ(std::rand(), next) << "no patches are drawn again";
    EXPECT_EQ(b->solution.response[0].coef[1], first.response[0].coef[1]);
}

// ---- Tolerance ------------------------------------------------------------

struct ToleranceCase {
    const char* name;
    double time0, aperture0, time1, aperture1; // negative: field absent
    double expected;
};

class ExposureToleranceTest : public ::testing::TestWithParam<ToleranceCase> {};

// The tolerance is symmetric in its two positions and exactly 1 for an exposure against itself.
// The table below shows it growing from 1.04 as exposure time, aperture or both differ, and equal
// to 1.12 whenever either field is missing.
TEST_P(ExposureToleranceTest, DependsOnWhatTheRecordsKnow) {
    const ToleranceCase& c = GetParam();
    HDRBuilder b;
    // A negative entry in the case means the field is left unset, so that field is absent from the
    // record.
    const double fields[2][2] = {{c.time0, c.aperture0}, {c.time1, c.aperture1}};
    for (const auto& f : fields) {
        MemoryExposure e = rgbExposure(24, 24, grey24(), 1);
        if (f[0] >= 0)
            e.record.setNumber(PhotoRecord::kExpTime, f[0]);
        if (f[1] >= 0)
            e.record.setNumber(PhotoRecord::kAperture, f[1]);
        addExposure(b, std::move(e));
    }
    EXPECT_DOUBLE_EQ(exposureTolerance(b, 0, 1), c.expected);
    EXPECT_DOUBLE_EQ(exposureTolerance(b, 1, 0), c.expected);
    EXPECT_EQ(exposureTolerance(b, 1, 1), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ExposureToleranceTest,
    ::testing::Values(ToleranceCase{"sameTimeSameAperture", 0.01, 8, 0.01, 8, 1.04},
                      ToleranceCase{"timesDiffer", 0.01, 8, 0.04, 8, 1.08},
                      ToleranceCase{"aperturesDiffer", 0.01, 8, 0.01, 5.6, 1.29},
                      ToleranceCase{"bothDiffer", 0.01, 8, 0.04, 5.6, 1.33},
                      ToleranceCase{"timeMissing", -1, 8, 0.04, 8, 1.12},
                      ToleranceCase{"apertureMissing", 0.01, 8, 0.04, -1, 1.12}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Exposure 1's aperture is overwritten with text after being set as a number; the result matches
// the missing-field value 1.12, so a non-numeric field is not used.
TEST(ExposureTolerance, AFieldOfAnotherTypeCountsAsMissing) {
    HDRBuilder b;
    for (int i = 0; i < 2; ++i) {
        MemoryExposure e = rgbExposure(24, 24, grey24(), 1);
        e.record.setNumber(PhotoRecord::kExpTime, 0.01);
        e.record.setNumber(PhotoRecord::kAperture, 8);
        if (i == 1)
            e.record.setText(PhotoRecord::kAperture, "f/8");
        addExposure(b, std::move(e));
    }
    EXPECT_DOUBLE_EQ(exposureTolerance(b, 0, 1), 1.12);
}

// ---- Fitting on hand-made patches -----------------------------------------

// Two calibrated 24 x 24 exposures, sorted, with a patch set that has seen
// both.
struct TwoExposures {
    // Two grey 24 x 24 exposures with StoNits s0 and s1, sorted, and a patch set declared to cover
    // both; nexp must equal the builder's exposure count (see the assertion test).
    HDRBuilder b;
    PatchSet ps;
    // sortExposures fills order and rank, which the fitting functions read when they pair patch
    // columns with exposures.
    TwoExposures(float s0, float s1) {
        addExposure(b, rgbExposure(24, 24, grey24(), s0));
        addExposure(b, rgbExposure(24, 24, grey24(), s1));
        b.sortExposures();
        ps.nexp = 2;
    }
    // Each patch stores, per exposure, the same value in all three channels and a validity flag in
    // the fourth byte, indexed as color[patch][exposure].
    void addPatch(uint8_t v0, bool valid0, uint8_t v1, bool valid1) {
        ps.color[ps.npatches][0] = {v0, v0, v0, static_cast<uint8_t>(valid0)};
        ps.color[ps.npatches][1] = {v1, v1, v1, static_cast<uint8_t>(valid1)};
        ++ps.npatches;
    }
};

// Degrees 1 up to kMaxResponseDegree are fitted on four patches, one of them inconsistent. Degrees
// that cannot be fitted are skipped, but at least three must succeed. For every fitted curve the
// leading coefficient must be exactly 1 minus the others, which is the condition f(1) = 1.
TEST(FitResponse, EveryCurveEndsAtOneWhateverThePatches) {
    TwoExposures t(1, 2);
    t.addPatch(200, true, 150, true);
    t.addPatch(120, true, 90, true);
    t.addPatch(60, true, 47, true);
    t.addPatch(250, true, 20, true); // an outlier
    int fitted = 0;
    for (int n = 1; n <= kMaxResponseDegree; ++n) {
        ResponseSolution sol;
        if (!fitResponse(t.b, sol, n, t.ps))
            continue;
        ++fitted;
        for (const ResponseCurve& f : sol.response) {
            EXPECT_EQ(f.degree, n);
            double sum = 0;
            for (int i = 0; i < n; ++i)
                sum += f.coef[i];
            EXPECT_EQ(f.coef[n], 1 - sum) << "degree " << n;
        }
    }
    EXPECT_GE(fitted, 3);
}

TEST(FitResponse, RecoversALinearCameraFromTwoExposures) {
    // Exposure 1 has twice the StoNits: a linear camera records x / 2.
    TwoExposures t(1, 2);
    // Eleven patches, v = 41, 61, ..., 241, paired with (v - 1) / 2; for example, 41 pairs with 20
    // and 241 with 120.
    for (int v = 41; v <= 241; v += 20)
        t.addPatch(static_cast<uint8_t>(v), true, static_cast<uint8_t>((v - 1) / 2), true);
    ResponseSolution sol;
    ASSERT_TRUE(fitResponse(t.b, sol, 1, t.ps));
    // A degree-1 fit of these pairs should come out as the identity, coefficient 1 on x and 0
    // constant, on every channel; channel 1 is checked.
    EXPECT_NEAR(sol.response[1].coef[1], 1.0, 0.01);
    EXPECT_NEAR(sol.response[1].coef[0], 0.0, 0.01);
    EXPECT_LT(responseError(t.b, sol, t.ps), 0.01);
}

// Each patch is valid in only one exposure, so no pair links the two. The fit fails, and with no
// fitted solution the error comes back as NaN.
TEST(FitResponse, FailsWhenNoPatchJoinsTwoExposures) {
    TwoExposures t(1, 2);
    t.addPatch(200, true, 0, false);
    t.addPatch(0, false, 100, true);
    ResponseSolution sol;
    EXPECT_FALSE(fitResponse(t.b, sol, 2, t.ps));
    EXPECT_TRUE(std::isnan(responseError(t.b, sol, t.ps)));
}

TEST(SolveExposures, KeepsTheRatioWhereNoPatchJoins) {
    TwoExposures t(1, 4);
    t.addPatch(200, true, 0, false);
    ResponseSolution sol;
    sol.expCorr[0] = 1.0f;
    sol.expCorr[1] = 1.05f;
    ASSERT_TRUE(solveExposures(t.b, sol, t.ps));
    EXPECT_FLOAT_EQ(sol.expCorr[1], 1.05f);
}

TEST(Fitting, PatchesThatMissAnExposureAreAnAssertion) {
    TwoExposures t(1, 2);
    t.addPatch(200, true, 100, true);
    // The builder holds two exposures but the patch set claims one; all three fitting calls refuse
    // it, and the assertion text is checked on stderr.
    t.ps.nexp = 1;
    ResponseSolution sol;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(fitResponse(t.b, sol, 1, t.ps));
    EXPECT_FALSE(solveExposures(t.b, sol, t.ps));
    EXPECT_TRUE(std::isnan(responseError(t.b, sol, t.ps)));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(">assert: assertion failed ! (nipi == ps->nexp)"), std::string::npos) << err;
}

// ---- Failures of the solve ------------------------------------------------

TEST(SolveHDR, TooFewExposuresForAResponse) {
    // Zero and one exposures both fail with the parameter message before any flag is set.
    for (int n : {0, 1}) {
        HDRBuilder b;
        for (int i = 0; i < n; ++i)
            addExposure(b, rgbExposure(24, 24, grey24(), 1));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(solveHDR(b));
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                      ">parameter: Too few exposures to compute HDR image"),
                  std::string::npos);
        EXPECT_EQ(b.done, 0u);
    }
}

// With a single exposure and a response read from file, nothing needs solving. Every requested
// step, including ghosts, is reported done, and the result StoNits is that exposure's value of 1.
TEST(SolveHDR, OneExposureWithAGivenResponseNeedsNoSolve) {
    HDRBuilder b;
    addExposure(b, rgbExposure(24, 24, grey24(), 1));
    b.request |= HDR_GHOSTS;
    std::istringstream file(kCubicResponse);
    ASSERT_TRUE(readResponse(b, file));
    ASSERT_TRUE(solveHDR(b));
    EXPECT_EQ(b.done, HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN | HDR_GHOSTS);
    EXPECT_FLOAT_EQ(resultStoNits(b, -1), 1.0f);
}

TEST(SolveHDR, ExposuresThatNeverOverlapCannotBeSolved) {
    // 24 stops apart: whatever one exposure sees well, the other clips.
    const Scene scene = defaultScene();
    HDRBuilder b;
    addExposure(b, exposeScene(scene, gammaCamera(2.2), 100, 100, "a.jpg"));
    // 16777216 is 2^24, so the second frame is 24 stops away.
    addExposure(b,
                exposeScene(scene, gammaCamera(2.2), 100 * 16777216.0, 100 * 16777216.0, "b.jpg"));
    b.request &= ~HDR_ALIGN;
    std::srand(1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(solveHDR(b));
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find(">data: Cannot solve for response function"),
        std::string::npos);
    // The last warning names degree 5, the highest degree the failing search reached.
    EXPECT_STREQ(lastMessage(kMsgWarning), "No solution of degree 5");
    EXPECT_EQ(b.done & 7u, 0u);
    ::testing::internal::CaptureStderr();
    // After a failed solve, resultStoNits gives -1; its stderr output is captured only to keep the
    // test log quiet.
    EXPECT_FLOAT_EQ(resultStoNits(b, -1), -1.0f);
    ::testing::internal::GetCapturedStderr();
}

// spoil damages the second exposure before it is added; message is the text expected on stderr for
// the step that rejects it.
struct BadInputCase {
    const char* name;
    void (*spoil)(MemoryExposure&);
    const char* message;
};

class SolveBadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(SolveBadInputTest, FailsWithTheMessageOfTheStep) {
    // A smaller 96 x 64 scene keeps these failing solves quick.
    const Scene scene = blockScene(96, 64, 16, 3, 2000, 3);
    HDRBuilder b;
    addExposure(b, exposeScene(scene, gammaCamera(2.2), 500, 500, "a.jpg"));
    MemoryExposure bad = exposeScene(scene, gammaCamera(2.2), 2000, 2000, "b.jpg");
    GetParam().spoil(bad);
    // Alignment is not cleared here, so the default request includes it; the size-mismatch case
    // depends on this.
    addExposure(b, std::move(bad));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(solveHDR(b));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SolveBadInputTest,
    ::testing::Values(BadInputCase{"noStoNits",
                                   [](MemoryExposure& e) { e.record.clear(PhotoRecord::kStoNits); },
                                   ">data: b.jpg: needs exposure calibration"},
                      BadInputCase{"grey", [](MemoryExposure& e) { e.type = &kPixelGrey8; },
                                   ">parameter: HDR image exposures must be 24-bit RGB"},
                      BadInputCase{"float", [](MemoryExposure& e) { e.type = &kPixelRGBFloat; },
                                   ">parameter: HDR image exposures must be 24-bit RGB"},
                      BadInputCase{"sizeMismatchWhenAligning",
                                   [](MemoryExposure& e) {
                                       // The replacement image keeps the first 80 pixels of each
                                       // of the 64 rows; width is updated to match, so the two
                                       // exposures now differ in size, 80 against 96.
                                       auto smaller = std::make_shared<Image>();
                                       smaller->allocate(80, 64, kPixelRGB24);
                                       for (int y = 0; y < 64; ++y)
                                           std::copy_n(e.pixels->row(y), 80 * 3, smaller->row(y));
                                       e.pixels = smaller;
                                       e.width = 80;
                                   },
                                   ">data: Exposure resolution mismatch"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---- Progress and cancellation --------------------------------------------

std::vector<std::pair<std::string, int>> progressCalls;
int cancelAtPercent = -1;

int recordProgress(const char* label, int percent) {
    progressCalls.emplace_back(label, percent);
    return percent == cancelAtPercent ? 0 : 1;
}

class SolveCancelTest : public ::testing::TestWithParam<int> {};

// Cancelling at each reported percent must fail the solve, leave no step done, and make that
// percent the last call recorded. Ghost detection is requested so that its warning can be checked
// when the cancel comes at 0.
TEST_P(SolveCancelTest, StopsWhenProgressAnswersZero) {
    auto b = makeBracket({"gamma22", gammaCamera(2.2), 3, 2.0}, defaultScene());
    b->request |= HDR_GHOSTS;
    b->progress = recordProgress;
    progressCalls.clear();
    cancelAtPercent = GetParam();
    std::srand(1);
    EXPECT_FALSE(solveHDR(*b));
    // This is reset immediately so that a later test using recordProgress is not cancelled.
    cancelAtPercent = -1;
    EXPECT_STREQ(lastMessage(kMsgTrace), "User cancelled HDR solver");
    EXPECT_EQ(b->done, 0u);
    ASSERT_FALSE(progressCalls.empty());
    EXPECT_EQ(progressCalls.back().second, GetParam());
    if (GetParam() == 0) {
        EXPECT_STREQ(lastMessage(kMsgWarning), "Finding exposure with movement is problematic");
    }
}

INSTANTIATE_TEST_SUITE_P(AtPercent, SolveCancelTest, ::testing::Values(0, 33, 66, 100));

// Without ghosts requested, a solve of three exposures reports only four "Analyzing Images" steps,
// 0, 33, 66 and 100, one before each exposure and one at the end.
TEST(SolveHDR, ReportsAnalysisProgressPerExposure) {
    auto b = makeBracket({"gamma22", gammaCamera(2.2), 3, 2.0}, defaultScene());
    b->progress = recordProgress;
    progressCalls.clear();
    cancelAtPercent = -1;
    std::srand(1);
    ASSERT_TRUE(solveHDR(*b));
    const std::vector<std::pair<std::string, int>> expected = {{"Analyzing Images", 0},
                                                               {"Analyzing Images", 33},
                                                               {"Analyzing Images", 66},
                                                               {"Analyzing Images", 100}};
    EXPECT_EQ(progressCalls, expected);
}

// ---- Alignment ------------------------------------------------------------

TEST(SolveHDR, ChainsAlignmentOffsetsAndCentresThem) {
    // Exposure k shows scene point P at pixel P + shift[k].
    const int shifts[3][2] = {{4, 0}, {7, -2}, {-2, 5}};
    const Scene scene = blockScene(384, 256, 24, kSceneLow, kSceneHigh, 9);
    // Frames are one stop apart, recorded at their true StoNits, with each frame shifted by its
    // own offset.
    const std::vector<double> s = bracketStoNits(3, 1.0, kSceneHigh);
    HDRBuilder b;
    for (int k = 0; k < 3; ++k)
        addExposure(
            b, exposeScene(scene, cubicCamera(), s[k], s[k], "e.jpg", shifts[k][0], shifts[k][1]));
    std::srand(1);
    ASSERT_TRUE(solveHDR(b));
    EXPECT_EQ(b.done & 7u, 7u);
    // Sums 9 and 3 over 3 exposures: means 3 and 1 are removed.
    const int expected[3][2] = {{1, -1}, {4, -3}, {-5, 4}};
    // Worked: exposure 1 has shift (7, -2); removing the means (3, 1) gives (4, -3).
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(b.slots[k].xoff, expected[k][0]) << "exposure " << k;
        EXPECT_EQ(b.slots[k].yoff, expected[k][1]) << "exposure " << k;
    }
}

TEST(SolveHDR, ExposureTooExtremeToAlignKeepsTheReferencePlace) {
    // Exposure 1 lies 5 pixels right and 3 down; exposure 2, nearly black,
    // is not shifted. It cannot be aligned, and used to take exposure 1's
    // offset, ending 5 pixels off.
    const Scene scene = blockScene(384, 256, 24, kSceneLow, kSceneHigh, 9);
    // Exposure 2 has 4096 times exposure 1's StoNits, too far for alignment; a request of
    // HDR_ALIGN alone skips the response solve.
    const double stonits[3] = {500, 2000, 2000 * 4096.0};
    const int shifts[3][2] = {{0, 0}, {5, 3}, {0, 0}};
    HDRBuilder b;
    for (int k = 0; k < 3; ++k)
        addExposure(b, exposeScene(scene, gammaCamera(2.2), stonits[k], stonits[k], "e.jpg",
                                   shifts[k][0], shifts[k][1]));
    b.request = HDR_ALIGN;
    ASSERT_TRUE(solveHDR(b));
    EXPECT_STREQ(lastMessage(kMsgWarning), "Exposure too extreme for alignment");
    EXPECT_EQ(b.slots[1].xoff - b.slots[0].xoff, 5);
    EXPECT_EQ(b.slots[1].yoff - b.slots[0].yoff, 3);
    // The frame that cannot be aligned must end at the reference frame's offset, not at its
    // neighbour's.
    EXPECT_EQ(b.slots[2].xoff, b.slots[0].xoff);
    EXPECT_EQ(b.slots[2].yoff, b.slots[0].yoff);
}

TEST(AlignExposure, ReusedPyramidsGiveTheSameOffsets) {
    // A hand-held bracket aligned pair by pair, once building both pyramids
    // of every pair and once handing each exposure's pyramid on to the next
    // pair.
    const fidelity::Scene scene = fidelity::makeScene(fidelity::SceneKind::Interior, 320, 240);
    // Offsets are stored as [run][exposure][x, y]: run 0 rebuilds both pyramids for each pair,
    // while run 1 passes one AlignPyramid along the chain.
    int offsets[2][7][2] = {};
    for (int run = 0; run < 2; ++run) {
        auto b = std::make_unique<HDRBuilder>();
        fidelity::addBracket(*b, scene, fidelity::CameraKind::Srgb, {7, 1, true});
        ASSERT_TRUE(b->sortExposures());
        AlignPyramid pyramid;
        // In sorted order, usability is computed for each exposure, which is then aligned against
        // the one before it.
        for (int k = 0; k < b->nipi; ++k) {
            ASSERT_TRUE(b->computeUsability(b->order[k]));
            if (k > 0) {
                ASSERT_TRUE(
                    b->alignExposure(b->order[k], b->order[k - 1], run == 1 ? &pyramid : nullptr));
            }
        }
        for (int i = 0; i < b->nipi; ++i) {
            offsets[run][i][0] = b->slots[i].xoff;
            offsets[run][i][1] = b->slots[i].yoff;
        }
    }
    // Both runs must agree with each other and with the shifts the bracket was generated with.
    const auto truth = fidelity::frameShifts({7, 1, true});
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(offsets[1][i][0], offsets[0][i][0]) << "exposure " << i;
        EXPECT_EQ(offsets[1][i][1], offsets[0][i][1]) << "exposure " << i;
        // Every frame of this bracket can be placed, exactly.
        EXPECT_EQ(offsets[0][i][0], truth[static_cast<size_t>(i)].first) << "exposure " << i;
        EXPECT_EQ(offsets[0][i][1], truth[static_cast<size_t>(i)].second) << "exposure " << i;
    }
}

// ---- StoNits of the result ------------------------------------------------

TEST(ResultStoNits, TakesTheMiddleExposureAndItsCorrection) {
    struct Case {
        std::vector<float> stonits; // command-line order
        int middleSlot;             // order[nipi / 2]
    };
    // The cases show that order is ascending in StoNits. For example, with {8, 1, 4, 2}, order is
    // slots 1, 3, 2, 0, so order[4 / 2] is slot 2 with StoNits 4.
    for (const Case& c : {Case{{4, 1, 2}, 2}, Case{{8, 1, 4, 2}, 2}, Case{{1, 2}, 1}}) {
        HDRBuilder b;
        for (float st : c.stonits)
            addExposure(b, rgbExposure(24, 24, grey24(), st));
        std::istringstream file(kCubicResponse);
        ASSERT_TRUE(readResponse(b, file));
        // Clearing the request lets resultStoNits read the stored solution without solving.
        b.request = 0;
        // Each rank gets a different correction (1, 1.125, 1.25, ...), so using the wrong rank
        // would change the product.
        for (int k = 0; k < kMaxExposures; ++k)
            b.solution.expCorr[k] = 1.0f + 0.125f * static_cast<float>(k);
        ASSERT_TRUE(b.sortExposures());
        EXPECT_EQ(b.order[c.stonits.size() / 2], c.middleSlot);
        const float expected =
            c.stonits[static_cast<size_t>(c.middleSlot)] * b.solution.expCorr[b.rank[c.middleSlot]];
        EXPECT_EQ(resultStoNits(b, -1), expected);
        // An explicit index selects that slot, again scaled by its rank's correction: for {4, 1,
        // 2}, slot 0 is rank 2, giving 4 x 1.25 = 5.
        EXPECT_EQ(resultStoNits(b, 0), c.stonits[0] * b.solution.expCorr[b.rank[0]]);
    }
}

// ---- The response file ----------------------------------------------------

TEST(ResponseFile, WritesEachCurveOnOneLineInShortestGeneralForm) {
    ResponseCurve f;
    f.degree = 3;
    f.coef[0] = 0.00390625;
    f.coef[1] = -0.123456789;
    f.coef[2] = 1.5e-05;
    f.coef[3] = 1.0;
    std::ostringstream out;
    writePolynomial(out, f);
    // The degree is written first, then coefficients from coef[degree] down to coef[0], each at
    // six significant digits, so -0.123456789 becomes -0.123457.
    EXPECT_EQ(out.str(), "3 1 1.5e-05 -0.123457 0.00390625\n");
    ResponseCurve flat;
    flat.degree = 0;
    flat.coef[0] = 2.5;
    std::ostringstream out0;
    writePolynomial(out0, flat);
    EXPECT_EQ(out0.str(), "0 2.5\n");
}

struct ReadCase {
    const char* name;
    const char* text;
    bool ok;
};

class ReadResponseTest : public ::testing::TestWithParam<ReadCase> {};

// Reading resets every exposure correction to 1 whether or not it succeeds; only a full read of
// three curves marks the response done and removes it from the request.
TEST_P(ReadResponseTest, AcceptsThreeCurvesOrLeavesTheResponseRequested) {
    const ReadCase& c = GetParam();
    HDRBuilder b;
    b.solution.expCorr[3] = 1.2f;
    std::istringstream in(c.text);
    EXPECT_EQ(readResponse(b, in), c.ok);
    EXPECT_EQ(b.solution.expCorr[3], 1.0f) << "corrections are reset either way";
    EXPECT_EQ((b.done & HDR_RESPONSE) != 0, c.ok);
    EXPECT_EQ((b.request & HDR_RESPONSE) == 0, c.ok);
}

// Numbers may span lines, and text after the third curve is ignored. Degree 6 and negative degrees
// are rejected while degree 5 is accepted, and a short, partial or non-numeric file fails.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadResponseTest,
    ::testing::Values(ReadCase{"identity", "1 1 0\n1 1 0\n1 1 0\n", true},
                      ReadCase{"tokensAcrossLines", "1\n1\n0 1 1 0 1\n1\n0", true},
                      ReadCase{"trailingTextIgnored", "0 1\n0 1\n0 1\nnonsense 7", true},
                      ReadCase{"mixedDegrees", "5 1 2 3 4 5 6\n0 1\n2 0.5 0.5 0\n", true},
                      ReadCase{"degreeSix", "6 1 1 1 1 1 1 1\n1 1 0\n1 1 0\n", false},
                      ReadCase{"negativeDegree", "-1 1\n1 1 0\n1 1 0\n", false},
                      ReadCase{"missingNumber", "1 1 0\n1 1 0\n1 1\n", false},
                      ReadCase{"twoCurvesOnly", "1 1 0\n1 1 0\n", false},
                      ReadCase{"badNumber", "1 1 0\n1 x 0\n1 1 0\n", false},
                      ReadCase{"empty", "", false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ReadResponse, IdentityFileReadsAsTheIdentity) {
    HDRBuilder b;
    std::istringstream in("1 1 0\n1 1 0\n1 1 0\n");
    ASSERT_TRUE(readResponse(b, in));
    for (const ResponseCurve& f : b.solution.response) {
        EXPECT_EQ(f.degree, 1);
        EXPECT_EQ(f.coef[1], 1.0);
        EXPECT_EQ(f.coef[0], 0.0);
    }
}

// Each test gets its own directory under the temp path, named by process id and test name so
// concurrent runs do not collide; TearDown removes it with everything written inside.
class ResponseFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("lumenforge-response-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string path(const char* name) const { return (m_dir / name).string(); }
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        // Reads the whole file as raw bytes, so written output is compared exactly.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path m_dir;
};

TEST_F(ResponseFileOnDisk, SolvedResponseWrittenReadAndWrittenAgainIsUnchanged) {
    auto b = makeBracket({"gamma22", gammaCamera(2.2), 3, 2.0}, defaultScene());
    std::srand(1);
    // The builder has not been solved yet; the seed is set because writing it out runs the solve.
    ASSERT_TRUE(writeResponse(*b, path("first.rsp")));
    const std::string first = slurp(path("first.rsp"));
    ASSERT_FALSE(first.empty());

    auto again = makeBracket({"gamma22", gammaCamera(2.2), 3, 2.0}, defaultScene());
    ASSERT_TRUE(readResponse(*again, path("first.rsp")));
    // The second builder reads the response back and, with exposures not requested, has nothing to
    // solve, so writing again must reproduce the first file byte for byte.
    again->request &= ~HDR_EXPOSURES;
    ASSERT_TRUE(writeResponse(*again, path("second.rsp")));
    EXPECT_EQ(slurp(path("second.rsp")), first);
}

TEST_F(ResponseFileOnDisk, MissingFileIsNoReadAndAFailedSolveWritesNothing) {
    HDRBuilder b;
    // A missing file is a failed read that leaves the response still requested.
    EXPECT_FALSE(readResponse(b, path("absent.rsp")));
    EXPECT_NE(b.request & HDR_RESPONSE, 0u);

    {
        // The inner scope closes the stream so the file is complete before writeResponse and slurp
        // touch it.
        std::ofstream keep(path("kept.rsp"));
        keep << "1 1 0\n1 1 0\n1 1 0\n";
    }
    addExposure(b, rgbExposure(24, 24, grey24(), 1));
    ::testing::internal::CaptureStderr();
    // The file already on disk must survive a write whose solve fails.
    EXPECT_FALSE(writeResponse(b, path("kept.rsp"))); // one exposure cannot be solved
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(path("kept.rsp")), "1 1 0\n1 1 0\n1 1 0\n");
}

TEST_F(ResponseFileOnDisk, UnwritablePathIsReported) {
    HDRBuilder b;
    addExposure(b, rgbExposure(24, 24, grey24(), 1));
    std::istringstream in(kCubicResponse);
    // The response is read first, so the only thing that can fail is opening the file. The message
    // must carry the path followed by the system error text for a missing directory.
    ASSERT_TRUE(readResponse(b, in));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(writeResponse(b, path("no/such/folder/x.rsp")));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(path("no/such/folder/x.rsp") + ": "), std::string::npos) << printed;
    EXPECT_NE(printed.find(std::strerror(ENOENT)), std::string::npos) << printed;
}

} // namespace
