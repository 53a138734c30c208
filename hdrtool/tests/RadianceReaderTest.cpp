/*
 * Builds Radiance pictures in memory and writes them to temporary files: a magic line, header
 * lines, a resolution line, and scanlines in one of three codings. It then reads them back through
 * CachedImage. pixelAt is the only source of pixel values, so the encoder and the checks that
 * recompute values with decoded agree on what each file holds. Other tests check that header lines
 * land in PhotoRecord fields and that XYZE loads as float XYZ. They also check that each malformed
 * file fails with a given error class and kind.
 */
#include "ImageCache.h"
#include "ImageFixtures.h"
#include "ReadChecks.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace lumenforge;
using lumenforge::testing::expectReadFailure;
using lumenforge::testing::TempDir;

namespace {

using Rgbe = std::array<uint8_t, 4>;

// The mantissa plus one half is scaled by 2^(exponent-136), which is 2^(exponent-128)/256, and an
// exponent of 0 means black whatever the mantissa. For example, mantissa 128 with exponent 129
// gives 128.5 / 128 = 1.00390625.
float decoded(uint8_t mantissa, uint8_t exponent) {
    return exponent == 0 ? 0.0f : (mantissa + 0.5f) * std::ldexp(1.0f, exponent - 136);
}

// Pixels with runs and an occasional zero; never 1,1,1 nor 2,2 in front.
Rgbe pixelAt(int x, int y) {
    // Every pixel whose x + y leaves 5 modulo 11 is all zero, which decodes to black.
    if ((x + y) % 11 == 5)
        return {0, 0, 0, 0};
    // Red stays in 30..229 and green in 40..239, so a non-zero pixel never opens with 1 or 2. Red
    // changes only every four columns, and blue and the exponent (125..129) depend only on the
    // row, which gives the run codings runs to find.
    return {static_cast<uint8_t>(30 + ((x / 4) * 50 + y * 10) % 200),
            static_cast<uint8_t>(40 + (x * 7 + y) % 200), static_cast<uint8_t>(3 + y * 13 % 250),
            static_cast<uint8_t>(125 + y % 5)};
}

// Flat stores four raw bytes per pixel. OldRuns writes each distinct pixel followed by a
// 1,1,1,count repeat marker. Runs writes a 2,2 line header and then each component as run and
// literal blocks.
enum class Coding { Flat, Runs, OldRuns };

void appendScanline(std::vector<uint8_t>& out, const std::vector<Rgbe>& line, Coding coding) {
    const int width = static_cast<int>(line.size());
    if (coding == Coding::Flat) {
        for (const Rgbe& p : line)
            out.insert(out.end(), p.begin(), p.end());
    } else if (coding == Coding::OldRuns) {
        for (int x = 0; x < width;) {
            int n = 1;
            // Equality compares all four bytes, so only identical pixels join a group.
            while (x + n < width && line[x + n] == line[x] && n < 256)
                ++n;
            out.insert(out.end(), line[x].begin(), line[x].end());
            if (n > 1) {
                // One repeat count byte each: counts up to 255.
                const int repeat = n - 1;
                // Three equal pixels thus become the pixel followed by 1, 1, 1, 2.
                out.insert(out.end(), {1, 1, 1, static_cast<uint8_t>(repeat)});
            }
            x += n;
        }
    } else {
        // The line header holds the width big-endian after 2, 2, so a width of 300 is stored as 1,
        // 44.
        out.insert(out.end(),
                   {2, 2, static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width)});
        // Components go out one after another: all red bytes of the line, then green, then blue,
        // then the exponent.
        for (int c = 0; c < 4; ++c) {
            for (int x = 0; x < width;) {
                int run = 1;
                while (x + run < width && line[x + run][c] == line[x][c] && run < 127)
                    ++run;
                // A run of three or more becomes a count byte above 128 and one value; for
                // example, four equal bytes give 132 and then the byte.
                if (run >= 3) {
                    out.push_back(static_cast<uint8_t>(128 + run));
                    out.push_back(line[x][c]);
                    x += run;
                    continue;
                }
                int n = 0;
                // Literals stop at 128 bytes or just before three equal bytes, which the next pass
                // then codes as a run. Here n is at least one, because fewer than three equal
                // bytes start at x.
                while (x + n < width && n < 128) {
                    if (x + n + 2 < width && line[x + n][c] == line[x + n + 1][c] &&
                        line[x + n][c] == line[x + n + 2][c])
                        break;
                    ++n;
                }
                out.push_back(static_cast<uint8_t>(n));
                for (int i = 0; i < n; ++i)
                    out.push_back(line[x + i][c]);
                x += n;
            }
        }
    }
}

