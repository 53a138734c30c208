/*
 * Tests the 3x3 colour-matrix helpers. Each one builds a matrix from an 8-float array of red,
 * green, blue and white xy chromaticities: RGB to XYZ and back, white-adapted variants that map
 * the RGB white to equal-energy white, von Kries white adaptation and RGB-to-RGB conversion. Round
 * trips are checked by multiplying a matrix by its counterpart and comparing the product with
 * identity, and degenerate primaries must make the builders return false.
 */
#include "ColourMatrix.h"
#include "PixelType.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumenforge;

namespace {

// Compares element by element within tolerance and names the row and column of any mismatch.
void expectMatrixNear(const ColourMatrix& actual, const double expected[3][3], double tolerance) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(actual.m[r][c], expected[r][c], tolerance) << "row " << r << " col " << c;
}

void expectIdentity(const ColourMatrix& m, double tolerance) {
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    expectMatrixNear(m, identity, tolerance);
}

// Primaries of the DCI-P3 display with the D65 white: a second, wider gamut.
constexpr float kP3Primaries[8] = {0.680f, 0.320f, 0.265f,  0.690f,
                                   0.150f, 0.060f, 0.3127f, 0.3290f};
// BT.709 primaries with the D50 white.
constexpr float kD50Primaries[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3457f, 0.3585f};

