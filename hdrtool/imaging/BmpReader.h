#pragma once
// BMP input: 24-bit and 8-bit palette bitmaps, plain or run-length (RLE8),
// bottom-up or top-down, loaded as 8-bit RGB.

#include "ImageReaders.h"

namespace lumenforge {

bool readBmpHeader(const std::string& path, ImageInfo& info);
bool readBmpPixels(const std::string& path, const ImageInfo& info, Image& image);

} // namespace lumenforge
