#pragma once
// Median-threshold-bitmap alignment of two exposures of one scene: finds the
// integer shift between them from bitmaps thresholded at the green median,
// with an exclusion band around it, on an image pyramid.

#include "ImageRecord.h"

namespace lumenforge {

// Green-channel limits of one exposure, as the builder's usability pass
// computed them.
struct AlignLimits {
    int minUsable;
    int lowSixth;
    int median;
    int highSixth;
    int maxUsable;
};

enum class AlignStatus {
    Ok,          // dx, dy hold the shift
    TooExtreme,  // reported as a warning; dx, dy are 0
    SizeMismatch,
    NoOffset,
};

// Finds (dx, dy) such that pixel (x, y) of `reference` shows what pixel
// (x + dx, y + dy) of `image` shows. Both are 8-bit RGB. Reports
// "Exposure resolution mismatch" or "Cannot compute image offset" (data) and
// "Exposure too extreme for alignment" (warning) itself.
AlignStatus computeImageOffset(const Image& reference, const AlignLimits& referenceLimits,
                               const Image& image, const AlignLimits& imageLimits, int& dx,
                               int& dy);

}  // namespace lumenforge