std::vector<uint8_t> picture(const std::string& header, const std::string& resolution, int width,
                             int height, Coding coding) {
    // Each header line carries its own newline, so the added newline leaves the blank line that
    // ends the header. An empty header gives the magic line followed directly by that blank line.
    const std::string text = "#?RADIANCE\n" + header + "\n" + resolution + "\n";
    std::vector<uint8_t> out(text.begin(), text.end());
    for (int y = 0; y < height; ++y) {
        std::vector<Rgbe> line;
        for (int x = 0; x < width; ++x)
            line.push_back(pixelAt(x, y));
        appendScanline(out, line, coding);
    }
    return out;
}

struct PictureCase {
    const char* name;
    int width;
    int height;
    Coding coding;
    const char* resolution; // printf pattern of height, width
    // flipY marks a +Y picture whose first stored scanline is the bottom image row, and flipX
    // marks -X, stored right to left.
    bool flipY;
    bool flipX;
};

class RadianceRoundTripTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(RadianceRoundTripTest, DecodesEveryScanLine) {
    const PictureCase& c = GetParam();
    TempDir dir;
    char resolution[64];
    // Height goes first, matching every pattern, so "-Y %d +X %d" with 7 rows of 40 gives "-Y 7 +X
    // 40".
    std::snprintf(resolution, sizeof resolution, c.resolution, c.height, c.width);
    const std::string path = dir.file("p.hdr");
    lumenforge::testing::writeBytes(
        path, picture("FORMAT=32-bit_rle_rgbe\n", resolution, c.width, c.height, c.coding));
    CachedImage image;
    ASSERT_TRUE(image.open(path));
    EXPECT_EQ(image.pixelType(), &kPixelRGBFloat);
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->width, c.width);
    ASSERT_EQ(pixels->height, c.height);
    for (int line = 0; line < c.height; ++line) {
        const float* row = pixels->floatRow(c.flipY ? c.height - 1 - line : line);
        for (int x = 0; x < c.width; ++x) {
            const Rgbe p = pixelAt(c.flipX ? c.width - 1 - x : x, line);
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(row[x * 3 + k], decoded(p[k], p[3])) << x << "," << line;
        }
    }
}

// The runs case is 300 wide. That is above 255, so the width's high byte is non-zero, and above
// 128, so green's literal blocks must split.
INSTANTIATE_TEST_SUITE_P(
    Codings, RadianceRoundTripTest,
    ::testing::Values(PictureCase{"flat", 40, 7, Coding::Flat, "-Y %d +X %d", false, false},
                      PictureCase{"runs", 300, 5, Coding::Runs, "-Y %d +X %d", false, false},
                      PictureCase{"oldRuns", 60, 4, Coding::OldRuns, "-Y %d +X %d", false, false},
                      PictureCase{"narrowIsOldStyle", 5, 6, Coding::OldRuns, "-Y %d +X %d", false,
                                  false},
                      PictureCase{"bottomUp", 20, 6, Coding::Runs, "+Y %d +X %d", true, false},
                      PictureCase{"rightToLeft", 20, 3, Coding::Flat, "-Y %d -X %d", false, true}),
    [](const ::testing::TestParamInfo<PictureCase>& p) { return p.param.name; });

// This is one row of two pixels. The first decodes to 128.5, 64.5 and 0.5 over 128, and the second
// has exponent 0, so it is black despite its 255 mantissas.
TEST(RadianceReaderTest, KnownValuesDecode) {
    TempDir dir;
    const std::string path = dir.file("known.rgbe");
    std::string text = "#?RADIANCE\n\n-Y 1 +X 2\n";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), {128, 64, 0, 129, 255, 255, 255, 0});
    lumenforge::testing::writeBytes(path, bytes);
    CachedImage image;
    ASSERT_TRUE(image.open(path));
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    const float* p = pixels->floatRow(0);
    EXPECT_FLOAT_EQ(p[0], 1.00390625f);
    EXPECT_FLOAT_EQ(p[1], 0.50390625f);
    EXPECT_FLOAT_EQ(p[2], 0.00390625f);
    EXPECT_EQ(p[3], 0.0f);
    EXPECT_EQ(p[5], 0.0f);
}

