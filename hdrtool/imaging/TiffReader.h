#pragma once
// TIFF input: 8- and 16-bit RGB and grey, 32-bit float RGB and grey, LogLuv
// as float XYZ, and palette or YCbCr files as 8-bit RGB; strips or tiles,
// contiguous or planar. The calibration comes from the file's EXIF data.

#include "ImageReaders.h"

namespace lumenforge {

bool readTiffHeader(const std::string& path, ImageInfo& info);
bool readTiffPixels(const std::string& path, const ImageInfo& info, Image& image);

} // namespace lumenforge
