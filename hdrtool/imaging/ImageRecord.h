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

// Rows of an image made as a writer asks for them, so that the whole image
// need never be held.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Row y: width pixels of the record's kind, valid until the next call.
    // Rows are asked for once each, from the top down. Null after a report
    // when the row cannot be made; the writer then fails without a report of
    // its own.
    virtual const uint8_t* row(int y) = 0;
};

// What the writers receive: the pixels, or else a source of rows for a writer
// that goes from the top row down (not every writer can: see OutputFormat).
// Either belongs to whoever filled the record (the driver points it at the
// builder's image or merge) and must outlive the write.
struct ImageRecord {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    float pixelAspect = 1.0f;  // width of a pixel over its height
    const PixelType* type = nullptr;
    ImageHeader header;
    const uint8_t* pixels = nullptr;
    RowSource* source = nullptr;

    const uint8_t* row(int y) const { return pixels + static_cast<size_t>(y) * rowStride; }
    const float* floatRow(int y) const { return reinterpret_cast<const float*>(row(y)); }
    // Whether there are rows to write: a source, or pixels whose stride holds
    // a row of width pixels.
    bool hasRows() const;
    // Row y for a writer going from the top down: from the source when there
    // is one, else from the pixels. Null when the source fails.
    const uint8_t* nextRow(int y) const { return source ? source->row(y) : row(y); }
};

// A record over an image's pixels, with an empty header.
ImageRecord recordOf(const Image& image);

}  // namespace lumenforge
