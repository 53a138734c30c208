#pragma once
// Resamplers of one-byte-per-pixel images (rows without padding), as used for
// the ratio image of JPEG-HDR files. Reductions filter with a Gaussian;
// enlargements interpolate with Catmull-Rom weights in fixed point.

#include <cstdint>

namespace lumenforge {

// Gaussian reduction. Leaves the destination untouched when a size is not
// positive or a work buffer cannot be had.
void resampleGaussian(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                      int dstHeight);

// resampleGaussian when the destination is smaller in either direction;
// otherwise a Catmull-Rom enlargement with pixel centres aligned, dithered
// with rand(). Every enlargement starts with srand(1), so a reader that
// enlarges with this function obtains the encoder's bytes exactly.
void resampleDithered(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                      int dstHeight);

// resampleGaussian for reductions; otherwise a Catmull-Rom enlargement with
// corners aligned and no dithering (the enlargement of older ratio images).
void resampleCubic(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                   int dstHeight);

} // namespace lumenforge
