/*
 * Tests writeTIFF by writing images into a scratch directory and reading them back through
 * libtiff. A parameterised suite checks, for each pixel kind and quality, the layout tags, the
 * strip height and the pixels, either as exact bytes or as LogLuv decoded to float and compared
 * within a relative tolerance. The fixed tests check that header fields become tags only when
 * their flag bits are set, how history is joined, how strip heights are chosen, how odd float
 * values are stored, and that bad records are refused silently. The last test checks that an
 * unwritable path yields one printed line with the path and the system's reason. The helpers open
 * files with libtiff's messages silenced and read tags under EXPECT checks.
 */
#include "TiffWriter.h"
#include "ColourMatrix.h"
#include "Message.h"

#include "WriterTestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace lumenforge;

namespace {

// Returning nonzero tells libtiff the message was handled, so read failures inside a test print
// nothing.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Deleter that closes the reader when it leaves scope, including when an ASSERT returns early from
// the test.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffReader = std::unique_ptr<TIFF, TiffCloser>;

// Opens a written file with libtiff, its messages silenced.
TiffReader openForReading(const std::string& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    // Holds null when libtiff cannot open the file, and each caller ASSERTs on that.
    TiffReader tif(TIFFOpenExt(path.c_str(), "r", options));
    TIFFOpenOptionsFree(options);
    return tif;
}

// A missing tag fails the test but still returns 0, so the caller's own comparison runs and
// reports the expected value too.
uint16_t tag16(TIFF* tif, uint32_t tag) {
    uint16_t value = 0;
    EXPECT_EQ(TIFFGetField(tif, tag, &value), 1) << "tag " << tag;
    return value;
}

uint32_t tag32(TIFF* tif, uint32_t tag) {
    uint32_t value = 0;
    EXPECT_EQ(TIFFGetField(tif, tag, &value), 1) << "tag " << tag;
    return value;
}

// Gives a placeholder instead of failing, so tests can assert that a text tag is absent as well as
// check its text.
std::string tagText(TIFF* tif, uint32_t tag) {
    const char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) != 1 || !text)
        return "(absent)";
    return text;
}

// An image of the gradient scaled into the range 24-bit LogLuv can hold.
Image floatImage(int width, int height, const PixelType& type) {
    Image image = writertest::makeGradient(width, height, type);
    // Each sample of each row is scaled through floatRow, so any padding past a row's samples is
    // left alone.
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * type.channels(); ++i)
            image.floatRow(y)[i] /= 8;
    return image;
}

Image imageOf(const PixelType& type, int width, int height) {
    return type.sampleFormat == kSampleFloat ? floatImage(width, height, type)
                                             : writertest::makeGradient(width, height, type);
}

// How a case checks pixels: Exact compares raw bytes; XyzFromRgb converts the source RGB with the
// adapted matrix; Xyz compares the source as it is; Luminance compares only the first channel.
enum class Read { Exact, XyzFromRgb, Xyz, Luminance };

struct LayoutCase {
    const char* name;
    const PixelType* type;
    bool hasQuality;
    int quality;
    uint16_t photometric;
    uint16_t compression;
    uint16_t samples;
    uint16_t sampleFormat; // as the writer sets it
    // The cases fit floor(8192 / encoded row bytes), capped at the height: rgb8 has 300 bytes per
    // row, so 27 rows; 32-bit LogLuv has 400, so 20; LogL has 200, giving 40, which is capped at
    // 30.
    uint32_t rowsPerStrip; // for 100 x 30 pixels
    bool chromaticities;
    Read read;
    // Relative to the pixel's largest value: LogLuv steps are about 0.3 %
    // in luminance (1.1 % at 24 bits, where libtiff also dithers) and 1/410
    // in u' and v' (a 0.0035 cell at 24 bits).
    double tolerance;
};

// Lets gtest show the case's name instead of dumping the struct's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class TiffLayoutTest : public ::testing::TestWithParam<LayoutCase> {
protected:
    writertest::ScratchDir dir;
};

