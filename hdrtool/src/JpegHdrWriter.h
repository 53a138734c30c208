#pragma once
// The "jpg" output: an 8-bit image as an ordinary JPEG, a floating-point image
// as JPEG-HDR (a tone-mapped JPEG carrying a log-encoded ratio image).

#include "ImageRecord.h"

#include <cstddef>

namespace lumenforge {

// Writes image to path; returns the written file's size, 0 on failure.
size_t writeJPEGFile(const char* path, const ImageRecord& image);

}  // namespace lumenforge
