/*
 * Tests writeRadiance by writing ImageRecords into a scratch directory, checking that the returned
 * size equals the size on disk, then decoding the file with the test decoder and comparing its
 * header lines, resolution string, row encoding and pixels. Header lines are expected only for
 * fields whose flag bit is set, and flat rows only for Quality 100 or for widths that run-length
 * rows cannot hold. Inputs the writer refuses must return 0 and leave no file behind. A failed
 * write must print one stderr line naming the path and the system's reason.
 */
#include "RadianceWriter.h"
#include "Message.h"
#include "Rgbe.h"

#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace lumenforge;
using writertest::RadiancePicture;

namespace {

// Every test writes into the one ScratchDir, so cases inside a loop use distinct file names.
class RadianceWriterTest : public ::testing::Test {
protected:
    writertest::ScratchDir dir;

    // Writes, checks the returned size against the file and decodes it.
    RadiancePicture writeAndDecode(const ImageRecord& record, const std::string& name = "out.hdr") {
        const std::string path = dir.file(name);
        const size_t size = writeRadiance(path.c_str(), record);
        EXPECT_GT(size, 0u);
        EXPECT_EQ(size, writertest::fileSizeOf(path));
        RadiancePicture picture;
        std::string error;
        EXPECT_TRUE(writertest::decodeRadiance(path, picture, error)) << error;
        return picture;
    }
};

// The tolerance is the pixel's largest component divided by 128, because RGBE stores one shared
// exponent with 8-bit mantissas. For a largest component of 1.0 that allows 0.0078, and a black
// pixel must decode exactly. A failing ASSERT here returns only from this helper.
void expectPixelsMatch(const Image& image, const RadiancePicture& picture) {
    ASSERT_EQ(picture.width, image.width);
    ASSERT_EQ(picture.height, image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const float* in = image.floatRow(y) + 3 * x;
            float out[3];
            picture.colour(x, y, out);
            const float largest = std::fmax(in[0], std::fmax(in[1], in[2]));
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(out[c], in[c], largest / 128.0) << x << "," << y << " c" << c;
        }
    }
}

// Sets every flag whose header line HeaderLinesComeInOrder expects. Source 0 selects the CAMERA
// line.
ImageHeader fullHeader() {
    ImageHeader h;
    h.flags =
        kHdrSource | kHdrStoNits | kHdrXAngle | kHdrOwner | kHdrCapDate | kHdrHistory | kHdrInfo;
    h.Source = 0;
    setHeaderText(h.Make, "NIKON");
    setHeaderText(h.Model, "D200");
    setHeaderText(h.Version, "2.00");
    h.StoNits = 100;
    h.XAngle = 60;
    setHeaderText(h.Owner, "A. Photographer");
    setHeaderText(h.CapDate, "2008:02:28 12:00:00");
    setHeaderText(h.History, "lumenforge -o x.hdr\nmerged 3 exposures\n");
    setHeaderText(h.info, "GAMMA=1\n");
    return h;
}

TEST_F(RadianceWriterTest, HeaderLinesComeInOrder) {
    const Image image = writertest::makeGradient(32, 16, kPixelRGBFloat);
    ImageRecord record = recordOf(image);
    record.header = fullHeader();
    const RadiancePicture picture = writeAndDecode(record);
    // StoNits 100 gives EXPOSURE 1.79 for RGB, while the XYZ test gets 0.01 from the same value.
    // The vertical view angle follows from the horizontal angle and the image shape: 2·atan(tan
    // 30°·16/32) ≈ 32.204°. The History text becomes one line per newline, and the PRIMARIES line
    // carries the Rec. 709 primaries with a D65 white.
    const std::vector<std::string> expected = {
        "#?RADIANCE",
        "CAMERA= NIKON D200 version 2.00",
        "EXPOSURE=1.790000e+00",
        "VIEW= -vtv -vh 60.000000 -vv 32.204228",
        "OWNER= A. Photographer",
        "CAPDATE= 2008:02:28 12:00:00",
        "lumenforge -o x.hdr",
        "merged 3 exposures",
        "GAMMA=1",
        "PRIMARIES= 0.6400 0.3300 0.3000 0.6000 0.1500 0.0600 0.3127 0.3290",
        "FORMAT=32-bit_rle_rgbe",
    };
    EXPECT_EQ(picture.headerLines, expected);
    // The resolution line gives the height first and then the width, with rows from the top.
    EXPECT_EQ(picture.resolution, "-Y 16 +X 32");
    EXPECT_FALSE(picture.anyRowFlat);
    expectPixelsMatch(image, picture);
}

