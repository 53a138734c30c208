/*
 * Sets up the JPEG-HDR encoder's shared state: createRatioEncoder zeroes it and creates both
 * compressors, a source setter fixes pixels, size and getPixel, and computeLogHistogram reads
 * every pixel through getPixel into ln-luminance bins that binCentre and the quantile helpers read
 * back. desaturate, baseInGamut and linearRGBToYCbCr test how a linear colour lands in the 8-bit
 * base image, and destroyRatioEncoder frees what the encoder holds.
 */
#include "RatioImageEncoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lumenforge {

namespace {

void getFloatRGB(const RatioImageEncoder& enc, int x, int y, float rgb[3]) {
    // Offsets are computed in size_t, so y times rowStride does not overflow int on large images.
    const float* p =
        reinterpret_cast<const float*>(enc.pixels + static_cast<size_t>(y) * enc.rowStride +
                                       static_cast<size_t>(x) * enc.pixelSize);
    rgb[0] = p[0];
    rgb[1] = p[1];
    rgb[2] = p[2];
}

void getFloatMatrix(const RatioImageEncoder& enc, int x, int y, float rgb[3]) {
    float in[3];
    getFloatRGB(enc, x, y, in);
    for (int i = 0; i < 3; ++i)
        rgb[i] = enc.matrix[i][0] * in[0] + enc.matrix[i][1] * in[1] + enc.matrix[i][2] * in[2];
}

void setSource(RatioImageEncoder& enc, const float* pixels, int width, int height, int rowStride) {
    // ERREXIT hands control to the error manager, which jumps back to the caller, so an empty
    // source leaves the encoder's fields unchanged.
    if (!pixels || width <= 0 || height <= 0)
        ERREXIT(&enc.cinfo, JERR_EMPTY_IMAGE);
    enc.pixels = reinterpret_cast<const uint8_t*>(pixels);
    // Three 4-byte floats per pixel.
    enc.pixelSize = 12;
    enc.rowStride = rowStride;
    enc.cinfo.image_width = static_cast<JDIMENSION>(width);
    enc.cinfo.image_height = static_cast<JDIMENSION>(height);
}

uint8_t unitToByte(float v) {
    // NaN and values at or below 0 both give 0.
    if (!(v > 0))
        return 0;
    if (v >= 1)
        return 255;
    // 256·v truncated keeps the steps even: 0.5 gives 128, and anything from 255/256 up gives 255.
    return static_cast<uint8_t>(256 * v);
}

float srgbCurve(float c) {
    if (c > 0.0031308f)
        return 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
    if (c >= -0.0031308f)
        return 12.92f * c;
    // Negative values mirror the curve through zero, so out-of-range components keep their sign.
    return -(1.055f * std::pow(-c, 1 / 2.4f) - 0.055f);
}

} // namespace

void createRatioEncoder(RatioImageEncoder& enc, jpeg_error_mgr* errors, FILE* out) {
    // Zeroing first leaves every pointer null, so destroyRatioEncoder frees nothing wrongly if an
    // error jumps out before more is set.
    std::memset(&enc, 0, sizeof enc);
    enc.pixelSize = 12;
    enc.gamma = 2.2f;
    enc.quality = 90;
    enc.cor = 1;
    enc.alp = 1.0f;
    enc.bet = 1.0f;
    enc.s2n = 0;
    enc.cinfo.err = errors;
    jpeg_create_compress(&enc.cinfo);
    enc.ratioCinfo.err = errors;
    jpeg_create_compress(&enc.ratioCinfo);
    jpeg_stdio_dest(&enc.cinfo, out);
}

void setFloatRGBSource(RatioImageEncoder& enc, const float* pixels, int width, int height,
                       int rowStride) {
    setSource(enc, pixels, width, height, rowStride);
    enc.hasMatrix = false;
    enc.getPixel = getFloatRGB;
}

void setFloatMatrixSource(RatioImageEncoder& enc, const float* pixels, int width, int height,
                          int rowStride, const float matrix[3][3]) {
    setSource(enc, pixels, width, height, rowStride);
    std::memcpy(enc.matrix, matrix, sizeof enc.matrix);
    enc.hasMatrix = true;
    enc.getPixel = getFloatMatrix;
}

