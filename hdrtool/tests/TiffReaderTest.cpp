/*
 * Checks the TIFF reader behind CachedImage against files written by test fixtures. Each layout
 * must round-trip sample for sample, palette and LogLuv files must convert to RGB and float XYZ,
 * and EXIF in a camera TIFF must reach the photo record. Every test writes into a TempDir, opens
 * the file with CachedImage, checks what open reports, and only then calls loadPixels. Spoiled
 * copies of one valid file must fail through expectReadFailure with the error class, kind and
 * atLoad flag each case names.
 */
#include "ExifWriter.h"
#include "ImageCache.h"
#include "ImageFixtures.h"
#include "ReadChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

using namespace lumenforge;
using lumenforge::testing::expectReadFailure;
using lumenforge::testing::TempDir;
using lumenforge::testing::TiffLayout;

namespace {

// Samples of a layout's size: distinct per pixel and channel, in host order.
std::vector<uint8_t> samplesFor(const TiffLayout& layout) {
    // Bits per sample of 8, 16 and 32 give 1, 2 and 4 bytes; any width other than 1 or 2 bytes is
    // written as float.
    const int bytes = layout.bitsPerSample / 8;
    const size_t count = static_cast<size_t>(layout.width) * layout.height * layout.samplesPerPixel;
    std::vector<uint8_t> out(count * bytes);
    for (size_t i = 0; i < count; ++i) {
        // Multiplying by 37 modulo the prime 251 visits all 251 residues before repeating, so
        // neighbouring samples differ: i = 0 gives 11, i = 1 gives 48.
        const unsigned v = static_cast<unsigned>((i * 37 + 11) % 251);
        if (bytes == 1) {
            out[i] = static_cast<uint8_t>(v);
        } else if (bytes == 2) {
            // Scaling by 257 spreads the 8-bit pattern over the 16-bit range, and i % 7 sets the
            // low bits apart; the largest value, 250 * 257 + 6 = 64256, still fits. For example, i
            // = 0 gives 2827.
            const uint16_t s = static_cast<uint16_t>(v * 257 + i % 7);
            std::memcpy(&out[i * 2], &s, 2);
        } else {
            // i = 0 gives 11 / 16 + 0.25 = 0.9375. Every value is a multiple of 1/16 and is exact
            // in a float, so the read-back can be compared with exact equality.
            const float f = static_cast<float>(v) / 16.0f + 0.25f;
            std::memcpy(&out[i * 4], &f, 4);
        }
    }
    return out;
}

struct TiffCase {
    const char* name;
    TiffLayout layout;
    // This is the pixel type open must report. The address is compared, so it must be one of the
    // kPixel constants.
    const PixelType* type;
};

class TiffRoundTripTest : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffRoundTripTest, ReadsBackTheWrittenSamples) {
    const TiffCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("image.tif");
    const std::vector<uint8_t> samples = samplesFor(c.layout);
    lumenforge::testing::writeTiff(path, c.layout, samples);

    CachedImage image;
    ASSERT_TRUE(image.open(path));
    EXPECT_EQ(image.width(), c.layout.width);
    EXPECT_EQ(image.height(), c.layout.height);
    ASSERT_EQ(image.pixelType(), c.type);
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    const int channels = c.type->channels();
    const int bytes = c.type->bytesPerSample();
    // White-is-zero files come back inverted, so a stored 16-bit 2827 must read as 65535 - 2827 =
    // 62708.
    const bool invert = c.layout.photometric == PHOTOMETRIC_MINISWHITE;
    for (int y = 0; y < c.layout.height; ++y) {
        for (int x = 0; x < c.layout.width; ++x) {
            for (int ch = 0; ch < channels; ++ch) {
                // The written samples are indexed as pixel-interleaved with samplesPerPixel per
                // pixel for every layout, planar ones included, while the output has the pixel
                // type's channel count. For rgba8 every fourth input sample is skipped, so alpha
                // is expected to be dropped.
                const size_t in =
                    ((static_cast<size_t>(y) * c.layout.width + x) * c.layout.samplesPerPixel +
                     ch) *
                    bytes;
                const uint8_t* out = pixels->row(y) + (x * channels + ch) * bytes;
                if (bytes == 1) {
                    EXPECT_EQ(*out, invert ? 255 - samples[in] : samples[in]) << x << "," << y;
                } else if (bytes == 2) {
                    uint16_t a, b;
                    std::memcpy(&a, &samples[in], 2);
                    std::memcpy(&b, out, 2);
                    EXPECT_EQ(b, invert ? 65535 - a : a) << x << "," << y;
                } else {
                    float a, b;
                    std::memcpy(&a, &samples[in], 4);
                    std::memcpy(&b, out, 4);
                    // Floats are neither inverted nor given a tolerance.
                    EXPECT_EQ(a, b) << x << "," << y;
                }
            }
        }
    }
}

