/*
 * These tests cover how a reader is chosen for a path and how the readers behind CachedImage
 * behave. findImageReader picks a reader from the extension of the path's last component, ignoring
 * case. JPEG files open at full size as RGB24 or Grey8, and their EXIF segments fill the photo
 * record. Damaged JPEGs must fail with a given error class and message kind, either at open or at
 * pixel load, which expectReadFailure checks. Finally, each of the tool's writers is checked by
 * opening its output again.
 */
#include "ImageReaders.h"
#include "ExifWriter.h"
#include "ImageCache.h"
#include "ImageFixtures.h"
#include "Message.h"
#include "OpenExrWriter.h"
#include "RadianceWriter.h"
#include "ReadChecks.h"
#include "TiffWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace lumenforge;
using lumenforge::testing::expectReadFailure;
using lumenforge::testing::TempDir;

namespace {

// This pairs a path with the name of the reader expected for it.
struct ExtensionCase {
    const char* path;
    const char* reader; // null when none may match
};

class ExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTest, PicksTheReaderOfTheLastComponentsExtension) {
    const ExtensionCase& c = GetParam();
    const ImageReader* reader = findImageReader(c.path);
    if (!c.reader) {
        EXPECT_EQ(reader, nullptr);
    } else {
        ASSERT_NE(reader, nullptr);
        EXPECT_STREQ(reader->name, c.reader);
    }
}

// Only the last component's final extension counts. "a.tar.jpg" is JPEG, but "a.jpg.txt" is not.
// "jpg" has no dot, so it has no extension. In "dir.jpg/file" the extension belongs to a
// directory, and in "/x.jpg/" the trailing slash leaves an empty last component.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExtensionTest,
    ::testing::Values(ExtensionCase{"a.jpg", "JPEG"}, ExtensionCase{"a.JPG", "JPEG"},
                      ExtensionCase{"dir/a.JpEg", "JPEG"}, ExtensionCase{"a.jfif", "JPEG"},
                      ExtensionCase{"a.jff", "JPEG"}, ExtensionCase{"a.jiff", "JPEG"},
                      ExtensionCase{"a.tiff", "TIFF"}, ExtensionCase{"a.TIF", "TIFF"},
                      ExtensionCase{"a.radiance", "Radiance"}, ExtensionCase{"a.hdr", "Radiance"},
                      ExtensionCase{"a.Pic", "Radiance"}, ExtensionCase{"a.rgbe", "Radiance"},
                      ExtensionCase{"a.XYZE", "Radiance"}, ExtensionCase{"a.exr", "OpenEXR"},
                      ExtensionCase{"a.ilm", "OpenEXR"}, ExtensionCase{"a.bmp", "BMP"},
                      ExtensionCase{"a.RLE", "BMP"}, ExtensionCase{"a.tar.jpg", "JPEG"},
                      ExtensionCase{"a.jpg.txt", nullptr}, ExtensionCase{"a.jp", nullptr},
                      ExtensionCase{"a.jpgx", nullptr}, ExtensionCase{"a.png", nullptr},
                      ExtensionCase{"jpg", nullptr}, ExtensionCase{"a.", nullptr},
                      ExtensionCase{"", nullptr}, ExtensionCase{"dir.jpg/file", nullptr},
                      ExtensionCase{"/x.jpg/", nullptr}));

class JpegReaderTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(JpegReaderTest, RgbFileLoadsAsRgb24AtFullSize) {
    // Flat 8x8 blocks survive quality-100 coding all but exactly.
    const int w = 24, h = 16;
    // Each sample is constant over an 8 × 8 block and channel. For example, x = 9, y = 3, c = 1
    // gives 80 + 0 + 30 = 110.
    std::vector<uint8_t> samples(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                samples[(y * w + x) * 3 + c] =
                    static_cast<uint8_t>((x / 8) * 80 + (y / 8) * 40 + c * 30);
    // The upper-case extension must still select JPEG, and the record's file field keeps only the
    // name, not the directory.
    const std::string path = dir.file("shot.JPG");
    lumenforge::testing::writeJpeg(path, w, h, 3, samples);

    CachedImage image;
    ASSERT_TRUE(image.open(path));
    EXPECT_EQ(image.width(), w);
    EXPECT_EQ(image.height(), h);
    EXPECT_EQ(image.pixelType(), &kPixelRGB24);
    EXPECT_EQ(image.record().text(PhotoRecord::kFile), "shot.JPG");
    // A JPEG without EXIF gives no StoNits value.
    EXPECT_FALSE(image.record().has(PhotoRecord::kStoNits));
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->width, w);
    ASSERT_EQ(pixels->height, h);
    EXPECT_EQ(pixels->type, &kPixelRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            EXPECT_NEAR(pixels->row(y)[x], samples[y * w * 3 + x], 1) << x << "," << y;
}

TEST_F(JpegReaderTest, GreyscaleFileStaysGrey) {
    const int w = 16, h = 8;
    std::vector<uint8_t> samples(w * h);
    for (int i = 0; i < w * h; ++i)
        samples[i] = static_cast<uint8_t>(((i % w) / 8) * 200 + 20);
    const std::string path = dir.file("grey.jpeg");
    lumenforge::testing::writeJpeg(path, w, h, 1, samples);

    CachedImage image;
    ASSERT_TRUE(image.open(path));
    EXPECT_EQ(image.pixelType(), &kPixelGrey8);
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    // Grey pixels take one byte each, so a row of 16 pixels spans 16 bytes.
    EXPECT_EQ(pixels->rowStride, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_NEAR(pixels->row(y)[x], samples[y * w + x], 1);
}

TEST_F(JpegReaderTest, ExifSegmentsCalibrateTheRecordAndTheLastOneWins) {
    const int w = 16, h = 16;
    const std::vector<uint8_t> rgb = lumenforge::testing::pattern8(w, h, 3);
    const std::string one = dir.file("one.jpg");
    // The file is written at quality 90 with a single APP1 segment built from the default camera
    // settings.
    ASSERT_TRUE(writeJpegWithExif(one, rgb, w, h, 90, {makeExifApp1Payload(cameraExif())}));
    CachedImage image;
    ASSERT_TRUE(image.open(one));
    EXPECT_FLOAT_EQ(image.record().number(PhotoRecord::kStoNits), 6960.0f);
    EXPECT_FLOAT_EQ(image.record().number(PhotoRecord::kExpTime), 0.008f);
    EXPECT_FLOAT_EQ(image.record().number(PhotoRecord::kAperture), 8.0f);
    EXPECT_EQ(image.record().text(PhotoRecord::kMake), "TESTMAKER");

    CameraSettings faster;
    faster.exposureDen = 250;
    const std::string two = dir.file("two.jpg");
    ASSERT_TRUE(writeJpegWithExif(
        two, rgb, w, h, 90,
        {makeExifApp1Payload(cameraExif()), makeExifApp1Payload(cameraExif(faster))}));
    // The second file carries two EXIF segments. StoNits doubling from 6960 to 13920 when the
    // exposure denominator becomes 250 shows that the later segment's settings replaced the
    // earlier ones.
    ASSERT_TRUE(image.open(two));
    EXPECT_FLOAT_EQ(image.record().number(PhotoRecord::kStoNits), 13920.0f);
    EXPECT_NE(image.loadPixels(), nullptr);
}

// errorClass is the expected message class text, and kind is the message kind. atLoad tells
// whether the failure comes from loadPixels rather than from open.
struct BadJpegCase {
    const char* name;
    // Turns a valid file's bytes into the bad one.
    std::vector<uint8_t> (*spoil)(std::vector<uint8_t>);
    const char* errorClass;
    int kind;
    bool atLoad;
};

// Keeping two thirds of the file cuts into the coded data but leaves the headers whole, so this
// case fails only at load.
std::vector<uint8_t> truncatedInScan(std::vector<uint8_t> b) {
    b.resize(b.size() * 2 / 3);
    return b;
}
std::vector<uint8_t> truncatedInHeader(std::vector<uint8_t> b) {
    // At 40 bytes the file ends inside its header segments, so open itself fails.
    b.resize(40);
    return b;
}
std::vector<uint8_t> empty(std::vector<uint8_t>) {
    return {};
}
// Overwriting the first two bytes removes the start-of-image marker.
std::vector<uint8_t> wrongMagic(std::vector<uint8_t> b) {
    b[0] = 'G';
    b[1] = 'I';
    return b;
}
// Sets the frame's height and width in the SOF0 segment.
std::vector<uint8_t> withSize(std::vector<uint8_t> b, unsigned w, unsigned h) {
    // After the FF C0 marker, the SOF0 layout is a 2-byte length, a precision byte, then
    // big-endian height and width. The bound keeps i + 8 inside the buffer, and a file without
    // SOF0 becomes empty.
    for (size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = static_cast<uint8_t>(h >> 8);
            b[i + 6] = static_cast<uint8_t>(h);
            b[i + 7] = static_cast<uint8_t>(w >> 8);
            b[i + 8] = static_cast<uint8_t>(w);
            return b;
        }
    }
    return {};
}
std::vector<uint8_t> zeroWidth(std::vector<uint8_t> b) {
    return withSize(std::move(b), 0, 16);
}
std::vector<uint8_t> hugeSize(std::vector<uint8_t> b) {
    // 65000 × 65000 × 3 comes to about 1.27e10 bytes, far above the decode limit, so the reader
    // must report Out of memory.
    return withSize(std::move(b), 65000, 65000);
}
// A 12-bit frame: the precision byte of SOF0.
std::vector<uint8_t> twelveBit(std::vector<uint8_t> b) {
    for (size_t i = 2; i + 4 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 4] = 12;
            return b;
        }
    }
    return {};
}