void computeLogHistogram(RatioImageEncoder& enc, int bins, float lower, float upper) {
    std::free(enc.histogram);
    enc.histogram = nullptr;
    enc.bins = 0;
    const int width = static_cast<int>(enc.cinfo.image_width);
    const int height = static_cast<int>(enc.cinfo.image_height);
    if (!enc.getPixel || width <= 0 || height <= 0 || bins <= 0)
        return;
    // A floor on lower keeps its logarithm finite.
    if (lower < 1e-10f)
        lower = 1e-10f;
    if (!(upper > lower))
        return;
    enc.histogram = static_cast<int*>(std::calloc(static_cast<size_t>(bins), sizeof(int)));
    if (!enc.histogram)
        ERREXIT1(&enc.cinfo, JERR_OUT_OF_MEMORY, 199);
    enc.bins = bins;
    enc.lnLower = std::log(lower);
    enc.lnUpper = std::log(upper);
    // Bins per unit of ln Y: 100 bins over 1e-3..1e3 give k ≈ 7.238, so Y = 10 lands in bin (2.303
    // + 6.908)·7.238 ≈ 66.67, truncated to 66.
    const float k = bins / (enc.lnUpper - enc.lnLower);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float rgb[3];
            enc.getPixel(enc, x, y, rgb);
            const float lum = luminanceOf(rgb);
            // The negated test also drops a NaN luminance.
            if (!(lum >= lower && lum < upper))
                continue;
            int bin = static_cast<int>((std::log(lum) - enc.lnLower) * k);
            // Clamping covers float rounding at the ends of the range.
            if (bin > bins - 1)
                bin = bins - 1;
            if (bin < 0)
                bin = 0;
            ++enc.histogram[bin];
        }
    }
}

float binCentre(const RatioImageEncoder& enc, int bin) {
    // With 100 bins over ln Y -6.908..6.908, bin 50 is centred at -6.908 + 50.5/100·13.816 ≈
    // 0.069.
    return enc.lnLower + (bin + 0.5f) / enc.bins * (enc.lnUpper - enc.lnLower);
}

int lowQuantileBin(const RatioImageEncoder& enc, long long n) {
    long long count = 0;
    for (int b = 0; enc.histogram && b < enc.bins; ++b) {
        count += enc.histogram[b];
        // An n of 0 or below returns the first bin; -1 comes back when there is no histogram or
        // fewer than n pixels were counted.
        if (count >= n)
            return b;
    }
    return -1;
}

int highQuantileBin(const RatioImageEncoder& enc, long long n) {
    long long count = 0;
    for (int b = enc.bins - 1; enc.histogram && b >= 0; --b) {
        count += enc.histogram[b];
        if (count >= n)
            return b;
    }
    return -1;
}

void desaturate(const RatioImageEncoder& enc, float rgb[3]) {
    // alp and bet within 1e-4 of 1 leave the colour as it is.
    const bool plainAlp = std::fabs(enc.alp - 1.0f) <= 1e-4f;
    const bool plainBet = std::fabs(enc.bet - 1.0f) <= 1e-4f;
    if (plainAlp && plainBet)
        return;
    const float lum = luminanceOf(rgb);
    if (!(lum > 1e-10f))
        return;
    float a = enc.alp;
    if (!plainBet) {
        const float m = std::fmin(rgb[0], std::fmin(rgb[1], rgb[2]));
        if (!(lum - m > 1e-4f))
            return;
        // The mix factor shrinks with saturation when bet differs from 1: alp 0.8, bet 2, Y 0.5
        // and smallest channel 0.25 give a = 0.8·0.5 = 0.4, so each channel becomes 0.4·c + 0.6·Y.
        a = enc.alp * std::pow(1 - m / lum, enc.bet - 1);
    }
    for (int i = 0; i < 3; ++i)
        rgb[i] = a * rgb[i] + (1 - a) * lum;
}

bool baseInGamut(const RatioImageEncoder& enc, const float rgb[3]) {
    float c[3] = {rgb[0], rgb[1], rgb[2]};
    desaturate(enc, c);
    uint8_t ycc[3];
    linearRGBToYCbCr(c, ycc);
    for (uint8_t v : ycc) {
        // Codes 0 and 255 count as out of gamut: linear white 1.0 maps to Y = 255 and fails.
        if (v < 1 || v > 254)
            return false;
    }
    return true;
}

void linearRGBToYCbCr(const float rgb[3], uint8_t ycc[3]) {
    const float r = srgbCurve(rgb[0]);
    const float g = srgbCurve(rgb[1]);
    const float b = srgbCurve(rgb[2]);
    ycc[0] = unitToByte(0.299f * r + 0.587f * g + 0.114f * b);
    // The 0.5 offset centres Cb and Cr, so any grey gives 128 for both.
    ycc[1] = unitToByte(-0.16874f * r - 0.33126f * g + 0.5f * b + 0.5f);
    ycc[2] = unitToByte(0.5f * r - 0.41869f * g - 0.08131f * b + 0.5f);
}

void destroyRatioEncoder(RatioImageEncoder& enc) {
    // Pointers are nulled after freeing, so a second call frees none of them twice.
    std::free(enc.histogram);
    std::free(enc.toneMapped);
    std::free(enc.ratio);
    std::free(enc.reducedRatio);
    std::free(enc.rowBuffer);
    std::free(enc.segment);
    enc.histogram = nullptr;
    enc.toneMapped = nullptr;
    enc.ratio = nullptr;
    enc.reducedRatio = nullptr;
    enc.rowBuffer = nullptr;
    enc.segment = nullptr;
    enc.bins = 0;
    if (enc.ratioFile) {
        std::fclose(enc.ratioFile);
        enc.ratioFile = nullptr;
    }
    jpeg_destroy_compress(&enc.ratioCinfo);
    jpeg_destroy_compress(&enc.cinfo);
}

} // namespace lumenforge