// 37 x 21 is not a multiple of the 16-pixel tile side (37 = 2*16 + 5, 21 = 16 + 5), so the tiled
// cases include partial edge tiles. format follows TIFF SampleFormat, with 1 meaning unsigned
// integer and 3 meaning IEEE float. planar 1 is contiguous and 2 is separate planes.
TiffLayout layout(int spp, int bps, int format, int photometric, int planar = 1,
                  int compression = COMPRESSION_NONE, int tileSide = 0) {
    TiffLayout s;
    s.width = 37;
    s.height = 21;
    s.samplesPerPixel = spp;
    s.bitsPerSample = bps;
    s.sampleFormat = format;
    s.photometric = photometric;
    s.planar = planar;
    s.compression = compression;
    s.tileSide = tileSide;
    return s;
}

// rgba8 must open as kPixelRGB24 like plain rgb8, and each float layout must open as a float type
// whatever its compression or tiling.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffRoundTripTest,
    ::testing::Values(
        TiffCase{"rgb8", layout(3, 8, 1, PHOTOMETRIC_RGB), &kPixelRGB24},
        TiffCase{"rgb8Lzw", layout(3, 8, 1, PHOTOMETRIC_RGB, 1, COMPRESSION_LZW), &kPixelRGB24},
        TiffCase{"rgb8Planar", layout(3, 8, 1, PHOTOMETRIC_RGB, 2, COMPRESSION_ADOBE_DEFLATE),
                 &kPixelRGB24},
        TiffCase{"rgba8", layout(4, 8, 1, PHOTOMETRIC_RGB), &kPixelRGB24},
        TiffCase{"rgb16", layout(3, 16, 1, PHOTOMETRIC_RGB, 1, COMPRESSION_ADOBE_DEFLATE),
                 &kPixelRGB48},
        TiffCase{"rgb16TiledPlanar", layout(3, 16, 1, PHOTOMETRIC_RGB, 2, COMPRESSION_NONE, 16),
                 &kPixelRGB48},
        TiffCase{"grey8", layout(1, 8, 1, PHOTOMETRIC_MINISBLACK), &kPixelGrey8},
        TiffCase{"grey16WhiteIsZero", layout(1, 16, 1, PHOTOMETRIC_MINISWHITE), &kPixelGrey16},
        TiffCase{"rgbFloat", layout(3, 32, 3, PHOTOMETRIC_RGB), &kPixelRGBFloat},
        TiffCase{"rgbFloatTiled", layout(3, 32, 3, PHOTOMETRIC_RGB, 1, COMPRESSION_LZW, 16),
                 &kPixelRGBFloat},
        TiffCase{"greyFloat", layout(1, 32, 3, PHOTOMETRIC_MINISBLACK), &kPixelGreyFloat}),
    [](const ::testing::TestParamInfo<TiffCase>& p) { return p.param.name; });

