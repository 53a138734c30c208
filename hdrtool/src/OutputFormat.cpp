/*
 * Describes, for each output writer, what file it would produce for a pixel kind and quality, and
 * binds those descriptions to the writers in kOutputFormats. Each name function returns null for a
 * kind its writer cannot take, so a caller can test a format by its name before writing.
 */
#include "OutputFormat.h"

#include "JpegHdrWriter.h"
#include "OpenExrWriter.h"
#include "RadianceWriter.h"
#include "TiffWriter.h"

namespace lumenforge {

namespace {

bool isFloat(const PixelType& t) {
    return t.sampleFormat == kSampleFloat;
}
// Float samples in RGB or XYZ only; float grey is matched apart by the name functions that accept
// it.
bool isFloatColour(const PixelType& t) {
    return isFloat(t) && (t.colourSpace == kSpaceRGB || t.colourSpace == kSpaceXYZ);
}

} // namespace

// Quality is ignored: any float RGB or XYZ image gives the RGB name and float grey the Green one.
const char* openExrFormatName(const PixelType& type, int) {
    if (isFloatColour(type))
        return "EXR PIZ RGB";
    if (isFloat(type) && type.colourSpace == kSpaceGrey)
        return "EXR PIZ Green";
    return nullptr;
}

const char* jpegFormatName(const PixelType& type, int) {
    if (isFloatColour(type))
        return "JPEG HDR YCbCr";
    if (type.sampleFormat == kSample8 && type.colourSpace == kSpaceRGB)
        return "JPEG DCT YCbCr";
    if (type.sampleFormat == kSample8 && type.colourSpace == kSpaceGrey)
        return "JPEG DCT grayscale";
    return nullptr;
}

// Above 99 the Radiance writer stores flat 4-byte pixels rather than run-length rows, so the name
// follows it: quality 100 on float RGB gives "Radiance 32-bit RGBE".
const char* radianceFormatName(const PixelType& type, int quality) {
    if (!isFloat(type))
        return nullptr;
    const bool flat = quality > 99;
    if (type.colourSpace == kSpaceRGB)
        return flat ? "Radiance 32-bit RGBE" : "Radiance RLE RGBE";
    if (type.colourSpace == kSpaceXYZ)
        return flat ? "Radiance 32-bit XYZE" : "Radiance RLE XYZE";
    return nullptr;
}

const char* tiffFormatName(const PixelType& type, int quality) {
    // A negative quality (none given) is asked about as 90 before the layout is chosen.
    switch (tiffLayoutFor(type, quality < 0 ? 90 : quality)) {
    case TiffLayout::RGB24:
        return "TIFF 24-bit RGB";
    case TiffLayout::Grey8:
        return "TIFF 8-bit grayscale";
    case TiffLayout::RGB48:
        return "TIFF 48-bit RGB";
    case TiffLayout::Grey16:
        return "TIFF 16-bit grayscale";
    case TiffLayout::RGBFloat:
        return "TIFF 96-bit RGB";
    case TiffLayout::GreyFloat:
        return "TIFF 32-bit grayscale";
    case TiffLayout::LogLuv32FromRGB:
    case TiffLayout::LogLuv32:
        return "TIFF RLE-Log Luv";
    case TiffLayout::LogLuv24FromRGB:
    case TiffLayout::LogLuv24:
        return "TIFF 24-bit-Log Luv";
    case TiffLayout::LogL:
        return "TIFF RLE-Log luminance";
    case TiffLayout::None:
        break;
    }
    return nullptr;
}

// The empty extension and null functions mark the end for a caller scanning the table.
const OutputFormat kOutputFormats[5] = {
    {"exr", openExrFormatName, writeOpenEXR},
    {"jpg", jpegFormatName, writeJPEGFile},
    {"hdr", radianceFormatName, writeRadiance},
    {"tif", tiffFormatName, writeTIFF},
    {"", nullptr, nullptr},
};

} // namespace lumenforge
