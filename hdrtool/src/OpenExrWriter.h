#pragma once
// The "exr" output: float RGB, XYZ (converted to RGB) or grey as half-float
// OpenEXR with PIZ compression and the header's fields as standard attributes.

#include "ImageRecord.h"

#include <cstddef>

namespace lumenforge {

// Writes image to path; returns the file's size, 0 on failure. An exception
// of the OpenEXR library is caught here and its text printed on standard
// error; every cause of a failure is also kept as the last warning message.
// A write that fails anywhere, the end of the file included, gives 0.
size_t writeOpenEXR(const char* path, const ImageRecord& image);

} // namespace lumenforge