// XYZ pixels take the xyze format, omit the PRIMARIES line, and get 1/StoNits as their exposure:
// 100 gives 1.000000e-02.
TEST_F(RadianceWriterTest, XyzHasItsOwnExposureAndFormatAndNoPrimaries) {
    const Image image = writertest::makeGradient(20, 3, kPixelXYZFloat);
    ImageRecord record = recordOf(image);
    record.header.flags = kHdrStoNits;
    record.header.StoNits = 100;
    const RadiancePicture picture = writeAndDecode(record);
    const std::vector<std::string> expected = {"#?RADIANCE", "EXPOSURE=1.000000e-02",
                                               "FORMAT=32-bit_rle_xyze"};
    EXPECT_EQ(picture.headerLines, expected);
    expectPixelsMatch(image, picture);
}

// The Source value picks the line: 0 gives CAMERA, 1 and 2 give SCANNER, and 4 and 5 give SOFTWARE
// with the model before the maker. Source 3 gives no line. A View text replaces the angle-derived
// VIEW and loses its trailing newline, an XAngle of 0.05 and a StoNits of 0 write nothing, and
// fields with their bits clear are ignored.
TEST_F(RadianceWriterTest, OptionalLinesFollowTheirBits) {
    const auto sourced = [](int source) {
        ImageHeader h;
        h.flags = kHdrSource;
        h.Source = source;
        setHeaderText(h.Make, "Maker");
        setHeaderText(h.Model, "Model");
        setHeaderText(h.Version, "1.2");
        return h;
    };
    const auto viewed = [](const char* view) {
        ImageHeader h;
        h.flags = kHdrView | kHdrXAngle;
        h.XAngle = 50;
        setHeaderText(h.View, view);
        return h;
    };
    ImageHeader clearBits = fullHeader();
    clearBits.flags = 0;
    ImageHeader narrowAngle;
    narrowAngle.flags = kHdrXAngle;
    narrowAngle.XAngle = 0.05f;
    ImageHeader zeroStoNits;
    zeroStoNits.flags = kHdrStoNits;
    ImageHeader multiLineOwner;
    multiLineOwner.flags = kHdrOwner | kHdrHistory;
    setHeaderText(multiLineOwner.Owner, "one\n\ntwo");
    setHeaderText(multiLineOwner.History, "no final newline");
    ImageHeader wideAngle;
    wideAngle.flags = kHdrXAngle;
    wideAngle.XAngle = 60;

    const struct {
        const char* name;
        ImageHeader header;
        float aspect;
        std::vector<std::string> extra; // lines between the signature and PRIMARIES
    } cases[] = {
        {"camera", sourced(0), 1, {"CAMERA= Maker Model version 1.2"}},
        {"scanner1", sourced(1), 1, {"SCANNER= Maker Model version 1.2"}},
        {"scanner2", sourced(2), 1, {"SCANNER= Maker Model version 1.2"}},
        {"software4", sourced(4), 1, {"SOFTWARE= Model 1.2 by Maker"}},
        {"software5", sourced(5), 1, {"SOFTWARE= Model 1.2 by Maker"}},
        {"otherSource", sourced(3), 1, {}},
        {"fieldsWithoutBits", clearBits, 1, {}},
        {"viewWinsOverAngle", viewed("-vtv -vh 40 -vv 30"), 1, {"VIEW= -vtv -vh 40 -vv 30"}},
        {"viewWithNewline", viewed("-vtv -vh 40\n"), 1, {"VIEW= -vtv -vh 40"}},
        {"angleTooSmall", narrowAngle, 1, {}},
        {"noExposureFromZero", zeroStoNits, 1, {}},
        {"textCannotEndTheHeader", multiLineOwner, 1, {"OWNER= one  two", "no final newline"}},
        {"angleWithAspect", wideAngle, 0.5f, {"VIEW= -vtv -vh 60.000000 -vv 60.000000"}},
    };
    for (const auto& c : cases) {
        const Image image = writertest::makeGradient(32, 16, kPixelRGBFloat);
        ImageRecord record = recordOf(image);
        record.header = c.header;
        record.pixelAspect = c.aspect;
        const RadiancePicture picture = writeAndDecode(record, std::string(c.name) + ".hdr");
        std::vector<std::string> expected = {"#?RADIANCE"};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        expected.push_back("PRIMARIES= 0.6400 0.3300 0.3000 0.6000 0.1500 0.0600 0.3127 0.3290");
        // PIXASPECT holds the reciprocal of pixelAspect: 0.5 is written as 2. The same 0.5 doubles
        // the VIEW -vv to 2·atan(tan 30°·0.5/0.5) = 60°.
        if (c.aspect != 1)
            expected.push_back("PIXASPECT=2.000000");
        expected.push_back("FORMAT=32-bit_rle_rgbe");
        EXPECT_EQ(picture.headerLines, expected) << c.name;
    }
}

