#pragma once
// OpenEXR input: half or float RGB(A), luminance files as RGB, and files of a
// green channel alone as grey, all loaded as float samples. The standard
// attributes that the tool writes go back into the header.

#include "ImageReaders.h"

namespace lumenforge {

bool readOpenExrHeader(const std::string& path, ImageInfo& info);
bool readOpenExrPixels(const std::string& path, const ImageInfo& info, Image& image);

} // namespace lumenforge