TEST_P(TiffLayoutTest, WritesTheTagsAndPixelsOfItsRow) {
    const LayoutCase& c = GetParam();
    const int width = 100, height = 30;
    const Image image = imageOf(*c.type, width, height);
    ImageRecord record = recordOf(image);
    if (c.hasQuality) {
        record.header.flags = kHdrQuality;
        record.header.Quality = c.quality;
    }
    // Copy of the source bytes, compared after the write to show that the writer converts without
    // touching the caller's buffer.
    const std::vector<uint8_t> before = image.pixels;
    const std::string path = dir.file("out.tif");
    // writeTIFF returns the number of bytes written, and 0 on refusal; the next checks compare it
    // with the size on disk.
    const size_t size = writeTIFF(path.c_str(), record);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(size, writertest::fileSizeOf(path));
    EXPECT_TRUE(image.pixels == before) << "the caller's pixels changed";

    TiffReader tif = openForReading(path);
    ASSERT_TRUE(tif);
    TIFF* t = tif.get();
    EXPECT_EQ(tag32(t, TIFFTAG_IMAGEWIDTH), 100u);
    EXPECT_EQ(tag32(t, TIFFTAG_IMAGELENGTH), 30u);
    EXPECT_EQ(tag16(t, TIFFTAG_PHOTOMETRIC), c.photometric);
    EXPECT_EQ(tag16(t, TIFFTAG_COMPRESSION), c.compression);
    EXPECT_EQ(tag16(t, TIFFTAG_SAMPLESPERPIXEL), c.samples);
    // libtiff records LogLuv and LogL samples in the file as 16-bit signed,
    // whatever form the application hands it.
    const bool log = c.photometric == PHOTOMETRIC_LOGLUV || c.photometric == PHOTOMETRIC_LOGL;
    EXPECT_EQ(tag16(t, TIFFTAG_SAMPLEFORMAT), log ? SAMPLEFORMAT_INT : c.sampleFormat);
    EXPECT_EQ(tag16(t, TIFFTAG_BITSPERSAMPLE), log ? 16 : c.type->bytesPerSample() * 8);
    EXPECT_EQ(tag32(t, TIFFTAG_ROWSPERSTRIP), c.rowsPerStrip);
    EXPECT_EQ(tag16(t, TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
    EXPECT_EQ(tag16(t, TIFFTAG_ORIENTATION), ORIENTATION_TOPLEFT);
    float* primaries = nullptr;
    float* white = nullptr;
    // Chromaticities are expected only for the uncompressed RGB cases; the tool's primaries hold
    // red, green and blue x,y in [0..5] and the white point in [6] and [7].
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_PRIMARYCHROMATICITIES, &primaries) == 1, c.chromaticities);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_WHITEPOINT, &white) == 1, c.chromaticities);
    if (c.chromaticities) {
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(primaries[i], c.type->primaries[i], 1e-5);
        EXPECT_NEAR(white[0], c.type->primaries[6], 1e-5);
        EXPECT_NEAR(white[1], c.type->primaries[7], 1e-5);
    }

    ColourMatrix toXyz{};
    if (c.read != Read::Exact) {
        // Has libtiff decode LogLuv or LogL scanlines to floats (X, Y, Z per pixel, or Y alone);
        // it is set before the scanline size is taken, so the buffer fits the decoded form.
        ASSERT_EQ(TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT), 1);
        ASSERT_TRUE(rgbToXyzAdaptedMatrix(c.type->primaries, toXyz));
    }
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
    // The decoded row must hold at least as many bytes as a source row, since both comparisons
    // below read that far.
    ASSERT_GE(row.size(), static_cast<size_t>(image.width) * c.type->bytesPerPixel());
    const int channels = c.type->channels();
    for (int y = 0; y < height; ++y) {
        ASSERT_EQ(TIFFReadScanline(t, row.data(), static_cast<uint32_t>(y), 0), 1) << "row " << y;
        if (c.read == Read::Exact) {
            // Byte equality also holds for the uncompressed float case, because the floats are
            // stored unchanged.
            ASSERT_EQ(std::memcmp(row.data(), image.row(y), image.width * c.type->bytesPerPixel()),
                      0)
                << "row " << y;
            continue;
        }
        const float* got = reinterpret_cast<const float*>(row.data());
        for (int x = 0; x < width; ++x) {
            const float* in = image.floatRow(y) + channels * x;
            // Only the first channel is filled for Luminance; with one channel the other two
            // entries are never compared.
            float expected[3] = {in[0], 0, 0};
            if (c.read == Read::XyzFromRgb)
                toXyz.apply(in, expected);
            else if (c.read == Read::Xyz)
                std::memcpy(expected, in, sizeof expected);
            // The tolerance scales with the pixel's largest absolute component, so dim pixels get
            // tight bounds: tolerance 0.02 with largest 0.5 allows 0.01 either way. A fully black
            // pixel allows no error at all.
            float largest = 0;
            for (int k = 0; k < channels; ++k)
                largest = std::fmax(largest, std::fabs(expected[k]));
            for (int k = 0; k < channels; ++k)
                ASSERT_NEAR(got[channels * x + k], expected[k], c.tolerance * largest)
                    << "pixel " << x << "," << y << " channel " << k;
        }
    }
}

