/*
 * Defines the shared pixel kinds: the 8- and 16-bit ones with gamma 2.2 and the float ones linear
 * at 1.0, all with the same eight values as kStdPrimaries.
 */
#include "PixelType.h"

namespace lumenforge {

#define LF_STD_PRIMARIES {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f}

const PixelType kPixelRGB24 = {kSample8, kSpaceRGB, 2.2f, LF_STD_PRIMARIES};
const PixelType kPixelGrey8 = {kSample8, kSpaceGrey, 2.2f, LF_STD_PRIMARIES};
const PixelType kPixelRGB48 = {kSample16, kSpaceRGB, 2.2f, LF_STD_PRIMARIES};
const PixelType kPixelGrey16 = {kSample16, kSpaceGrey, 2.2f, LF_STD_PRIMARIES};
const PixelType kPixelRGBFloat = {kSampleFloat, kSpaceRGB, 1.0f, LF_STD_PRIMARIES};
const PixelType kPixelXYZFloat = {kSampleFloat, kSpaceXYZ, 1.0f, LF_STD_PRIMARIES};
const PixelType kPixelGreyFloat = {kSampleFloat, kSpaceGrey, 1.0f, LF_STD_PRIMARIES};

#undef LF_STD_PRIMARIES

// Compares the eight values exactly, with no tolerance, so primaries read from a file equal these
// only when every value matches.
bool samePrimaries(const PixelType& a, const PixelType& b) {
    for (int i = 0; i < 8; ++i) {
        if (a.primaries[i] != b.primaries[i])
            return false;
    }
    return true;
}

}  // namespace lumenforge
