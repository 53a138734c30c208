#pragma once
// Radiance picture input: RGBE and XYZE, flat or run-length scan lines (also
// the older run-length kind), loaded as float RGB or float XYZ. Header lines
// that map to header fields (EXPOSURE, PRIMARIES, VIEW, OWNER, CAPDATE and
// the source line) go back into them; other variables become info lines and
// the remaining lines history.

#include "ImageReaders.h"

namespace lumenforge {

bool readRadianceHeader(const std::string& path, ImageInfo& info);
bool readRadiancePixels(const std::string& path, const ImageInfo& info, Image& image);

} // namespace lumenforge
