#pragma once
// Matrices that bring float XYZ, or RGB with other primaries, into the
// standard RGB primaries that the JPEG-HDR encoder works in. White points are
// matched with a von Kries adaptation; XYZ's own white is the equal-energy one.

namespace lumenforge {

// XYZ (equal-energy white) to the standard RGB, adapted to its white.
void xyzToStandardRGB(float matrix[3][3]);

// RGB with the given eight primaries to the standard RGB, adapting whites
// that differ by more than 1e-4 in x or y.
void rgbToStandardRGB(const float primaries[8], float matrix[3][3]);

} // namespace lumenforge
