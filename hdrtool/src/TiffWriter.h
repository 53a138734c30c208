#pragma once
// The "tif" output: integer and float RGB or grey as plain TIFF, float colour
// as SGI LogLuv (CIE XYZ) and float grey as LogL, chosen by pixel kind and
// quality.

#include "ImageRecord.h"
#include "PixelType.h"

#include <cstddef>

namespace lumenforge {

// How one pixel kind is stored at one quality. The "FromRGB" layouts convert
// each row from RGB to XYZ before encoding.
enum class TiffLayout {
    None, // this kind and quality cannot be written
    RGB24,
    Grey8,
    RGB48,
    Grey16,
    RGBFloat,
    GreyFloat,
    LogLuv32FromRGB,
    LogLuv24FromRGB,
    LogLuv32,
    LogLuv24,
    LogL,
};

TiffLayout tiffLayoutFor(const PixelType& type, int quality);

// Writes image to path at the header's Quality (90 when absent); returns the
// file's size, 0 on failure. libtiff's own messages are not printed; the
// cause of a failure is kept as the last warning message.
size_t writeTIFF(const char* path, const ImageRecord& image);

} // namespace lumenforge
