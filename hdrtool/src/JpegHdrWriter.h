#pragma once
// The "jpg" output: an 8-bit image as an ordinary JPEG, a floating-point image
// as JPEG-HDR (a tone-mapped JPEG carrying a log-encoded ratio image).

#include "ImageRecord.h"

#include <cstddef>

namespace lumenforge {

// Writes image to path; returns the written file's size, 0 on failure.
// Float RGB and float XYZ become JPEG-HDR, 8-bit RGB and grey plain JPEG.
size_t writeJPEGFile(const char* path, const ImageRecord& image);

// Plain JPEG of an 8-bit RGB or grey image, at the header's Quality when set.
size_t writeJPEG(const char* path, const ImageRecord& image);

// JPEG-HDR of a float RGB or XYZ image, at the header's Quality (else 90).
// libjpeg's messages are never printed; the last error text is kept as a
// trace message.
size_t writeJPEGHDR(const char* path, const ImageRecord& image);

} // namespace lumenforge
