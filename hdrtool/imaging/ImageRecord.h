#pragma once
// In-memory images: the plain image the builder fills and owns, and the record
// every writer receives, which refers to pixels it does not own.

#include "ImageHeader.h"
#include "PixelType.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumenforge {

// A plain image without header. Rows run top to bottom; each row holds
// `width` pixels of interleaved samples and is `rowStride` bytes long.
struct Image {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    const PixelType* type = nullptr;
    std::vector<uint8_t> pixels;

    // Allocates zeroed pixels for a width x height image of the given kind.
    // False when the size is not positive or would overflow.
    bool allocate(int w, int h, const PixelType& t);
    // As allocate, but takes spare's memory when spare holds exactly the bytes
    // needed, leaving its contents (for a caller that overwrites every byte),
    // and leaves spare empty either way.
    bool allocateReusing(int w, int h, const PixelType& t, std::vector<uint8_t>& spare);
    bool empty() const { return pixels.empty(); }

    uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * rowStride; }
    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * rowStride; }
    float* floatRow(int y) { return reinterpret_cast<float*>(row(y)); }
    const float* floatRow(int y) const { return reinterpret_cast<const float*>(row(y)); }
};

// What the writers receive. `pixels` belongs to whoever filled the record
// (the driver points it at the builder's image) and must outlive the write.
struct ImageRecord {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    float pixelAspect = 1.0f;  // width of a pixel over its height
    const PixelType* type = nullptr;
    ImageHeader header;
    const uint8_t* pixels = nullptr;

    const uint8_t* row(int y) const { return pixels + static_cast<size_t>(y) * rowStride; }
    const float* floatRow(int y) const { return reinterpret_cast<const float*>(row(y)); }
};

// A record over an image's pixels, with an empty header.
ImageRecord recordOf(const Image& image);

}  // namespace lumenforge
