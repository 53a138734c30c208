/*
 * Allocates an image's pixel buffer, possibly taking over a spare buffer, and builds writer
 * records over existing pixels without owning them.
 */
#include "ImageRecord.h"

#include "LargeMemory.h"

#include <limits>

namespace lumenforge {

bool Image::allocate(int w, int h, const PixelType& t) {
    if (w <= 0 || h <= 0)
        return false;
    // The stride is worked out in 64 bits and must fit rowStride's int.
    const int64_t stride = static_cast<int64_t>(w) * t.bytesPerPixel();
    if (stride > std::numeric_limits<int>::max())
        return false;
    const uint64_t total = static_cast<uint64_t>(stride) * static_cast<uint64_t>(h);
    // Images over 2^40 bytes are refused before any memory is reserved.
    if (total > (uint64_t{1} << 40))
        return false;
    width = w;
    height = h;
    rowStride = static_cast<int>(stride);
    type = &t;
    reserveLarge(pixels, static_cast<size_t>(total));
    pixels.assign(static_cast<size_t>(total), 0);
    return true;
}

bool Image::allocateReusing(int w, int h, const PixelType& t, std::vector<uint8_t>& spare) {
    // The spare is moved out first, so it is left empty on every path, even when allocation is
    // refused.
    std::vector<uint8_t> reused = std::move(spare);
    spare.clear();
    if (w <= 0 || h <= 0)
        return false;
    const uint64_t stride = static_cast<uint64_t>(w) * t.bytesPerPixel();
    if (reused.empty() || reused.size() != stride * static_cast<uint64_t>(h))
        return allocate(w, h, t);
    width = w;
    height = h;
    rowStride = static_cast<int>(stride);
    type = &t;
    pixels = std::move(reused);
    return true;
}

bool ImageRecord::hasRows() const {
    if (!type || width <= 0 || height <= 0)
        return false;
    // A row source alone is enough; otherwise the pixels' stride must hold a row of width pixels.
    return source ||
           (pixels && rowStride >= static_cast<int64_t>(width) * type->bytesPerPixel());
}

ImageRecord recordOf(const Image& image) {
    ImageRecord r;
    r.width = image.width;
    r.height = image.height;
    r.rowStride = image.rowStride;
    r.type = image.type;
    r.pixels = image.pixels.data();
    return r;
}

} // namespace lumenforge