class BadJpegTest : public ::testing::TestWithParam<BadJpegCase> {};

// A valid 32 × 16 RGB JPEG is written, read back as bytes, spoiled, and written again as the bad
// file.
TEST_P(BadJpegTest, FailsWithTheRightClass) {
    const BadJpegCase& c = GetParam();
    TempDir dir;
    const std::string good = dir.file("good.jpg");
    lumenforge::testing::writeJpeg(good, 32, 16, 3, lumenforge::testing::pattern8(32, 16, 3));
    const std::string bad = dir.file("bad.jpg");
    lumenforge::testing::writeBytes(bad, c.spoil(lumenforge::testing::readBytes(good)));
    expectReadFailure(bad, c.errorClass, c.kind, c.atLoad);
}

// The name function gives each instance its case name in test output.
INSTANTIATE_TEST_SUITE_P(
    Files, BadJpegTest,
    ::testing::Values(
        BadJpegCase{"truncatedInScan", truncatedInScan, "Truncated file", kMsgData, true},
        BadJpegCase{"truncatedInHeader", truncatedInHeader, "Truncated file", kMsgData, false},
        BadJpegCase{"empty", empty, "Truncated file", kMsgData, false},
        BadJpegCase{"wrongMagic", wrongMagic, "Format error", kMsgData, false},
        BadJpegCase{"zeroWidth", zeroWidth, "Format error", kMsgData, false},
        BadJpegCase{"hugeSize", hugeSize, "Out of memory", kMsgMemory, false},
        BadJpegCase{"twelveBit", twelveBit, "Unsupported feature", kMsgParameter, false}),
    [](const ::testing::TestParamInfo<BadJpegCase>& p) { return p.param.name; });

// A file that does not exist fails at open with a system-kind message.
TEST(ReadErrorTest, MissingFileIsAReadError) {
    TempDir dir;
    expectReadFailure(dir.file("missing.jpg"), "Read error", kMsgSystem, false);
}