// No PIXASPECT line is written within ±1% of square, so 0.995 and 1.005 omit it. For 1.25 the line
// holds 1/1.25 = 0.8.
TEST_F(RadianceWriterTest, PixelAspectLineOnlyOutsideOnePercent) {
    for (const float aspect : {0.995f, 1.005f, 0.98f, 1.25f}) {
        const Image image = writertest::makeGradient(10, 2, kPixelRGBFloat);
        ImageRecord record = recordOf(image);
        record.pixelAspect = aspect;
        const RadiancePicture picture = writeAndDecode(record);
        bool found = false;
        for (const auto& line : picture.headerLines) {
            // rfind from position 0 tests for a prefix; substr(10) skips the 10 characters of
            // "PIXASPECT=".
            if (line.rfind("PIXASPECT=", 0) == 0) {
                found = true;
                EXPECT_NEAR(std::stod(line.substr(10)), 1.0 / aspect, 1e-6) << aspect;
            }
        }
        EXPECT_EQ(found, aspect < 0.99f || aspect > 1.01f) << aspect;
    }
}

// Only a Quality of 100 with its bit set forces flat rows: 99, or 100 with the bit clear, still
// gives run-length rows. Width alone also decides: 5 and 0x8003 are flat, while 64 and 0x7fff use
// run lengths.
TEST_F(RadianceWriterTest, QualityChoosesRunLengthOrFlatRows) {
    const struct {
        const char* name;
        bool hasQuality;
        int quality;
        int width;
        bool flat;
    } cases[] = {
        {"noQuality", false, 0, 64, false},
        {"quality99", true, 99, 64, false},
        {"quality100", true, 100, 64, true},
        {"quality100ButBitClear", false, 100, 64, false},
        {"narrowIsFlatAnyway", false, 0, 5, true},
        {"beyondRunLengthWidth", false, 0, 0x8000 + 3, true},
        {"widestRunLength", false, 0, 0x7fff, false},
    };
    for (const auto& c : cases) {
        const Image image = writertest::makeGradient(c.width, 3, kPixelRGBFloat);
        ImageRecord record = recordOf(image);
        record.header.Quality = c.quality;
        record.header.flags = c.hasQuality ? uint32_t{kHdrQuality} : 0u;
        const RadiancePicture picture = writeAndDecode(record, std::string(c.name) + ".hdr");
        EXPECT_EQ(picture.anyRowFlat, c.flat) << c.name;
        expectPixelsMatch(image, picture);
        if (c.flat) {
            // A flat file holds no run markers. Its size is each header line plus its newline, the
            // blank line and the resolution line (hence +2), then 4 bytes per pixel. Width 5 over
            // 3 rows adds 60 bytes.
            size_t headerBytes = picture.resolution.size() + 2;
            for (const auto& line : picture.headerLines)
                headerBytes += line.size() + 1;
            EXPECT_EQ(writertest::fileSizeOf(dir.file(std::string(c.name) + ".hdr")),
                      headerBytes + static_cast<size_t>(c.width) * 3 * 4)
                << c.name;
        }
    }
}