// Eight-bit indices from samplesFor must come back as RGB (i, 255 - i, i / 2). The first index,
// 11, reads as (11, 244, 5).
TEST(TiffReaderTest, PaletteFileLoadsAsRgb) {
    TempDir dir;
    const std::string path = dir.file("palette.tiff");
    TiffLayout s = layout(1, 8, 1, PHOTOMETRIC_PALETTE);
    const std::vector<uint8_t> indices = samplesFor(s);
    lumenforge::testing::writeTiff(path, s, indices);
    CachedImage image;
    ASSERT_TRUE(image.open(path));
    ASSERT_EQ(image.pixelType(), &kPixelRGB24);
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const int i = indices[y * s.width + x];
            const uint8_t* p = pixels->row(y) + x * 3;
            EXPECT_EQ(p[0], i);
            EXPECT_EQ(p[1], 255 - i);
            EXPECT_EQ(p[2], i / 2);
        }
    }
}

TEST(TiffReaderTest, LogLuvLoadsAsFloatXyz) {
    TempDir dir;
    const std::string path = dir.file("luv.tif");
    // Three 32-bit float samples per pixel, given as XYZ and stored with SGILOG compression.
    TiffLayout s = layout(3, 32, 3, PHOTOMETRIC_LOGLUV, 1, COMPRESSION_SGILOG);
    std::vector<float> xyz(static_cast<size_t>(s.width) * s.height * 3);
    for (size_t i = 0; i < xyz.size(); i += 3) {
        // i advances by 3 while i % 13 cycles, so pixel 0 is (0.9, 1.0, 1.1) and pixel 1, at i =
        // 3, is (1.2, 1.3, 1.1).
        xyz[i] = 0.9f + static_cast<float>(i % 13) * 0.1f;
        xyz[i + 1] = 1.0f + static_cast<float>(i % 13) * 0.1f;
        xyz[i + 2] = 1.1f;
    }
    std::vector<uint8_t> bytes(xyz.size() * 4);
    std::memcpy(bytes.data(), xyz.data(), bytes.size());
    lumenforge::testing::writeTiff(path, s, bytes);
    CachedImage image;
    ASSERT_TRUE(image.open(path));
    ASSERT_EQ(image.pixelType(), &kPixelXYZFloat);
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    // LogLuv keeps limited precision, so each component is compared within 3% of its own written
    // value rather than exactly.
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width * 3; ++x)
            EXPECT_NEAR(pixels->floatRow(y)[x], xyz[y * s.width * 3 + x],
                        0.03 * xyz[y * s.width * 3 + x])
                << x << "," << y;
}

TEST(TiffReaderTest, CameraTiffCarriesItsExifCalibration) {
    TempDir dir;
    const int w = 20, h = 10;
    const std::vector<uint8_t> rgb = lumenforge::testing::pattern8(w, h, 3);
    const std::string path = dir.file("camera.TIFF");
    ASSERT_TRUE(writeTiffWithExif(path, rgb, w, h, cameraExif({}, ByteOrder::kBigEndian)));
    CachedImage image;
    ASSERT_TRUE(image.open(path));
    EXPECT_FLOAT_EQ(image.record().number(PhotoRecord::kStoNits), 6960.0f);
    EXPECT_EQ(image.record().text(PhotoRecord::kModel), "TestCam 1");
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    // The EXIF block must leave the pixels alone: they come back byte for byte.
    EXPECT_EQ(pixels->pixels, rgb);
}

struct BadTiffCase {
    const char* name;
    int compression;
    // Spoils a valid file's bytes.
    void (*spoil)(std::vector<uint8_t>&);
    // errorClass, kind and atLoad are handed unchanged to expectReadFailure; only the stripPastEnd
    // cases set atLoad.
    const char* errorClass;
    int kind;
    bool atLoad;
};