TEST(RadianceReaderTest, HeaderLinesMapBackToTheRecord) {
    TempDir dir;
    const std::string path = dir.file("meta.pic");
    const std::string header =
        "CAMERA= NIKON D800 version 1.10\n"
        "EXPOSURE=2.0\n"
        "EXPOSURE=8.950000e-01\n"
        "VIEW= -vtv -vh 50.000000 -vv 34.000000\n"
        "OWNER= Jane Roe\n"
        "CAPDATE= 2024:05:01 12:00:00\n"
        "lumenforge created HDR image from 'b.jpg' 'a.jpg'\n"
        "GAMMA=2.2\n"
        "PRIMARIES= 0.6400 0.3300 0.2100 0.7100 0.1500 0.0600 0.3127 0.3290\n"
        "PIXASPECT=1.000000\n"
        "FORMAT=32-bit_rle_rgbe\n";
    lumenforge::testing::writeBytes(path, picture(header, "-Y 2 +X 3", 3, 2, Coding::Flat));
    CachedImage image;
    ASSERT_TRUE(image.open(path));
    const PhotoRecord& r = image.record();
    // The two EXPOSURE lines multiply to 1.79, and the expected 100 is 179 divided by that
    // product.
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kStoNits), 100.0f);
    // The CAMERA value splits at spaces into make, model, and the text after "version".
    EXPECT_EQ(r.text(PhotoRecord::kMake), "NIKON");
    EXPECT_EQ(r.text(PhotoRecord::kModel), "D800");
    EXPECT_EQ(r.text(PhotoRecord::kVersion), "1.10");
    EXPECT_EQ(r.number(PhotoRecord::kSource), 0);
    EXPECT_EQ(r.text(PhotoRecord::kView), "-vtv -vh 50.000000 -vv 34.000000");
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kXAngle), 50.0f);
    EXPECT_EQ(r.text(PhotoRecord::kOwner), "Jane Roe");
    EXPECT_EQ(r.text(PhotoRecord::kCapDate), "2024:05:01 12:00:00");
    EXPECT_EQ(r.text(PhotoRecord::kHistory), "lumenforge created HDR image from 'b.jpg' 'a.jpg'\n");
    const ImageHeader h = r.toHeader();
    EXPECT_TRUE(h.has(kHdrInfo));
    // Of all the header lines, only GAMMA ends up in the info text.
    EXPECT_STREQ(h.info, "GAMMA=2.2\n");
    ASSERT_NE(image.pixelType(), nullptr);
    EXPECT_EQ(image.pixelType()->sampleFormat, kSampleFloat);
    // PRIMARIES lists x,y pairs, so indices 2 and 3 are the second pair, 0.21 and 0.71.
    EXPECT_FLOAT_EQ(image.pixelType()->primaries[2], 0.21f);
    EXPECT_FLOAT_EQ(image.pixelType()->primaries[3], 0.71f);
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->type, image.pixelType());
}

TEST(RadianceReaderTest, XyzePictureLoadsAsFloatXyz) {
    TempDir dir;
    const std::string path = dir.file("x.xyze");
    lumenforge::testing::writeBytes(
        path, picture("FORMAT=32-bit_rle_xyze\nEXPOSURE=0.5\n", "-Y 2 +X 9", 9, 2, Coding::Runs));
    CachedImage image;
    ASSERT_TRUE(image.open(path));
    EXPECT_EQ(image.pixelType(), &kPixelXYZFloat);
    // Here 2.0 is the reciprocal of EXPOSURE=0.5, with no factor of 179 as in the RGBE case.
    EXPECT_FLOAT_EQ(image.record().number(PhotoRecord::kStoNits), 2.0f);
    EXPECT_NE(image.loadPixels(), nullptr);
}

