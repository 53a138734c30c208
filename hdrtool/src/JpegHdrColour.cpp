/*
 * Builds 3x3 float matrices that take float XYZ, or RGB with given primaries, into the
 * kStdPrimaries RGB. Primaries come as eight floats: x, y chromaticities of red, green, blue, then
 * white. rgbToXYZ turns primaries into an RGB-to-XYZ matrix. adaptation builds a von Kries
 * white-point change from the two whites' cone responses. The public functions chain these in
 * double precision and round to float only in store.
 */
#include "JpegHdrColour.h"

#include "PixelType.h"

#include <cmath>

namespace lumenforge {

namespace {

using Mat = double[3][3];

// Cone responses of the classic von Kries transform.
constexpr double kToCone[3][3] = {
    {0.38971, 0.68898, -0.07868}, {-0.22981, 1.18340, 0.04641}, {0.0, 0.0, 1.0}};

void multiply(const Mat a, const Mat b, Mat out) {
    // Products go into r first, so out may be a or b, as in adaptation's multiply(fromCone, out,
    // out).
    Mat r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = r[i][j];
}

void apply(const Mat m, const double in[3], double out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2];
}

bool invert(const Mat m, Mat out) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // A nearly singular matrix returns false and leaves out untouched.
    if (std::fabs(det) < 1e-12)
        return false;
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return true;
}

// Chromaticity to XYZ with Y = 1; y must not be zero. For example, (1/3, 1/3) gives (1, 1, 1).
void whiteXYZ(double x, double y, double out[3]) {
    out[0] = x / y;
    out[1] = 1.0;
    out[2] = (1.0 - x - y) / y;
}

// RGB to XYZ for the primaries, scaled so that RGB (1, 1, 1) is their white
// with Y = 1. Degenerate primaries give the identity.
void rgbToXYZ(const float p[8], Mat out) {
    // Column j is primary j's XYZ with Y = 1, from the x, y pairs in p[0] to p[5].
    Mat m = {{p[0] / p[1], p[2] / p[3], p[4] / p[5]},
             {1.0, 1.0, 1.0},
             {(1 - p[0] - p[1]) / p[1], (1 - p[2] - p[3]) / p[3], (1 - p[4] - p[5]) / p[5]}};
    Mat inv;
    double white[3], s[3];
    whiteXYZ(p[6], p[7], white);
    if (!invert(m, inv)) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out[i][j] = i == j;
        return;
    }
    // s solves m·s = white, so scaling column j by s[j] maps RGB (1, 1, 1) to the white.
    apply(inv, white, s);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = m[i][j] * s[j];
}

// XYZ under white (x1, y1) to XYZ under white (x2, y2).
void adaptation(double x1, double y1, double x2, double y2, Mat out) {
    double w1[3], w2[3], c1[3], c2[3];
    whiteXYZ(x1, y1, w1);
    whiteXYZ(x2, y2, w2);
    apply(kToCone, w1, c1);
    apply(kToCone, w2, c2);
    Mat fromCone;
    invert(kToCone, fromCone);
    // Target over source cone response per channel; equal whites give the identity.
    Mat scale = {{c2[0] / c1[0], 0, 0}, {0, c2[1] / c1[1], 0}, {0, 0, c2[2] / c1[2]}};
    multiply(scale, kToCone, out);
    // out is fromCone·scale·kToCone.
    multiply(fromCone, out, out);
}

void store(const Mat m, float out[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = static_cast<float>(m[i][j]);
}

} // namespace

void xyzToStandardRGB(float matrix[3][3]) {
    Mat toXYZ, fromXYZ, adapt, m;
    rgbToXYZ(kStdPrimaries, toXYZ);
    invert(toXYZ, fromXYZ);
    // The adaptation goes from the equal-energy white (1/3, 1/3) to the standard white.
    adaptation(1.0 / 3, 1.0 / 3, kStdPrimaries[6], kStdPrimaries[7], adapt);
    multiply(fromXYZ, adapt, m);
    store(m, matrix);
}

void rgbToStandardRGB(const float primaries[8], float matrix[3][3]) {
    Mat toXYZ, stdToXYZ, fromXYZ, m;
    rgbToXYZ(primaries, toXYZ);
    rgbToXYZ(kStdPrimaries, stdToXYZ);
    invert(stdToXYZ, fromXYZ);
    if (std::fabs(primaries[6] - kStdPrimaries[6]) > 1e-4 ||
        std::fabs(primaries[7] - kStdPrimaries[7]) > 1e-4) {
        Mat adapt;
        adaptation(primaries[6], primaries[7], kStdPrimaries[6], kStdPrimaries[7], adapt);
        // Adaptation is applied after toXYZ, giving RGB, then XYZ, then adapted XYZ.
        multiply(adapt, toXYZ, toXYZ);
    }
    multiply(fromXYZ, toXYZ, m);
    store(m, matrix);
}

} // namespace lumenforge
