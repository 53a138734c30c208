// The JPEG-HDR stream: ratio image quantisation, its optional reduction with
// the matching correction of the base image, the ratio JPEG in an anonymous
// temporary file, and the base JPEG carrying it in APP11 segments.

#include "RatioImageEncoder.h"
#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lumenforge {

namespace {

// Narrowest ratio range written. A uniform ratio (every pixel of one
// luminance) would otherwise give a zero range and no step.
constexpr float kMinRatioSpan = 0.01f;

// Running scan for the smallest and largest ratio of pixels whose luminance
// lies in [yLo, yHi]; only pixels whose code falls outside the code range
// seen so far, narrowed by 20 at each end, are looked at.
void scanRatios(const RatioImageEncoder& enc, const float gammaTable[256], float yLo, float yHi,
                float& smallest, float& largest) {
    const int width = static_cast<int>(enc.cinfo.image_width);
    const int height = static_cast<int>(enc.cinfo.image_height);
    int tmin = 255;
    int tmax = 0;
    // Starting with smallest above largest lets the caller tell that no pixel qualified.
    smallest = 1e10f;
    largest = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* codes = enc.toneMapped + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int code = codes[x];
            // Until the codes seen span more than 40 values, nothing is skipped. After codes 40
            // and 200 have been seen, only codes up to 60 or from 180 up are examined.
            if (code >= tmin + 20 && code <= tmax - 20)
                continue;
            float rgb[3];
            enc.getPixel(enc, x, y, rgb);
            const float lum = luminanceOf(rgb);
            // The negated test also rejects a NaN luminance.
            if (!(lum >= yLo && lum <= yHi))
                continue;
            // The pixel's luminance over the linear value of its base code.
            const float ratio = lum / gammaTable[code];
            smallest = std::min(smallest, ratio);
            largest = std::max(largest, ratio);
            tmin = std::min(tmin, code);
            tmax = std::max(tmax, code);
        }
    }
}

void ratioLimits(RatioImageEncoder& enc, const float gammaTable[256], float& ln0, float& ln1) {
    const int width = static_cast<int>(enc.cinfo.image_width);
    const int height = static_cast<int>(enc.cinfo.image_height);
    // One pixel in 5000, at least 1: a 1000 x 1000 image passes 200 to the quantile lookups.
    long long n = static_cast<long long>(width) * height / 5000;
    if (n < 1)
        n = 1;
    const int lowBin = lowQuantileBin(enc, n);
    const int highBin = highQuantileBin(enc, n);
    // Without a luminance window (no pixel in the histogram's range) no
    // ratio can be measured.
    if (lowBin < 0 || highBin < 0)
        ERREXIT(&enc.cinfo, JERR_CONVERSION_NOTIMPL);
    float smallest = 0;
    float largest = 0;
    // Bin centres are log luminances, hence exp.
    scanRatios(enc, gammaTable, std::exp(binCentre(enc, lowBin)), std::exp(binCentre(enc, highBin)),
               smallest, largest);
    if (!(largest >= smallest)) {
        // The window between two bin centres can miss every pixel when the
        // quantiles share a bin (an image of one luminance); the bins' outer
        // edges then bound it.
        const float halfBin = 0.5f * (enc.lnUpper - enc.lnLower) / enc.bins;
        scanRatios(enc, gammaTable, std::exp(binCentre(enc, lowBin) - halfBin),
                   std::exp(binCentre(enc, highBin) + halfBin), smallest, largest);
    }
    // largest must be positive for the log below.
    if (!(largest >= smallest) || !(largest > 0))
        ERREXIT(&enc.cinfo, JERR_CONVERSION_NOTIMPL);
    ln0 = std::log(smallest);
    ln1 = std::log(largest);
    // The range is capped at 16 natural-log units by raising the low end, so ratios below exp(ln1
    // - 16) get code 0.
    if (ln1 - ln0 > 16)
        ln0 = ln1 - 16;
    // A span that is too narrow is widened about its middle: ln0 = ln1 = 0.3 becomes 0.295 to
    // 0.305.
    if (ln1 - ln0 < kMinRatioSpan) {
        const float mid = 0.5f * (ln0 + ln1);
        ln0 = mid - 0.5f * kMinRatioSpan;
        ln1 = mid + 0.5f * kMinRatioSpan;
    }
}

// Code v = (log ratio - ln0) * step, dithered: ln0 = -2, step 32 and a ratio of 1 give v = 64.
void quantiseRatios(RatioImageEncoder& enc, const float gammaTable[256], float ln0, float step) {
    const int width = static_cast<int>(enc.cinfo.image_width);
    const int height = static_cast<int>(enc.cinfo.image_height);
    enc.ratio = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * height));
    if (!enc.ratio)
        ERREXIT1(&enc.cinfo, JERR_OUT_OF_MEMORY, 202);
    for (int y = 0; y < height; ++y) {
        uint8_t* codes = enc.toneMapped + static_cast<size_t>(y) * width;
        uint8_t* out = enc.ratio + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            float rgb[3];
            enc.getPixel(enc, x, y, rgb);
            const float lum = luminanceOf(rgb);
            // A pixel with no measurable luminance gets ratio 0 and base code 0. Since every other
            // code is at least 20, that 0 marks it for reduceRatios to skip and writeBasePixels to
            // write as black.
            if (!(lum > 1e-10f)) {
                out[x] = 0;
                codes[x] = 0;
                continue;
            }
            const float v = (std::log(lum / gammaTable[codes[x]]) - ln0) * step;
            if (v < 0.5f)
                out[x] = 0;
            else if (v >= 255.5f)
                out[x] = 255;
            else
                out[x] = static_cast<uint8_t>(v + 0.5f - rand() / 2147483648.0f);
        }
    }
}