TEST(ColourMatrix, Bt709PrimariesWithD65GiveThePublishedMatrix) {
    // IEC 61966-2-1 (sRGB), derived from the BT.709 primaries and D65.
    const double published[3][3] = {
        {0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    ColourMatrix toXyz;
    ASSERT_TRUE(rgbToXyzMatrix(kStdPrimaries, toXyz));
    // The tolerance is 1.5e-4 because the published values are rounded to four decimals.
    expectMatrixNear(toXyz, published, 1.5e-4);

    const float white[3] = {1, 1, 1};
    float xyz[3];
    // Applying the matrix to (1, 1, 1) sums each row: 0.4124 + 0.3576 + 0.1805 = 0.9505.
    toXyz.apply(white, xyz);
    EXPECT_NEAR(xyz[0], 0.9505, 1e-4); // the sRGB white, D65 with Y = 1
    EXPECT_NEAR(xyz[1], 1.0, 1e-6);
    EXPECT_NEAR(xyz[2], 1.0890, 1e-4);
}

TEST(ColourMatrix, InverseUndoesTheConversion) {
    for (const float* primaries : {kStdPrimaries, kP3Primaries, kD50Primaries}) {
        ColourMatrix toXyz, toRgb;
        ASSERT_TRUE(rgbToXyzMatrix(primaries, toXyz));
        ASSERT_TRUE(xyzToRgbMatrix(primaries, toRgb));
        // multiply(a, b) applies b first, so toXyz is undone by toRgb.
        expectIdentity(multiply(toRgb, toXyz), 1e-5);
    }
}

TEST(ColourMatrix, AdaptedConversionStoresRgbWhiteAsEqualEnergyWhite) {
    for (const float* primaries : {kStdPrimaries, kP3Primaries, kD50Primaries}) {
        ColourMatrix toXyz;
        ASSERT_TRUE(rgbToXyzAdaptedMatrix(primaries, toXyz));
        // A white of 2 checks that the mapping is linear: any grey goes to an equal-energy XYZ of
        // the same level.
        const float white[3] = {2, 2, 2};
        float xyz[3];
        toXyz.apply(white, xyz);
        EXPECT_NEAR(xyz[0], 2.0, 1e-5);
        EXPECT_NEAR(xyz[1], 2.0, 1e-5);
        EXPECT_NEAR(xyz[2], 2.0, 1e-5);

        ColourMatrix back;
        ASSERT_TRUE(xyzAdaptedToRgbMatrix(primaries, back));
        expectIdentity(multiply(back, toXyz), 1e-5);
    }
}

TEST(ColourMatrix, AdaptationScalesConeResponsesOnly) {
    // The Hunt-Pointer-Estevez cone matrix as published; a von Kries
    // adaptation is diagonal in its space.
    const ColourMatrix hpe = {
        {{0.38971f, 0.68898f, -0.07868f}, {-0.22981f, 1.18340f, 0.04641f}, {0.0f, 0.0f, 1.0f}}};
    ColourMatrix hpeInverse, adapt;
    ASSERT_TRUE(invert(hpe, hpeInverse));
    // Elements 6 and 7 of the primaries array hold the white's xy.
    ASSERT_TRUE(whiteAdaptationMatrix(&kStdPrimaries[6], kEqualEnergyWhite, adapt));
    // Carrying adapt into cone space must give a diagonal matrix, one scale per cone response.
    const ColourMatrix inCones = multiply(hpe, multiply(adapt, hpeInverse));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (r != c) {
                EXPECT_NEAR(inCones.m[r][c], 0.0, 1e-5) << r << "," << c;
            }

    // D65 (Y = 1) goes to the equal-energy white with the same Y.
    const float d65[3] = {0.3127f / 0.3290f, 1.0f, (1 - 0.3127f - 0.3290f) / 0.3290f};
    float out[3];
    adapt.apply(d65, out);
    EXPECT_NEAR(out[0], 1.0, 1e-4);
    EXPECT_NEAR(out[1], 1.0, 1e-4);
    EXPECT_NEAR(out[2], 1.0, 1e-4);
}

TEST(ColourMatrix, WhitesWithinTheToleranceNeedNoAdaptation) {
    const struct {
        const char* name;
        float dx, dy;
        bool identity;
    } cases[] = {
        {"same", 0, 0, true},
        {"xWithin", 0.00009f, 0, true},
        {"yWithin", 0, -0.00009f, true},
        {"xBeyond", 0.0002f, 0, false},
        {"yBeyond", 0, 0.0002f, false},
    };
    for (const auto& c : cases) {
        const float from[2] = {0.3127f, 0.3290f};
        const float to[2] = {from[0] + c.dx, from[1] + c.dy};
        ColourMatrix m;
        ASSERT_TRUE(whiteAdaptationMatrix(from, to, m)) << c.name;
        bool exact = true;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                exact = exact && m.m[r][k] == (r == k ? 1.0f : 0.0f);
        // A shift of 0.00009 must yield identity and 0.0002 must not, so the tolerance lies
        // between the two.
        EXPECT_EQ(exact, c.identity) << c.name;
    }
}

TEST(ColourMatrix, RgbToRgbKeepsWhiteAndRoundTrips) {
    ColourMatrix toP3, back;
    ASSERT_TRUE(rgbToRgbAdaptedMatrix(kStdPrimaries, kP3Primaries, toP3));
    ASSERT_TRUE(rgbToRgbAdaptedMatrix(kP3Primaries, kStdPrimaries, back));
    expectIdentity(multiply(back, toP3), 1e-5);
    const float white[3] = {1, 1, 1};
    float out[3];
    toP3.apply(white, out);
    for (float v : out)
        EXPECT_NEAR(v, 1.0, 1e-5);
    // Pure BT.709 red lies inside P3: no negative component.
    const float red[3] = {1, 0, 0};
    toP3.apply(red, out);
    for (float v : out)
        EXPECT_GE(v, -1e-6);
    // Red mapped into P3 must stay mostly red, with its red component above its green.
    EXPECT_GT(out[0], out[1]);

    ColourMatrix same;
    ASSERT_TRUE(rgbToRgbAdaptedMatrix(kD50Primaries, kD50Primaries, same));
    expectIdentity(same, 1e-5);
}

TEST(ColourMatrix, DegeneratePrimariesAreRefused) {
    // A y of 0 for red leaves nothing to divide by when the primary is scaled to Y, and three
    // primaries on one line give a singular matrix.
    const float zeroY[8] = {0.64f, 0.0f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
    const float collinear[8] = {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.3127f, 0.3290f};
    ColourMatrix m;
    EXPECT_FALSE(rgbToXyzMatrix(zeroY, m));
    EXPECT_FALSE(rgbToXyzMatrix(collinear, m));
    EXPECT_FALSE(rgbToXyzAdaptedMatrix(collinear, m));
    EXPECT_FALSE(xyzAdaptedToRgbMatrix(zeroY, m));
}

} // namespace
