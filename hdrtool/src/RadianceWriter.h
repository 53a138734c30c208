#pragma once
// The Radiance picture output ("hdr" and every extension no other writer
// claims): float RGB as RGBE, float XYZ as XYZE, scanlines run-length encoded
// unless the header asks for a quality above 99.

#include "ImageRecord.h"

#include <cstddef>

namespace lumenforge {

// Writes image to path; returns the file's size, 0 on failure. The cause of
// a failure is kept as the last warning message, not printed.
size_t writeRadiance(const char* path, const ImageRecord& image);

} // namespace lumenforge