// Reduces the ratio image and corrects the base codes so that base times the
// enlarged reduced ratio gives back each pixel's luminance.
void reduceRatios(RatioImageEncoder& enc, int rw, int rh, float ln0, float step) {
    const int width = static_cast<int>(enc.cinfo.image_width);
    const int height = static_cast<int>(enc.cinfo.image_height);
    enc.reducedRatio = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rw) * rh));
    if (!enc.reducedRatio)
        ERREXIT1(&enc.cinfo, JERR_OUT_OF_MEMORY, 203);
    // The second pass overwrites enc.ratio with the reduced ratios enlarged back to full size, and
    // the base codes below are corrected against those values.
    resampleDithered(enc.ratio, width, height, enc.reducedRatio, rw, rh);
    resampleDithered(enc.reducedRatio, rw, rh, enc.ratio, width, height);

    float inverse[256];
    // Undoes code b's quantisation at its centre b + 0.5, negated, so that multiplying by
    // inverse[b] divides by the ratio.
    for (int b = 0; b < 256; ++b)
        inverse[b] = std::exp(-((b + 0.5f) / step + ln0));
    for (int y = 0; y < height; ++y) {
        uint8_t* codes = enc.toneMapped + static_cast<size_t>(y) * width;
        const uint8_t* enlarged = enc.ratio + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            if (codes[x] == 0)
                continue;
            float rgb[3];
            enc.getPixel(enc, x, y, rgb);
            // Inverts gammaTable: the corrected linear base value L gives v = 256 * L^(1/gamma),
            // which truncates to the code whose gammaTable entry is closest below it.
            const float v = 256 * std::pow(luminanceOf(rgb) * inverse[enlarged[x]], 1 / enc.gamma);
            // 20 is the floor compressJPEGHDR gives every code; the negated test also sends NaN
            // there.
            if (!(v > 20))
                codes[x] = 20;
            else if (v >= 255)
                codes[x] = 255;
            else
                codes[x] = static_cast<uint8_t>(v);
        }
    }
}

void writeRatioJPEG(RatioImageEncoder& enc, const uint8_t* image, int rw, int rh, int quality) {
    enc.ratioFile = std::tmpfile();
    if (!enc.ratioFile)
        ERREXIT(&enc.cinfo, JERR_FILE_WRITE);
    jpeg_compress_struct& rc = enc.ratioCinfo;
    jpeg_stdio_dest(&rc, enc.ratioFile);
    rc.image_width = static_cast<JDIMENSION>(rw);
    rc.image_height = static_cast<JDIMENSION>(rh);
    rc.input_components = 1;
    rc.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&rc);
    jpeg_set_quality(&rc, quality, TRUE);
    jpeg_start_compress(&rc, TRUE);
    while (rc.next_scanline < rc.image_height) {
        // libjpeg takes rows as non-const pointers.
        JSAMPROW row = const_cast<JSAMPROW>(image + static_cast<size_t>(rc.next_scanline) * rw);
        jpeg_write_scanlines(&rc, &row, 1);
    }
    jpeg_finish_compress(&rc);
}

void writeSegments(RatioImageEncoder& enc, float ln0, float ln1, long length) {
    if (length > 0) {
        enc.segment = static_cast<uint8_t*>(std::malloc(kRatioSegmentSize));
        if (!enc.segment)
            ERREXIT1(&enc.cinfo, JERR_OUT_OF_MEMORY, 201);
    }
    long remaining = length;
    for (int ext = 0; remaining > 0; ++ext) {
        char* text = reinterpret_cast<char*>(enc.segment);
        const int textLength =
            ext == 0 ? std::snprintf(text, kRatioSegmentSize, kRatioHeaderFormat, kRatioVersion,
                                     ln0, ln1, enc.s2n, enc.alp, enc.bet, enc.cor)
                     : std::snprintf(text, kRatioSegmentSize, kRatioExtFormat, ext);
        // Room left after the text and its NUL for the next piece of the ratio JPEG.
        const long room = kRatioSegmentSize - 1 - textLength;
        const size_t wanted = static_cast<size_t>(std::min(room, remaining));
        const size_t got = std::fread(enc.segment + textLength + 1, 1, wanted, enc.ratioFile);
        // Nothing read means the file ended before the length measured with ftell.
        if (got == 0)
            ERREXIT(&enc.cinfo, JERR_FILE_READ);
        // APP11 marker. libjpeg accepts markers only between jpeg_start_compress and the first
        // scanline, which is why compressJPEGHDR calls this before writeBasePixels.
        jpeg_write_marker(&enc.cinfo, JPEG_APP0 + 11, enc.segment,
                          static_cast<unsigned>(textLength + 1 + got));
        remaining -= static_cast<long>(got);
    }
    std::fclose(enc.ratioFile);
    enc.ratioFile = nullptr;
}

