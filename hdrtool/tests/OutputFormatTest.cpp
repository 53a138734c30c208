/*
 * Checks the static output-format table and the writers it points to. The first test pins the
 * first four entries, each with an extension, a write function and a format-name function, and the
 * empty-extension entry after them. The second test feeds every name function pixel types and
 * quality values and compares the description it returns, or null. The third writes one float RGB
 * gradient through the exr, hdr and tif entries and checks the leading bytes of each file. It
 * finds those entries by walking the table to its empty sentinel, so it relies on the layout the
 * first test pins.
 */
#include "OutputFormat.h"
#include "JpegHdrWriter.h"
#include "OpenExrWriter.h"
#include "RadianceWriter.h"
#include "TiffWriter.h"

#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace lumenforge;

namespace {

TEST(OutputFormat, TableListsTheFormatsInOrderAndEndsEmpty) {
    const struct {
        const char* extension;
        WriteFunction write;
        FormatNameFunction name;
    } expected[] = {
        {"exr", writeOpenEXR, openExrFormatName},
        {"jpg", writeJPEGFile, jpegFormatName},
        {"hdr", writeRadiance, radianceFormatName},
        {"tif", writeTIFF, tiffFormatName},
    };
    for (size_t i = 0; i < 4; ++i) {
        const OutputFormat& f = kOutputFormats[i];
        // The buffer is zero-filled to eight bytes so that memcmp also requires every byte after
        // the extension text to be zero, not only the leading characters.
        char padded[8] = {};
        std::strcpy(padded, expected[i].extension);
        EXPECT_EQ(std::memcmp(f.extension, padded, sizeof padded), 0) << i;
        EXPECT_EQ(f.write, expected[i].write) << i;
        EXPECT_EQ(f.formatName, expected[i].name) << i;
    }
    // This empty extension is the sentinel that table walks, like the search in the third test,
    // stop on.
    EXPECT_EQ(kOutputFormats[4].extension[0], '\0');
}

TEST(OutputFormat, NamesDescribeWhatEachWriterProduces) {
    const PixelType* rgbF = &kPixelRGBFloat;
    const PixelType* xyzF = &kPixelXYZFloat;
    const PixelType* greyF = &kPixelGreyFloat;
    const PixelType* rgb8 = &kPixelRGB24;
    const PixelType* grey8 = &kPixelGrey8;
    const PixelType* rgb16 = &kPixelRGB48;
    const PixelType* grey16 = &kPixelGrey16;
    const auto exr = openExrFormatName;
    const auto jpg = jpegFormatName;
    const auto hdr = radianceFormatName;
    const auto tif = tiffFormatName;
    // Quality picks the encoding. For Radiance only 100 gives plain 32-bit pixels, and anything
    // lower, including -1, gives run-length. For TIFF float RGB, 100 gives 96-bit, 51 to 99 and -1
    // give RLE-Log Luv, and 50 or less give 24-bit Log Luv; XYZ never gets the 96-bit form. A
    // quality of 101 is out of range and yields null.
    const struct {
        FormatNameFunction name;
        const PixelType* type;
        int quality;
        const char* expected; // null: cannot be written
    } cases[] = {
        {exr, rgbF, 90, "EXR PIZ RGB"},
        {exr, xyzF, -1, "EXR PIZ RGB"},
        {exr, greyF, 100, "EXR PIZ Green"},
        {exr, rgb8, 90, nullptr},
        {jpg, rgbF, 90, "JPEG HDR YCbCr"},
        {jpg, xyzF, 10, "JPEG HDR YCbCr"},
        {jpg, rgb8, 90, "JPEG DCT YCbCr"},
        {jpg, grey8, 90, "JPEG DCT grayscale"},
        {jpg, greyF, 90, nullptr},
        {jpg, rgb16, 90, nullptr},
        {hdr, rgbF, 100, "Radiance 32-bit RGBE"},
        {hdr, xyzF, 100, "Radiance 32-bit XYZE"},
        {hdr, rgbF, 99, "Radiance RLE RGBE"},
        {hdr, xyzF, 0, "Radiance RLE XYZE"},
        {hdr, rgbF, -1, "Radiance RLE RGBE"},
        {hdr, greyF, 90, nullptr},
        {hdr, rgb8, 100, nullptr},
        {tif, rgb8, 10, "TIFF 24-bit RGB"},
        {tif, grey8, 90, "TIFF 8-bit grayscale"},
        {tif, rgb16, 90, "TIFF 48-bit RGB"},
        {tif, grey16, 90, "TIFF 16-bit grayscale"},
        {tif, rgbF, 100, "TIFF 96-bit RGB"},
        {tif, greyF, 100, "TIFF 32-bit grayscale"},
        {tif, rgbF, 99, "TIFF RLE-Log Luv"},
        {tif, rgbF, 51, "TIFF RLE-Log Luv"},
        {tif, rgbF, -1, "TIFF RLE-Log Luv"}, // none given counts as 90
        {tif, xyzF, 100, "TIFF RLE-Log Luv"},
        {tif, xyzF, 51, "TIFF RLE-Log Luv"},
        {tif, rgbF, 50, "TIFF 24-bit-Log Luv"},
        {tif, xyzF, 0, "TIFF 24-bit-Log Luv"},
        {tif, greyF, 99, "TIFF RLE-Log luminance"},
        {tif, greyF, -1, "TIFF RLE-Log luminance"},
        {tif, rgbF, 101, nullptr},
    };
    for (const auto& c : cases) {
        // A name function takes the pixel type and quality and returns a description, or null
        // where that writer cannot store that type.
        const char* got = c.name(*c.type, c.quality);
        if (!c.expected)
            EXPECT_EQ(got, nullptr) << "quality " << c.quality << ": " << got;
        else
            EXPECT_STREQ(got, c.expected) << "quality " << c.quality;
    }
}

TEST(OutputFormat, EachWriterProducesItsOwnKindOfFile) {
    writertest::ScratchDir dir;
    const Image image = writertest::makeGradient(32, 8, kPixelRGBFloat);
    const struct {
        const char* extension;
        std::vector<uint8_t> magic;
    } cases[] = {
        {"exr", {0x76, 0x2f, 0x31, 0x01}},
        {"hdr", {'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E', '\n'}},
        {"tif", {'I', 'I', 42, 0}},
    };
    for (const auto& c : cases) {
        const OutputFormat* format = nullptr;
        // This is a linear search up to the empty-extension sentinel, and a later entry with the
        // same extension would replace an earlier match.
        for (const OutputFormat* f = kOutputFormats; f->extension[0]; ++f)
            if (std::strcmp(f->extension, c.extension) == 0)
                format = f;
        ASSERT_NE(format, nullptr) << c.extension;
        const std::string path = dir.file(std::string("out.") + c.extension);
        // A write result above zero counts as success; a zero stops the test before the file is
        // read.
        ASSERT_GT(format->write(path.c_str(), recordOf(image)), 0u) << c.extension;
        const std::vector<uint8_t> bytes = writertest::readWholeFile(path);
        // This check comes first so that std::equal never reads past the end of a short file.
        ASSERT_GE(bytes.size(), c.magic.size());
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin())) << c.extension;
    }
}

} // namespace