// In these rows, RGB or XYZ float at quality 51 or above, or with no quality, is stored with the
// 20-row compression code and 0.02 tolerance; at 50 and below it switches to the 27-row code with
// 0.05. Grey float at 99 or none uses single-channel LogL; quality 100 keeps floats exact.
INSTANTIATE_TEST_SUITE_P(
    PixelKinds, TiffLayoutTest,
    ::testing::Values(
        LayoutCase{"rgb8", &kPixelRGB24, false, 0, 2, 1, 3, 1, 27, true, Read::Exact, 0},
        LayoutCase{"rgb16", &kPixelRGB48, false, 0, 2, 1, 3, 1, 13, true, Read::Exact, 0},
        LayoutCase{"grey8", &kPixelGrey8, false, 0, 1, 1, 1, 1, 30, false, Read::Exact, 0},
        LayoutCase{"grey16", &kPixelGrey16, true, 10, 1, 1, 1, 1, 30, false, Read::Exact, 0},
        LayoutCase{"rgbFloat100", &kPixelRGBFloat, true, 100, 2, 1, 3, 3, 6, true, Read::Exact, 0},
        LayoutCase{"rgbFloatDefault", &kPixelRGBFloat, false, 0, 32845, 34676, 3, 3, 20, false,
                   Read::XyzFromRgb, 0.02},
        LayoutCase{"rgbFloat51", &kPixelRGBFloat, true, 51, 32845, 34676, 3, 3, 20, false,
                   Read::XyzFromRgb, 0.02},
        LayoutCase{"rgbFloat50", &kPixelRGBFloat, true, 50, 32845, 34677, 3, 3, 27, false,
                   Read::XyzFromRgb, 0.05},
        LayoutCase{"rgbFloat0", &kPixelRGBFloat, true, 0, 32845, 34677, 3, 3, 27, false,
                   Read::XyzFromRgb, 0.05},
        LayoutCase{"xyzFloat100", &kPixelXYZFloat, true, 100, 32845, 34676, 3, 3, 20, false,
                   Read::Xyz, 0.02},
        LayoutCase{"xyzFloat51", &kPixelXYZFloat, true, 51, 32845, 34676, 3, 3, 20, false,
                   Read::Xyz, 0.02},
        LayoutCase{"xyzFloat50", &kPixelXYZFloat, true, 50, 32845, 34677, 3, 3, 27, false,
                   Read::Xyz, 0.05},
        LayoutCase{"greyFloat100", &kPixelGreyFloat, true, 100, 1, 1, 1, 3, 20, false, Read::Exact,
                   0},
        LayoutCase{"greyFloat99", &kPixelGreyFloat, true, 99, 32844, 34676, 1, 3, 30, false,
                   Read::Luminance, 0.01},
        LayoutCase{"greyFloatDefault", &kPixelGreyFloat, false, 0, 32844, 34676, 1, 3, 30, false,
                   Read::Luminance, 0.01}),
    [](const auto& tc) { return std::string(tc.param.name); });

class TiffWriterTest : public ::testing::Test {
protected:
    writertest::ScratchDir dir;
};

TEST_F(TiffWriterTest, HeaderFieldsBecomeTags) {
    const Image image = floatImage(16, 4, kPixelRGBFloat);
    ImageRecord record = recordOf(image);
    // Half pixel aspect with XDensity 300 gives 300 across and 300 × 0.5 = 150 down.
    record.pixelAspect = 0.5f;
    ImageHeader& h = record.header;
    // The kHdrSource flag is the only one covering Make, Model and Version, which become the make,
    // model and software tags.
    h.flags = kHdrCapDate | kHdrSource | kHdrStoNits | kHdrOwner | kHdrHistory | kHdrXDensity;
    setHeaderText(h.CapDate, "2008:02:28 12:34:56");
    setHeaderText(h.Make, "NIKON CORPORATION");
    setHeaderText(h.Model, "NIKON D200");
    setHeaderText(h.Version, "Ver.2.00");
    h.StoNits = 250.5f;
    setHeaderText(h.Owner, "A. Photographer");
    setHeaderText(h.History, "a\nb\n");
    h.XDensity = 300;
    const std::string path = dir.file("tags.tif");
    ASSERT_GT(writeTIFF(path.c_str(), record), 0u);

    TiffReader tif = openForReading(path);
    ASSERT_TRUE(tif);
    TIFF* t = tif.get();
    EXPECT_EQ(tagText(t, TIFFTAG_DATETIME), "2008:02:28 12:34:56");
    EXPECT_EQ(tagText(t, TIFFTAG_MAKE), "NIKON CORPORATION");
    EXPECT_EQ(tagText(t, TIFFTAG_MODEL), "NIKON D200");
    EXPECT_EQ(tagText(t, TIFFTAG_SOFTWARE), "Ver.2.00");
    EXPECT_EQ(tagText(t, TIFFTAG_ARTIST), "A. Photographer");
    EXPECT_EQ(tagText(t, TIFFTAG_IMAGEDESCRIPTION), "a;b");
    float xres = 0, yres = 0;
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres), 1);
    EXPECT_FLOAT_EQ(xres, 300);
    EXPECT_FLOAT_EQ(yres, 150);
    EXPECT_EQ(tag16(t, TIFFTAG_RESOLUTIONUNIT), RESUNIT_INCH);
    double stoNits = 0;
    // StoNits is read from a tag that libtiff returns as a double; 250.5 survives the
    // float-to-double round trip exactly.
    ASSERT_EQ(TIFFGetField(t, 37439, &stoNits), 1);
    EXPECT_DOUBLE_EQ(stoNits, 250.5);
}