// The one strip starts near the end, so its data runs past the end of the file.
void stripPastEnd(std::vector<uint8_t>& b) {
    // 273 is the TIFF StripOffsets tag. With one uncompressed 64 x 64 RGB strip of 12288 bytes,
    // starting 300 bytes before the end leaves 11988 bytes out of reach.
    lumenforge::testing::patchTiffTag(b, 273, static_cast<uint32_t>(b.size() - 300));
}
void tailCut(std::vector<uint8_t>& b) {
    b.resize(b.size() / 2);
}
void headerOnly(std::vector<uint8_t>& b) {
    // A TIFF header takes 8 bytes, so 5 bytes end inside it.
    b.resize(5);
}
void wrongMagic(std::vector<uint8_t>& b) {
    // The first two bytes hold the byte-order mark, II or MM.
    b[0] = 'X';
}
void zeroWidth(std::vector<uint8_t>& b) {
    // 256 is the ImageWidth tag.
    lumenforge::testing::patchTiffTag(b, 256, 0);
}
void hugeSize(std::vector<uint8_t>& b) {
    // 256 and 257 are ImageWidth and ImageLength. 100000 x 100000 pixels of 8-bit RGB would need 3
    // * 10^10 bytes.
    lumenforge::testing::patchTiffTag(b, 256, 100000);
    lumenforge::testing::patchTiffTag(b, 257, 100000);
}
void unknownCompression(std::vector<uint8_t>& b) {
    // 259 is the Compression tag; 12345 is a value the reader must report as unsupported.
    lumenforge::testing::patchTiffTag(b, 259, 12345);
}
void cmyk(std::vector<uint8_t>& b) {
    // 262 is PhotometricInterpretation, where 5 stands for separated (CMYK) colour.
    lumenforge::testing::patchTiffTag(b, 262, 5);
}

class BadTiffTest : public ::testing::TestWithParam<BadTiffCase> {};

TEST_P(BadTiffTest, FailsWithTheRightClass) {
    const BadTiffCase& c = GetParam();
    TempDir dir;
    const std::string good = dir.file("good.tif");
    TiffLayout s = layout(3, 8, 1, PHOTOMETRIC_RGB, 1, c.compression);
    s.width = 64;
    s.height = 64;
    // Rows per strip equal to the height give a single strip, which stripPastEnd relies on.
    s.rowsPerStrip = 64;
    lumenforge::testing::writeTiff(good, s, samplesFor(s));
    // The valid file is read back as bytes so that spoil can edit them before they are written out
    // as bad.tif.
    std::vector<uint8_t> bytes = lumenforge::testing::readBytes(good);
    c.spoil(bytes);
    const std::string bad = dir.file("bad.tif");
    lumenforge::testing::writeBytes(bad, bytes);
    expectReadFailure(bad, c.errorClass, c.kind, c.atLoad);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadTiffTest,
    ::testing::Values(
        BadTiffCase{"stripPastEnd", COMPRESSION_NONE, stripPastEnd, "Truncated file", kMsgData,
                    true},
        BadTiffCase{"stripPastEndLzw", COMPRESSION_LZW, stripPastEnd, "Truncated file", kMsgData,
                    true},
        BadTiffCase{"tailCut", COMPRESSION_NONE, tailCut, "Truncated file", kMsgData, false},
        BadTiffCase{"headerOnly", COMPRESSION_NONE, headerOnly, "Truncated file", kMsgData, false},
        BadTiffCase{"wrongMagic", COMPRESSION_NONE, wrongMagic, "Format error", kMsgData, false},
        BadTiffCase{"zeroWidth", COMPRESSION_NONE, zeroWidth, "Format error", kMsgData, false},
        BadTiffCase{"hugeSizeInSmallFile", COMPRESSION_NONE, hugeSize, "Truncated file", kMsgData,
                    false},
        BadTiffCase{"hugeSizeCompressed", COMPRESSION_LZW, hugeSize, "Out of memory", kMsgMemory,
                    false},
        BadTiffCase{"unknownCompression", COMPRESSION_NONE, unknownCompression,
                    "Unsupported feature", kMsgParameter, false},
        BadTiffCase{"cmyk", COMPRESSION_NONE, cmyk, "Unsupported feature", kMsgParameter, false}),
    [](const ::testing::TestParamInfo<BadTiffCase>& p) { return p.param.name; });

} // namespace
