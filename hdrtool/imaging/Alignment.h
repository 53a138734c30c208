#pragma once
// Median-threshold-bitmap alignment of two exposures of one scene: finds the
// integer shift between them from bitmaps thresholded at the green median,
// with an exclusion band around it, on an image pyramid.

#include "ImageRecord.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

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
    Ok,         // the shift is found (it may be the baseline or a relative 0)
    TooExtreme, // reported as a warning; the shift is the baseline or 0
    SizeMismatch,
    NoOffset,
};

// Pixel (x, y) of a reference shows what pixel (x + dx, y + dy) of an image
// shows.
struct AlignShift {
    int dx = 0;
    int dy = 0;
};

// The green channel of one 8-bit RGB exposure at full size and halved again
// and again, as the alignment compares it. Built once per exposure, so that
// an exposure serves as the image of one pair and the reference of the next.
// Holds the exposure's pixels (full size is read in place) until destroyed.
class AlignPyramid {
public:
    AlignPyramid() = default;
    // Empty (and refused by computeImageOffset) when exposure is not 8-bit
    // RGB with rows inside its buffer.
    explicit AlignPyramid(std::shared_ptr<const Image> exposure);
    // The memory of the halved levels goes to the next pyramid made.
    ~AlignPyramid();
    AlignPyramid(AlignPyramid&& other) noexcept = default;
    AlignPyramid& operator=(AlignPyramid&& other) noexcept;
    AlignPyramid(const AlignPyramid&) = delete;
    AlignPyramid& operator=(const AlignPyramid&) = delete;

    bool empty() const { return !m_exposure; }
    // True when this is the pyramid of exactly that image object.
    bool isOf(const Image* exposure) const { return m_exposure && m_exposure.get() == exposure; }
    const Image& exposure() const { return *m_exposure; }
    // Level 0 is full size; each further level halves both sides.
    int levels() const { return static_cast<int>(m_halved.size()) + 1; }

    struct Plane {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> values; // tightly packed
    };
    // Level i >= 1.
    const Plane& halved(int level) const { return m_halved[static_cast<size_t>(level - 1)]; }
    // Pixels of each green value at full size.
    using Histogram = std::array<uint64_t, 256>;
    const Histogram& histogram() const { return m_histogram; }

private:
    std::shared_ptr<const Image> m_exposure;
    Histogram m_histogram{};
    std::vector<Plane> m_halved;
};

// Finds the shift from reference to image. Only pixels inside each
// exposure's usable range count: clipped and black ones are left out, as are
// those near the threshold. The search runs coarse to fine; the shift it finds
// is kept only when, at full size, it leaves a smaller share of the compared
// pixels in disagreement than `baseline` (the shift at which the image keeps
// its place) and than a relative shift of 0 (the reference's place), so that
// alignment never makes a pair worse than either. When too few pixels that
// both exposures record lie on a side of every usable threshold, no search
// is made: the warning "Exposure too extreme for alignment" is reported and
// the shift is the baseline or 0, whichever matches better (the baseline
// when nothing can be compared). Reports "Exposure resolution mismatch" or
// "Cannot compute image offset" (data) itself.
AlignStatus computeImageOffset(const AlignPyramid& reference, const AlignLimits& referenceLimits,
                               const AlignPyramid& image, const AlignLimits& imageLimits,
                               AlignShift baseline, AlignShift& shift);

// The same for two images whose pyramids are used once, with a zero
// baseline: (dx, dy) such that pixel (x, y) of reference shows what pixel
// (x + dx, y + dy) of image shows.
AlignStatus computeImageOffset(const Image& reference, const AlignLimits& referenceLimits,
                               const Image& image, const AlignLimits& imageLimits, int& dx,
                               int& dy);

} // namespace lumenforge
