// Tone mapping of the JPEG-HDR base image: a global photographic operator
// whose key follows the image's log-luminance spread and whose white level is
// lowered until the brightest colours fit the JPEG's YCbCr range.

#include "RatioImageEncoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lumenforge {

namespace {

// Code of a display luminance L (0..1); anything not above 0 is black.
uint8_t codeOf(float level, float gamma) {
    if (!(level > 0))
        return 0;
    const float v = 256 * std::pow(level, 1 / gamma);
    return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

} // namespace

void toneMapBaseImage(RatioImageEncoder& enc) {
    const int width = static_cast<int>(enc.cinfo.image_width);
    const int height = static_cast<int>(enc.cinfo.image_height);
    if (width <= 0 || height <= 0)
        return;
    computeLogHistogram(enc, 2048, 1e-10f, 1e10f);

    long long counted = 0;
    double weighted = 0;
    for (int b = 0; enc.histogram && b < enc.bins; ++b) {
        counted += enc.histogram[b];
        weighted += static_cast<double>(enc.histogram[b]) * binCentre(enc, b);
    }

    const size_t pixelCount = static_cast<size_t>(width) * height;
    if (!enc.toneMapped) {
        enc.toneMapped = static_cast<uint8_t*>(std::malloc(pixelCount));
        if (!enc.toneMapped)
            ERREXIT1(&enc.cinfo, JERR_OUT_OF_MEMORY, 200);
    }
    if (counted == 0) {
        std::memset(enc.toneMapped, 0, pixelCount);
        return;
    }

    const double lavg = weighted / counted;
    const long long n = counted / 200;
    const float lo = binCentre(enc, lowQuantileBin(enc, n));
    const float hi = binCentre(enc, highQuantileBin(enc, n));
    const float yMax = std::exp(hi);
    // With both quantiles in one bin (a uniform image) the spread gives no
    // key; middle grey is what the formula tends to when the mean sits
    // halfway between the quantiles.
    const double key = hi > lo ? 0.18 * std::pow(4.0, (2 * lavg - lo - hi) / (hi - lo)) : 0.18;
    const float scale = static_cast<float>(key / std::exp(lavg));

    float white = 1.0f;
    bool reduced = false;
    for (int y = 0; y < height; ++y) {
        uint8_t* codes = enc.toneMapped + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            float rgb[3];
            enc.getPixel(enc, x, y, rgb);
            const float lum = luminanceOf(rgb);
            if (!(lum > 1e-10f)) {
                codes[x] = 0;
                continue;
            }
            const float r = scale * lum;
            float level = white * r / (r + 1);
            if (level > 0.5f && lum <= yMax) {
                for (;;) {
                    const float f = level / lum;
                    const float base[3] = {rgb[0] * f, rgb[1] * f, rgb[2] * f};
                    if (baseInGamut(enc, base))
                        break;
                    white *= 0.97f;
                    reduced = true;
                    level = white * r / (r + 1);
                    if (level <= 0.5f)
                        break;
                }
            }
            if (!reduced)
                codes[x] = codeOf(level, enc.gamma);
        }
    }
    if (!reduced)
        return;
    for (int y = 0; y < height; ++y) {
        uint8_t* codes = enc.toneMapped + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            float rgb[3];
            enc.getPixel(enc, x, y, rgb);
            const float lum = luminanceOf(rgb);
            if (!(lum > 1e-10f)) {
                codes[x] = 0;
                continue;
            }
            const float r = scale * lum;
            codes[x] = codeOf(white * r / (r + 1), enc.gamma);
        }
    }
}

} // namespace lumenforge
