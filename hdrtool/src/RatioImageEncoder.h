#pragma once
// The JPEG-HDR encoder: a tone-mapped base JPEG that any reader shows, carrying
// in APP11 segments a greyscale JPEG of log-encoded ratios between the HDR
// luminance and the base image's linear luminance.
//
// All functions that take an encoder raise libjpeg errors through the
// compressor's error manager, which must jump back to the caller's setjmp.
// Everything they allocate is held by the encoder (no object with a
// destructor lives in their frames), so such a jump leaks nothing once
// destroyRatioEncoder has run.

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// After jpeglib.h, which it needs.
#include <jerror.h>

namespace lumenforge {

struct RatioImageEncoder;

// Reads the pixel at (x, y) as linear RGB in the standard primaries.
using PixelGetter = void (*)(const RatioImageEncoder& enc, int x, int y, float rgb[3]);

struct RatioImageEncoder {
    jpeg_compress_struct cinfo;      // the base image's compressor
    jpeg_compress_struct ratioCinfo; // the ratio image's compressor
    const uint8_t* pixels;
    int pixelSize; // bytes from one pixel to the next
    int rowStride; // bytes from one row to the next
    PixelGetter getPixel;
    bool hasMatrix;
    float matrix[3][3]; // applied by the matrix getter
    int* histogram;     // counts of ln Y per bin
    int bins;
    float lnLower;
    float lnUpper;
    uint8_t* toneMapped; // base-image luminance code per pixel, 0 = black
    float gamma;         // exponent between codes and linear luminance
    int16_t quality;     // base-image JPEG quality
    int cor;             // 1: ratio image reduced and base corrected for its enlargement
    float alp;           // desaturation factor of the base image
    float bet;           // desaturation exponent of the base image
    float s2n;           // sample-to-nits factor stored in the file
    // Working storage of the compression, freed by destroyRatioEncoder.
    uint8_t* ratio;
    uint8_t* reducedRatio;
    uint8_t* rowBuffer;
    uint8_t* segment;
    FILE* ratioFile; // the anonymous temporary file of the ratio JPEG
};

// Text of the first APP11 segment and of its continuations.
inline constexpr const char* kRatioHeaderFormat =
    "HDR_RI ver=%d\n ln0=%f, ln1=%f, s2n=%e alp=%f bet=%f cor=%d\n~";
inline constexpr const char* kRatioExtFormat = "HDR_RI ext=%d\n~";
inline constexpr int kRatioVersion = 11;
// Largest APP11 payload: header text, NUL and ratio JPEG bytes.
inline constexpr int kRatioSegmentSize = 65280;

// Clears the encoder's fields, sets the defaults (pixel size 12, gamma 2.2,
// quality 90, cor 1, alp and bet 1.0, s2n 0), creates both compressors with
// the given error manager and puts the base compressor's output on `out`.
void createRatioEncoder(RatioImageEncoder& enc, jpeg_error_mgr* errors, FILE* out);

// Pixel sources. Missing pixels or a size not above 0 raise JERR_EMPTY_IMAGE.
void setFloatRGBSource(RatioImageEncoder& enc, const float* pixels, int width, int height,
                       int rowStride);
// Three floats per pixel multiplied by a matrix into the standard RGB.
void setFloatMatrixSource(RatioImageEncoder& enc, const float* pixels, int width, int height,
                          int rowStride, const float matrix[3][3]);

// Counts ln Y of every pixel with lower <= Y < upper into `bins` bins.
void computeLogHistogram(RatioImageEncoder& enc, int bins, float lower, float upper);

// Tone-maps the image into the base-image codes.
void toneMapBaseImage(RatioImageEncoder& enc);

// Writes the whole JPEG-HDR stream: ratio JPEG into a temporary file, base
// JPEG with the APP11 segments right after its JFIF header.
void compressJPEGHDR(RatioImageEncoder& enc);

// Frees everything the encoder holds and destroys its compressors.
void destroyRatioEncoder(RatioImageEncoder& enc);

// Desaturates a linear colour in place with the encoder's alp and bet.
void desaturate(const RatioImageEncoder& enc, float rgb[3]);

// True when the base pixel of that linear colour has Y, Cb and Cr all in 1..254.
bool baseInGamut(const RatioImageEncoder& enc, const float rgb[3]);

// Linear RGB through the sRGB curve to 8-bit Y, Cb, Cr.
void linearRGBToYCbCr(const float rgb[3], uint8_t ycc[3]);

// Luminance of linear RGB in the standard primaries.
inline float luminanceOf(const float rgb[3]) {
    return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
}

// Centre of histogram bin b in ln Y.
float binCentre(const RatioImageEncoder& enc, int bin);

// The lowest bin at which the count from the bottom reaches n, and the
// highest at which the count from the top does; -1 when none does.
int lowQuantileBin(const RatioImageEncoder& enc, long long n);
int highQuantileBin(const RatioImageEncoder& enc, long long n);

} // namespace lumenforge
