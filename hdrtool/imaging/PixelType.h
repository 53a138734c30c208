#pragma once
// Descriptors of the pixel layouts the tool reads and writes. They are shared,
// read-only and live for the whole run; records refer to them by pointer.

namespace lumenforge {

enum SampleFormat : int { kSample8 = 0, kSample16 = 1, kSampleFloat = 2 };
enum ColourSpace : int { kSpaceRGB = 0, kSpaceXYZ = 3, kSpaceGrey = 4 };

struct PixelType {
    int sampleFormat;
    int colourSpace;
    float gamma;         // 1.0 for linear data
    float primaries[8];  // chromaticity x, y of red, green, blue and white

    int channels() const { return colourSpace == kSpaceGrey ? 1 : 3; }
    int bytesPerSample() const {
        return sampleFormat == kSample8 ? 1 : sampleFormat == kSample16 ? 2 : 4;
    }
    int bytesPerPixel() const { return channels() * bytesPerSample(); }
};

// The standard primaries: ITU-R BT.709 with the D65 white.
inline constexpr float kStdPrimaries[8] = {0.64f, 0.33f, 0.30f, 0.60f,
                                           0.15f, 0.06f, 0.3127f, 0.3290f};

// The library's 8-bit RGB, as the readers deliver camera exposures.
extern const PixelType kPixelRGB24;
// 8-bit grey; the builder refuses it.
extern const PixelType kPixelGrey8;
// 16-bit RGB and grey as read from TIFF (gamma 2.2 like the 8-bit kinds).
extern const PixelType kPixelRGB48;
extern const PixelType kPixelGrey16;
// Linear float RGB: the kind of every merged result.
extern const PixelType kPixelRGBFloat;
// Linear float CIE XYZ.
extern const PixelType kPixelXYZFloat;
// Linear float grey.
extern const PixelType kPixelGreyFloat;

bool samePrimaries(const PixelType& a, const PixelType& b);

}  // namespace lumenforge
