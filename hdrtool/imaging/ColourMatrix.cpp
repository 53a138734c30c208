/*
 * Builds 3x3 colour matrices: RGB to XYZ from the chromaticities of the primaries and white, white
 * adaptation by scaling cone responses, and their compositions through an XYZ with equal-energy
 * white. Products and inverses are worked in double and stored as float. Each builder returns
 * false without writing its result when a chromaticity has y near 0 or a matrix cannot be
 * inverted.
 */
#include "ColourMatrix.h"

#include <cmath>

namespace lumenforge {

namespace {

// Hunt-Pointer-Estevez cone responses from XYZ. Its row scaling cancels out
// of an adaptation, so the unnormalised classic form serves.
constexpr ColourMatrix kConeFromXyz = {
    {{0.38971f, 0.68898f, -0.07868f}, {-0.22981f, 1.18340f, 0.04641f}, {0.0f, 0.0f, 1.0f}}};

// XYZ of a chromaticity with Y = 1; false for y = 0.
bool whiteXyz(const float xy[2], float out[3]) {
    const double x = xy[0], y = xy[1];
    // The negated test also refuses a NaN y.
    if (!(std::fabs(y) > 1e-9))
        return false;
    // For example, x = 0.3127 and y = 0.3290 give XYZ (0.9505, 1, 1.0891).
    out[0] = static_cast<float>(x / y);
    out[1] = 1.0f;
    out[2] = static_cast<float>((1.0 - x - y) / y);
    return true;
}

} // namespace

ColourMatrix identityMatrix() {
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// Returns a times b, so applying the result to a column vector applies b first, then a.
ColourMatrix multiply(const ColourMatrix& a, const ColourMatrix& b) {
    ColourMatrix r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += static_cast<double>(a.m[i][k]) * b.m[k][j];
            r.m[i][j] = static_cast<float>(s);
        }
    }
    return r;
}

// c is the adjugate: c[i][j] is the cofactor of m[j][i]. So det expands along row 0 against column
// 0 of c, and c / det is the inverse. A near-singular or non-finite determinant is refused, and
// result is then not written.
bool invert(const ColourMatrix& a, ColourMatrix& result) {
    const auto& m = a.m;
    double c[3][3];
    c[0][0] = double(m[1][1]) * m[2][2] - double(m[1][2]) * m[2][1];
    c[0][1] = double(m[0][2]) * m[2][1] - double(m[0][1]) * m[2][2];
    c[0][2] = double(m[0][1]) * m[1][2] - double(m[0][2]) * m[1][1];
    c[1][0] = double(m[1][2]) * m[2][0] - double(m[1][0]) * m[2][2];
    c[1][1] = double(m[0][0]) * m[2][2] - double(m[0][2]) * m[2][0];
    c[1][2] = double(m[0][2]) * m[1][0] - double(m[0][0]) * m[1][2];
    c[2][0] = double(m[1][0]) * m[2][1] - double(m[1][1]) * m[2][0];
    c[2][1] = double(m[0][1]) * m[2][0] - double(m[0][0]) * m[2][1];
    c[2][2] = double(m[0][0]) * m[1][1] - double(m[0][1]) * m[1][0];
    const double det = m[0][0] * c[0][0] + m[0][1] * c[1][0] + m[0][2] * c[2][0];
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            result.m[i][j] = static_cast<float>(c[i][j] / det);
    return true;
}

// p holds x, y of red, green and blue, then of the white. scale solves prim times scale = white,
// so an RGB of (1, 1, 1) maps to the white's XYZ with Y = 1.
bool rgbToXyzMatrix(const float p[8], ColourMatrix& result) {
    // Columns are the primaries' XYZ with Y = 1, each scaled so that the
    // three add up to the white's XYZ.
    ColourMatrix prim;
    for (int c = 0; c < 3; ++c) {
        float xyz[3];
        if (!whiteXyz(&p[2 * c], xyz))
            return false;
        for (int r = 0; r < 3; ++r)
            prim.m[r][c] = xyz[r];
    }
    float white[3];
    ColourMatrix inv;
    if (!whiteXyz(&p[6], white) || !invert(prim, inv))
        return false;
    float scale[3];
    inv.apply(white, scale);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result.m[r][c] = prim.m[r][c] * scale[c];
    return true;
}

bool xyzToRgbMatrix(const float primaries[8], ColourMatrix& result) {
    ColourMatrix toXyz;
    return rgbToXyzMatrix(primaries, toXyz) && invert(toXyz, result);
}

// Whites within kWhiteTolerance on both coordinates give the identity. Otherwise each cone
// response is scaled by the ratio of the two whites' responses, so the result maps from's XYZ
// exactly onto to's. A zero cone response of from is refused.
bool whiteAdaptationMatrix(const float from[2], const float to[2], ColourMatrix& result) {
    if (std::fabs(from[0] - to[0]) <= kWhiteTolerance &&
        std::fabs(from[1] - to[1]) <= kWhiteTolerance) {
        result = identityMatrix();
        return true;
    }
    float w1[3], w2[3];
    ColourMatrix xyzFromCone;
    if (!whiteXyz(from, w1) || !whiteXyz(to, w2) || !invert(kConeFromXyz, xyzFromCone))
        return false;
    kConeFromXyz.apply(w1, w1);
    kConeFromXyz.apply(w2, w2);
    ColourMatrix gain = identityMatrix();
    for (int i = 0; i < 3; ++i) {
        if (!(std::fabs(w1[i]) > 1e-9))
            return false;
        gain.m[i][i] = w2[i] / w1[i];
    }
    result = multiply(xyzFromCone, multiply(gain, kConeFromXyz));
    return true;
}

// The RGB's own white is adapted to equal-energy white, so XYZ values from different primaries
// share one white; xyzAdaptedToRgbMatrix undoes this step.
bool rgbToXyzAdaptedMatrix(const float primaries[8], ColourMatrix& result) {
    ColourMatrix toXyz, adapt;
    if (!rgbToXyzMatrix(primaries, toXyz) ||
        !whiteAdaptationMatrix(&primaries[6], kEqualEnergyWhite, adapt))
        return false;
    result = multiply(adapt, toXyz);
    return true;
}

bool xyzAdaptedToRgbMatrix(const float primaries[8], ColourMatrix& result) {
    ColourMatrix toRgb, adapt;
    if (!xyzToRgbMatrix(primaries, toRgb) ||
        !whiteAdaptationMatrix(kEqualEnergyWhite, &primaries[6], adapt))
        return false;
    result = multiply(toRgb, adapt);
    return true;
}

// Converts from one set of primaries to another through that shared XYZ.
bool rgbToRgbAdaptedMatrix(const float from[8], const float to[8], ColourMatrix& result) {
    ColourMatrix toXyz, fromXyz;
    if (!rgbToXyzAdaptedMatrix(from, toXyz) || !xyzAdaptedToRgbMatrix(to, fromXyz))
        return false;
    result = multiply(fromXyz, toXyz);
    return true;
}

} // namespace lumenforge