TEST_F(TiffWriterTest, FieldsWithoutTheirBitsAreLeftOut) {
    const Image image = floatImage(16, 4, kPixelRGBFloat);
    // The flags are never set here, so every text field and StoNits must be left out even though
    // each holds a value.
    ImageRecord record = recordOf(image);
    ImageHeader& h = record.header;
    setHeaderText(h.CapDate, "2008:02:28 12:34:56");
    setHeaderText(h.Make, "NIKON CORPORATION");
    h.StoNits = 250.5f;
    setHeaderText(h.Owner, "A. Photographer");
    setHeaderText(h.History, "a\nb\n");
    h.XDensity = 300;
    const std::string path = dir.file("bare.tif");
    ASSERT_GT(writeTIFF(path.c_str(), record), 0u);

    TiffReader tif = openForReading(path);
    ASSERT_TRUE(tif);
    TIFF* t = tif.get();
    for (uint32_t tag : {TIFFTAG_DATETIME, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_SOFTWARE,
                         TIFFTAG_ARTIST, TIFFTAG_IMAGEDESCRIPTION})
        EXPECT_EQ(tagText(t, tag), "(absent)") << "tag " << tag;
    double stoNits = 0;
    EXPECT_EQ(TIFFGetField(t, 37439, &stoNits), 0);
    float xres = 0, yres = 0;
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres), 1);
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres), 1);
    // Without the density flag, both resolutions fall back to 72, whatever XDensity holds.
    EXPECT_FLOAT_EQ(xres, 72);
    EXPECT_FLOAT_EQ(yres, 72);
}

// One trailing newline is dropped, each inner newline becomes ';', and an empty line leaves two
// semicolons side by side.
TEST_F(TiffWriterTest, HistoryBecomesOneLineJoinedBySemicolons) {
    const struct {
        const char* history;
        const char* description;
    } cases[] = {
        {"a\nb\n", "a;b"},
        {"one line\n", "one line"},
        {"no newline", "no newline"},
        {"a\n\nb\n", "a;;b"},
    };
    const Image image = floatImage(8, 2, kPixelRGBFloat);
    for (const auto& c : cases) {
        ImageRecord record = recordOf(image);
        record.header.flags = kHdrHistory;
        setHeaderText(record.header.History, c.history);
        // Each case overwrites the same file before it is reopened and read.
        const std::string path = dir.file("history.tif");
        ASSERT_GT(writeTIFF(path.c_str(), record), 0u);
        TiffReader tif = openForReading(path);
        ASSERT_TRUE(tif);
        EXPECT_EQ(tagText(tif.get(), TIFFTAG_IMAGEDESCRIPTION), c.description) << c.history;
    }
}

TEST_F(TiffWriterTest, StripsHoldAboutEightKilobytes) {
    const struct {
        const char* name;
        int width, height, quality;
        uint32_t rowsPerStrip;
    } cases[] = {
        {"floatRowsOver8K", 700, 3, 100, 1}, {"floatRowsJustUnder8K", 682, 3, 100, 1},
        {"cappedAtHeight", 10, 3, 100, 3},   {"logLuvWide", 3000, 2, 90, 1},
        {"logLuv24", 64, 200, 40, 42},
    };
    for (const auto& c : cases) {
        const Image image = floatImage(c.width, c.height, kPixelRGBFloat);
        ImageRecord record = recordOf(image);
        record.header.flags = kHdrQuality;
        record.header.Quality = c.quality;
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ASSERT_GT(writeTIFF(path.c_str(), record), 0u) << c.name;
        TiffReader tif = openForReading(path);
        ASSERT_TRUE(tif);
        EXPECT_EQ(tag32(tif.get(), TIFFTAG_ROWSPERSTRIP), c.rowsPerStrip) << c.name;
    }
}

