#pragma once
// The table of output file formats: for each its file extension, what it
// writes for a pixel kind and quality, and its write function.

#include "ImageRecord.h"
#include "PixelType.h"

#include <cstddef>

namespace lumenforge {

// A short description of what a writer produces for a pixel kind and quality
// (negative: none given), or null when it cannot write that kind.
using FormatNameFunction = const char* (*)(const PixelType& type, int quality);
// Writes the whole file, truncating an existing one; returns its size in
// bytes, 0 on failure (a partial file may stay behind). The OpenEXR, TIFF and
// Radiance writers also take a record whose rows come from a source; the
// JPEG-HDR writer needs the pixels.
using WriteFunction = size_t (*)(const char* path, const ImageRecord& image);

struct OutputFormat {
    char extension[8]; // NUL-padded; empty in the entry that ends the table
    FormatNameFunction formatName;
    WriteFunction write;
};

// "exr", "jpg", "hdr", "tif", then the end entry with an empty extension and
// no functions.
extern const OutputFormat kOutputFormats[5];

const char* openExrFormatName(const PixelType& type, int quality);
const char* jpegFormatName(const PixelType& type, int quality);
const char* radianceFormatName(const PixelType& type, int quality);
const char* tiffFormatName(const PixelType& type, int quality);

} // namespace lumenforge