struct BadPictureCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* errorClass;
    // atLoad is true in the cases whose fault lies in the scanline data. It is false for header
    // faults and for a declared size far beyond the bytes present.
    int kind;
    bool atLoad;
};

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The copy is taken by value, and keep must not exceed the size, or resize pads with zeros instead
// of cutting.
std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t keep) {
    b.resize(keep);
    return b;
}

std::vector<uint8_t> withTail(const std::string& head, std::vector<uint8_t> tail) {
    std::vector<uint8_t> b = bytesOf(head);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

class BadPictureTest : public ::testing::TestWithParam<BadPictureCase> {};

TEST_P(BadPictureTest, FailsWithTheRightClass) {
    const BadPictureCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("bad.hdr");
    lumenforge::testing::writeBytes(path, c.bytes);
    expectReadFailure(path, c.errorClass, c.kind, c.atLoad);
}

const std::vector<uint8_t> kGood =
    picture("FORMAT=32-bit_rle_rgbe\n", "-Y 6 +X 50", 50, 6, Coding::Runs);

// In runPastLineEnd, count byte 137 asks for 9 copies in an 8-wide line. lengthMismatch declares
// width 9 in the line header against 8 in the resolution. repeatFirst opens a line with a repeat
// marker that has no pixel before it. repeatPastLineEnd repeats the first pixel 5 times in a
// 3-wide line. hugeSizeSmallFile must fail as truncation already on open.
INSTANTIATE_TEST_SUITE_P(
    Files, BadPictureTest,
    ::testing::Values(
        BadPictureCase{"empty", {}, "Truncated file", kMsgData, false},
        BadPictureCase{"headerCut", cut(kGood, 20), "Truncated file", kMsgData, false},
        BadPictureCase{"scanLinesCut", cut(kGood, kGood.size() - 30), "Truncated file", kMsgData,
                       true},
        BadPictureCase{"wrongMagic", bytesOf("P6\n3 2\n255\n\n-Y 1 +X 1\nabcd"), "Format error",
                       kMsgData, false},
        BadPictureCase{"unknownFormat",
                       bytesOf("#?RADIANCE\nFORMAT=32-bit_rle_luv\n\n-Y 1 +X 1\nabcd"),
                       "Unsupported feature", kMsgParameter, false},
        BadPictureCase{"zeroSize", bytesOf("#?RADIANCE\n\n-Y 0 +X 4\n"), "Format error", kMsgData,
                       false},
        BadPictureCase{"negativeSize", bytesOf("#?RADIANCE\n\n-Y 3 +X -4\nabcdabcdabcd"),
                       "Format error", kMsgData, false},
        BadPictureCase{"hugeSizeSmallFile", bytesOf("#?RADIANCE\n\n-Y 100000 +X 100000\nabcd"),
                       "Truncated file", kMsgData, false},
        BadPictureCase{"columnOrdered", bytesOf("#?RADIANCE\n\n+X 2 -Y 1\nabcdabcd"),
                       "Unsupported feature", kMsgParameter, false},
        BadPictureCase{"garbledResolution", bytesOf("#?RADIANCE\n\nY 2 X 1\nabcdabcd"),
                       "Format error", kMsgData, false},
        BadPictureCase{"runPastLineEnd",
                       withTail("#?RADIANCE\n\n-Y 1 +X 8\n", {2, 2, 0, 8, 128 + 9, 7}),
                       "Format error", kMsgData, true},
        BadPictureCase{"lengthMismatch",
                       withTail("#?RADIANCE\n\n-Y 1 +X 8\n", {2, 2, 0, 9, 128 + 8, 7}),
                       "Format error", kMsgData, true},
        BadPictureCase{"repeatFirst", withTail("#?RADIANCE\n\n-Y 1 +X 3\n", {1, 1, 1, 2}),
                       "Format error", kMsgData, true},
        BadPictureCase{"repeatPastLineEnd",
                       withTail("#?RADIANCE\n\n-Y 1 +X 3\n", {9, 9, 9, 130, 1, 1, 1, 5}),
                       "Format error", kMsgData, true},
        BadPictureCase{"repeatShiftOverflow",
                       withTail("#?RADIANCE\n\n-Y 1 +X 3\n",
                                {9, 9, 9, 130, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1}),
                       "Format error", kMsgData, true}),
    [](const ::testing::TestParamInfo<BadPictureCase>& p) { return p.param.name; });

} // namespace