TEST_F(TiffWriterTest, OddValuesInLogLuvStayReadable) {
    Image image;
    ASSERT_TRUE(image.allocate(4, 1, kPixelRGBFloat));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float pixels[4][3] = {{nan, nan, nan}, {0, 0, 0}, {-1, -1, -1}, {1, 1, 1}};
    std::memcpy(image.floatRow(0), pixels, sizeof pixels);
    // With no quality set, this is written as LogLuv, as in the rgbFloatDefault case.
    ImageRecord record = recordOf(image);
    const std::string path = dir.file("odd.tif");
    ASSERT_GT(writeTIFF(path.c_str(), record), 0u);
    TiffReader tif = openForReading(path);
    ASSERT_TRUE(tif);
    ASSERT_EQ(TIFFSetField(tif.get(), TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT), 1);
    // Four pixels of three decoded floats each; pixel 3 (white) starts at index 9.
    float row[12];
    ASSERT_EQ(TIFFReadScanline(tif.get(), row, 0, 0), 1);
    // Samples 0 to 5 cover the NaN pixel and the black pixel; the negative pixel's output is not
    // checked.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(row[i], 0.0f) << "sample " << i; // not-a-number and black read as black
    // The tool's white is stored at the equal-energy chromaticity.
    EXPECT_NEAR(row[9], 1.0f, 0.01f);
    EXPECT_NEAR(row[10], 1.0f, 0.01f);
    EXPECT_NEAR(row[11], 1.0f, 0.01f);
}

TEST_F(TiffWriterTest, RefusesWhatItCannotWrite) {
    const Image rgb = floatImage(8, 2, kPixelRGBFloat);
    const Image xyz = floatImage(8, 2, kPixelXYZFloat);
    // A 16-bit XYZ pixel type, one of the kinds the writer refuses.
    static const PixelType kXyz16 = {kSample16, kSpaceXYZ, 1.0f, {}};
    const Image xyz16 = writertest::makeGradient(8, 2, kXyz16);
    ImageRecord noPixels = recordOf(rgb);
    noPixels.pixels = nullptr;
    ImageRecord noHeight = recordOf(rgb);
    noHeight.height = 0;
    ImageRecord rgbAbove100 = recordOf(rgb);
    rgbAbove100.header.flags = kHdrQuality;
    rgbAbove100.header.Quality = 101;
    ImageRecord xyzAbove100 = recordOf(xyz);
    xyzAbove100.header.flags = kHdrQuality;
    xyzAbove100.header.Quality = 150;
    ImageRecord shortStride = recordOf(rgb);
    // 12 bytes is far below the 8 × 12 = 96 that one row of RGB floats needs.
    shortStride.rowStride = 12;
    const struct {
        const char* name;
        ImageRecord record;
    } cases[] = {
        {"noPixels", noPixels},       {"noHeight", noHeight},     {"rgbAbove100", rgbAbove100},
        {"xyzAbove100", xyzAbove100}, {"xyz16", recordOf(xyz16)}, {"shortStride", shortStride},
    };
    // Every refusal must return 0 and print nothing, so only write failures produce messages.
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(writeTIFF(path.c_str(), c.record), 0u) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    }
    // Empty and null paths are also refused, with stderr left uncaptured.
    EXPECT_EQ(writeTIFF("", recordOf(rgb)), 0u);
    EXPECT_EQ(writeTIFF(nullptr, recordOf(rgb)), 0u);
}

// libtiff's own messages stay unprinted; the user hears the path and the
// system's reason in one line.
TEST_F(TiffWriterTest, UnwritableDestinationIsNamedWithTheSystemsReason) {
    const Image image = floatImage(64, 8, kPixelRGBFloat);
    const struct {
        std::string path;
        int reason;
    } cases[] = {{dir.file("missing/folder/out.tif"), ENOENT}, {"/dev/full", ENOSPC}};
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(writeTIFF(c.path.c_str(), recordOf(image)), 0u) << c.path;
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(c.path + ": "), std::string::npos) << printed;
        EXPECT_NE(printed.find(std::strerror(c.reason)), std::string::npos) << printed;
        // Exactly one newline, and it is the last character, so the message is a single line.
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line: " << printed;
    }
}

} // namespace