void writeBasePixels(RatioImageEncoder& enc, const float gammaTable[256]) {
    jpeg_compress_struct& c = enc.cinfo;
    const int width = static_cast<int>(c.image_width);
    enc.rowBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * 3));
    if (!enc.rowBuffer)
        ERREXIT1(&c, JERR_OUT_OF_MEMORY, 204);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        const uint8_t* codes = enc.toneMapped + static_cast<size_t>(y) * width;
        uint8_t* out = enc.rowBuffer;
        for (int x = 0; x < width; ++x, out += 3) {
            // Pixels with no luminance are black with neutral chroma.
            if (codes[x] == 0) {
                out[0] = 0;
                out[1] = 128;
                out[2] = 128;
                continue;
            }
            float rgb[3];
            enc.getPixel(enc, x, y, rgb);
            // Scales the pixel so that its luminance equals its base code's linear value:
            // luminance 4 with a code value of 0.5 gives f = 0.125.
            const float f = gammaTable[codes[x]] / luminanceOf(rgb);
            for (float& v : rgb)
                v *= f;
            desaturate(enc, rgb);
            linearRGBToYCbCr(rgb, out);
        }
        JSAMPROW row = enc.rowBuffer;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
}

} // namespace

void compressJPEGHDR(RatioImageEncoder& enc) {
    const int width = static_cast<int>(enc.cinfo.image_width);
    const int height = static_cast<int>(enc.cinfo.image_height);
    if (!enc.toneMapped || width <= 0 || height <= 0)
        ERREXIT(&enc.cinfo, JERR_CONVERSION_NOTIMPL);
    const size_t pixelCount = static_cast<size_t>(width) * height;
    bool anyAbove = false;
    // Codes below 20 are raised to 20. The run fails when nothing lies above 20, that is, when
    // every code ends at 20.
    for (size_t i = 0; i < pixelCount; ++i) {
        if (enc.toneMapped[i] < 20)
            enc.toneMapped[i] = 20;
        else if (enc.toneMapped[i] > 20)
            anyAbove = true;
    }
    if (!anyAbove)
        ERREXIT(&enc.cinfo, JERR_CONVERSION_NOTIMPL);

    float gammaTable[256];
    for (int v = 0; v < 256; ++v)
        gammaTable[v] = std::pow((v + 0.5f) / 256, enc.gamma);
    if (!enc.histogram)
        computeLogHistogram(enc, 2048, 1e-10f, 1e10f);

    float ln0 = 0;
    float ln1 = 0;
    ratioLimits(enc, gammaTable, ln0, ln1);
    // Codes per log unit: a span of 8 gives 32.
    const float step = 256 / (ln1 - ln0);
    quantiseRatios(enc, gammaTable, ln0, step);

    const int q = enc.quality;
    int rw = width;
    int rh = height;
    const uint8_t* stored = enc.ratio;
    // At quality 95 or above the ratio image keeps full size, and cor is set to 0 for the header.
    if (q >= 95) {
        enc.cor = 0;
    } else if (enc.cor) {
        // For 1024 x 1024 at quality 90: (262144 / 1048576)^0.25 = 0.707, times 65 / 70 gives
        // 0.657, so rw = 672.
        float u = std::pow(262144.0f / static_cast<float>(pixelCount), 0.25f) * (q - 25) / 70;
        u = std::clamp(u, 0.25f, 0.8f);
        rw = std::max(1, static_cast<int>(width * u + 0.5f));
        rh = std::max(1, static_cast<int>(height * u + 0.5f));
        reduceRatios(enc, rw, rh, ln0, step);
        stored = enc.reducedRatio;
    }

    const int span = static_cast<int>(ln1 - ln0 + 0.5f);
    // Integer arithmetic, capped at 100. With q 90, width 1024, rw 672 and span 2: (270 + 137 +
    // 36) / 5 = 88.
    const int ratioQuality = std::min(100, (3 * q + q * width / rw + q * span / 5) / 5);
    writeRatioJPEG(enc, stored, rw, rh, ratioQuality);
    // After jpeg_finish_compress the file position is the ratio JPEG's size. The rewind lets
    // writeSegments read it from the start.
    const long length = std::ftell(enc.ratioFile);
    if (length < 0)
        ERREXIT(&enc.cinfo, JERR_FILE_READ);
    std::rewind(enc.ratioFile);

    jpeg_compress_struct& c = enc.cinfo;
    // The base JPEG is fed YCbCr directly, because writeBasePixels converts each pixel itself.
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, q, TRUE);
    jpeg_start_compress(&c, TRUE);
    writeSegments(enc, ln0, ln1, length);
    writeBasePixels(enc, gammaTable);
}

} // namespace lumenforge
