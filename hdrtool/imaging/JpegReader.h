#pragma once
// JPEG input: 8-bit RGB, or 8-bit grey for greyscale files, with the
// calibration of every APP1 "Exif" segment in the header.

#include "ImageReaders.h"

namespace lumenforge {

bool readJpegHeader(const std::string& path, ImageInfo& info);
bool readJpegPixels(const std::string& path, const ImageInfo& info, Image& image);

} // namespace lumenforge