// The pixels cover a negative red, a negative brightness, a NaN and an in-gamut colour. Flat rows
// clip them while run-length rows do not, so each pixel is compared across both encodings.
TEST_F(RadianceWriterTest, FlatRowsClipNegativeColoursTowardsGrey) {
    Image image;
    ASSERT_TRUE(image.allocate(4, 1, kPixelRGBFloat));
    const float pixels[4][3] = {{-0.5f, 1.0f, 0.2f},
                                {-4.0f, 0.1f, 0.1f},
                                {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f},
                                {0.25f, 0.5f, 1.0f}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c)
            image.floatRow(0)[3 * x + c] = pixels[x][c];
    ImageRecord record = recordOf(image);

    record.header.flags = kHdrQuality;
    record.header.Quality = 100;
    const RadiancePicture flat = writeAndDecode(record, "flat.hdr");
    record.header.flags = 0;
    const RadiancePicture rle = writeAndDecode(record, "rle.hdr");

    float out[3];
    // Clipped: red reaches 0 and green moves down towards the grey of the
    // brightness 0.5505, instead of red alone being cut off.
    flat.colour(0, 0, out);
    EXPECT_LT(out[0], 0.01f);
    EXPECT_NEAR(out[1], 0.786f, 0.01f);
    rle.colour(0, 0, out);
    EXPECT_NEAR(out[1], 1.0f, 0.01f);
    // Brightness below zero: black.
    flat.colour(1, 0, out);
    // rgbe holds 4 bytes per pixel with the exponent last, and an exponent of 0 means black.
    EXPECT_EQ(flat.rgbe[4 + 3], 0);
    // A component that is not a number: the clip has no brightness and
    // makes the pixel black; unclipped, that component alone counts as 0.
    EXPECT_EQ(flat.rgbe[8 + 3], 0);
    // Byte 8 is the red mantissa of pixel 2.
    EXPECT_EQ(rle.rgbe[8 + 0], 0);
    rle.colour(2, 0, out);
    EXPECT_NEAR(out[1], 1.0f, 0.01f);
    // Colours in the gamut are stored as they are.
    flat.colour(3, 0, out);
    EXPECT_NEAR(out[0], 0.25f, 0.005f);
    EXPECT_NEAR(out[2], 1.0f, 0.005f);
}

// The cases are null pixels, zero width, negative height, a stride of 8 bytes that is shorter than
// 8 float RGB pixels, 8-bit RGB and grey floats. Each must be refused before any file is opened.
TEST_F(RadianceWriterTest, RefusesWhatItCannotWriteWithoutCreatingAFile) {
    const Image rgb = writertest::makeGradient(8, 2, kPixelRGBFloat);
    const Image rgb8 = writertest::makeGradient(8, 2, kPixelRGB24);
    const Image grey = writertest::makeGradient(8, 2, kPixelGreyFloat);
    ImageRecord noPixels = recordOf(rgb);
    noPixels.pixels = nullptr;
    ImageRecord noWidth = recordOf(rgb);
    noWidth.width = 0;
    ImageRecord negativeHeight = recordOf(rgb);
    negativeHeight.height = -1;
    ImageRecord shortStride = recordOf(rgb);
    shortStride.rowStride = 8;
    const struct {
        const char* name;
        ImageRecord record;
    } cases[] = {
        {"noPixels", noPixels},
        {"noWidth", noWidth},
        {"negativeHeight", negativeHeight},
        {"shortStride", shortStride},
        {"eightBit", recordOf(rgb8)},
        {"greyFloat", recordOf(grey)},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".hdr");
        EXPECT_EQ(writeRadiance(path.c_str(), c.record), 0u) << c.name;
        EXPECT_FALSE(writertest::fileExists(path)) << c.name;
    }
    EXPECT_EQ(writeRadiance("", recordOf(rgb)), 0u);
    EXPECT_EQ(writeRadiance(nullptr, recordOf(rgb)), 0u);
}

// A missing folder fails at open with ENOENT, and /dev/full fails on write with ENOSPC. Both paths
// must produce the path followed by ": ", the strerror text, and exactly one newline, placed at
// the end.
TEST_F(RadianceWriterTest, UnwritableDestinationIsNamedWithTheSystemsReason) {
    const Image image = writertest::makeGradient(64, 8, kPixelRGBFloat);
    const struct {
        std::string path;
        int reason;
    } cases[] = {{dir.file("missing/folder/out.hdr"), ENOENT}, {"/dev/full", ENOSPC}};
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(writeRadiance(c.path.c_str(), recordOf(image)), 0u) << c.path;
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(c.path + ": "), std::string::npos) << printed;
        EXPECT_NE(printed.find(std::strerror(c.reason)), std::string::npos) << printed;
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line: " << printed;
    }
}

} // namespace
