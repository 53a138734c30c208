#pragma once
// 3 x 3 colour matrices between linear RGB with given primaries and CIE XYZ,
// with von Kries white adaptation to and from the equal-energy white in which
// the tool's XYZ data is kept.

namespace lumenforge {

struct ColourMatrix {
    float m[3][3];

    // out = m x in; in and out may be the same array.
    void apply(const float in[3], float out[3]) const {
        const float a = in[0], b = in[1], c = in[2];
        out[0] = m[0][0] * a + m[0][1] * b + m[0][2] * c;
        out[1] = m[1][0] * a + m[1][1] * b + m[1][2] * c;
        out[2] = m[2][0] * a + m[2][1] * b + m[2][2] * c;
    }
};

ColourMatrix identityMatrix();
// a x b: applying the result is applying b, then a.
ColourMatrix multiply(const ColourMatrix& a, const ColourMatrix& b);
// False (result untouched) when m is singular.
bool invert(const ColourMatrix& m, ColourMatrix& result);

// The chromaticity of the equal-energy white, x = y = 1/3.
inline constexpr float kEqualEnergyWhite[2] = {1.0f / 3, 1.0f / 3};

// Two whites closer than this in x and in y count as the same and need no
// adaptation.
inline constexpr float kWhiteTolerance = 1e-4f;

// RGB with primaries (x, y of red, green, blue, white) to XYZ, scaled so that
// RGB (1, 1, 1) has Y = 1. No adaptation: white goes to the primaries' white.
// False when the primaries are degenerate (a y of 0, or collinear).
bool rgbToXyzMatrix(const float primaries[8], ColourMatrix& result);
bool xyzToRgbMatrix(const float primaries[8], ColourMatrix& result);

// von Kries adaptation in XYZ from white `from` to white `to` (x, y each):
// scales the Hunt-Pointer-Estevez cone responses by the ratio of the two
// whites' responses. Identity when the whites agree within kWhiteTolerance.
// Luminance Y of the white is kept.
bool whiteAdaptationMatrix(const float from[2], const float to[2], ColourMatrix& result);

// RGB to XYZ followed by adaptation from the primaries' white to the
// equal-energy white, so RGB white is stored with chromaticity (1/3, 1/3).
bool rgbToXyzAdaptedMatrix(const float primaries[8], ColourMatrix& result);
// The inverse: XYZ relative to the equal-energy white to RGB, adapting to the
// primaries' white first.
bool xyzAdaptedToRgbMatrix(const float primaries[8], ColourMatrix& result);
// RGB with primaries `from` to RGB with primaries `to`, adapting between
// their whites.
bool rgbToRgbAdaptedMatrix(const float from[8], const float to[8], ColourMatrix& result);

} // namespace lumenforge