// When no reader matches the extension, open fails without printing anything to stderr.
TEST(ReadErrorTest, PathWithoutReaderFailsWithoutReport) {
    TempDir dir;
    const std::string path = dir.file("notes.txt");
    lumenforge::testing::writeBytes(path, {1, 2, 3});
    CachedImage image;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(image.open(path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(image.isOpen());
}

// The tool's own outputs read back: every writer and the pixel kind it writes.
struct WrittenCase {
    const char* name;
    const char* file;
    // The writer returns the number of bytes written, so the test treats 0 as failure.
    size_t (*write)(const char*, const ImageRecord&);
    int quality; // -1 for none
    const PixelType* type;
    double tolerance; // relative to the pixel's largest sample; 0 when not RGB
};

class WrittenImageTest : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(WrittenImageTest, ReadsBackWhatTheWriterWrote) {
    const WrittenCase& c = GetParam();
    TempDir dir;
    Image source;
    // An odd 13 × 7 size exercises rows that do not fill whole blocks or runs.
    ASSERT_TRUE(source.allocate(13, 7, kPixelRGBFloat));
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width * 3; ++x)
            source.floatRow(y)[x] = 0.01f + static_cast<float>((x * 7 + y * 13) % 50) * 1.7f;
    // StoNits and the capture date are set with their flags so the test can check that each writer
    // carries them through. Quality is set only when the case gives one.
    ImageRecord record = recordOf(source);
    record.header.StoNits = 250.0f;
    record.header.flags |= kHdrStoNits;
    setHeaderText(record.header.CapDate, "2024:05:01 12:00:00");
    record.header.flags |= kHdrCapDate;
    if (c.quality >= 0) {
        record.header.Quality = c.quality;
        record.header.flags |= kHdrQuality;
    }
    const std::string path = dir.file(c.file);
    ASSERT_GT(c.write(path.c_str(), record), 0u);

    CachedImage image;
    ASSERT_TRUE(image.open(path));
    EXPECT_EQ(image.width(), source.width);
    EXPECT_EQ(image.height(), source.height);
    // This is an assert, because the sample reads below assume the expected float layout.
    ASSERT_EQ(image.pixelType(), c.type);
    EXPECT_NEAR(image.record().number(PhotoRecord::kStoNits), 250.0, 0.01);
    EXPECT_EQ(image.record().text(PhotoRecord::kCapDate), "2024:05:01 12:00:00");
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    // The XYZ cases check only size, type and fields, not samples.
    if (c.tolerance == 0)
        return;
    // RGBE shares one exponent among a pixel's samples.
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const float* in = source.floatRow(y) + x * 3;
            const float* out = pixels->floatRow(y) + x * 3;
            // The allowed error scales with the pixel's largest sample. For example, at 0.008 a
            // pixel whose largest sample is 11.91 allows about 0.095 on each of its three samples.
            const float largest = std::max({in[0], in[1], in[2]});
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(out[k], in[k], c.tolerance * largest) << x << "," << y;
        }
    }
}

// The expected types show that TIFF at quality 100 reads back as RGB float, while quality 90 and
// 50 read back as XYZ float.
INSTANTIATE_TEST_SUITE_P(
    Writers, WrittenImageTest,
    ::testing::Values(
        WrittenCase{"radianceRuns", "out.hdr", writeRadiance, -1, &kPixelRGBFloat, 0.008},
        WrittenCase{"radianceFlat", "out.hdr", writeRadiance, 100, &kPixelRGBFloat, 0.008},
        WrittenCase{"tiffFloat", "out.tif", writeTIFF, 100, &kPixelRGBFloat, 1e-7},
        WrittenCase{"tiffLogLuv", "out.tif", writeTIFF, 90, &kPixelXYZFloat, 0},
        WrittenCase{"tiffLogLuv24", "out.tif", writeTIFF, 50, &kPixelXYZFloat, 0},
        WrittenCase{"openExr", "out.exr", writeOpenEXR, -1, &kPixelRGBFloat, 0.001}),
    [](const ::testing::TestParamInfo<WrittenCase>& p) { return p.param.name; });

} // namespace
