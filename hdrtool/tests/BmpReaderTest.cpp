/*
 * Builds BMP files in memory, writes each one to a temporary directory and opens it through
 * CachedImage, which must report 24-bit RGB pixels stored in top-down image order. The files are
 * put together from a 14-byte file header, a 40-byte info header, a B, G, R, 0 palette and raw
 * pixel data. The tests cover bottom-up and top-down 24-bit rows, 8-bit palette indices, 8-bit
 * run-length data and the 12-byte core header. A table of damaged files checks the error class and
 * message kind each one gives, together with the atLoad flag passed to expectReadFailure.
 */
#include "ImageCache.h"
#include "ImageFixtures.h"
#include "ReadChecks.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace lumenforge;
using lumenforge::testing::expectReadFailure;
using lumenforge::testing::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// Writes v little-endian, low byte first. put32 builds on it as two halves.
void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A BMP file: headers, palette (R, G, B entries) and the pixel data as given.
Bytes bitmap(int32_t width, int32_t height, int bpp, uint32_t compression,
             const std::vector<Rgb>& palette, const Bytes& data, uint32_t colours = 0) {
    // The pixel data starts after the 14-byte file header, the 40-byte info header and 4 bytes per
    // palette entry. For example, a 3-entry palette gives 54 + 12 = 66.
    const uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette.size()) * 4;
    Bytes b = {'B', 'M'};
    // Total file size, then a zero field, then the pixel-data offset.
    put32(b, offset + static_cast<uint32_t>(data.size()));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, static_cast<uint32_t>(width));
    // A negative height keeps its two's-complement bits, so -3 is stored as 0xFFFFFFFD, which
    // marks top-down row order.
    put32(b, static_cast<uint32_t>(height));
    put16(b, 1);
    put16(b, static_cast<unsigned>(bpp));
    // The tests use the standard BMP compression codes: 0 for plain rows, 1 for 8-bit run-length,
    // 2 for 4-bit run-length and 3 for bitfields.
    put32(b, compression);
    put32(b, static_cast<uint32_t>(data.size()));
    put32(b, 2835);
    put32(b, 2835);
    // Number of palette colours used. It defaults to 0, and paletteTooLarge sets it beyond the
    // palette actually written.
    put32(b, colours);
    put32(b, 0);
    for (const Rgb& c : palette)
        b.insert(b.end(), {c[2], c[1], c[0], 0});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Gives each pixel a distinct colour so that a swapped row or column shows. For example, (2, 1)
// gives {81, 52, 5}.
Rgb colourAt(int x, int y) {
    return {static_cast<uint8_t>(x * 40 + 1), static_cast<uint8_t>(y * 50 + 2),
            static_cast<uint8_t>(x * y + 3)};
}

// Rows of 24-bit BGR samples padded to 4 bytes, in file order.
Bytes rows24(int w, int h, bool topDown) {
    Bytes out;
    for (int i = 0; i < h; ++i) {
        // Bottom-up files store the image's last row first, so file row i holds image row h - 1 -
        // i.
        const int y = topDown ? i : h - 1 - i;
        for (int x = 0; x < w; ++x) {
            const Rgb c = colourAt(x, y);
            out.insert(out.end(), {c[2], c[1], c[0]});
        }
        // Each row starts aligned because the one before was padded, so padding the running total
        // pads this row. A width of 5 gives 15 bytes, padded to 16.
        while (out.size() % 4)
            out.push_back(0);
    }
    return out;
}

// Uses EXPECT rather than ASSERT, so it still returns whatever loadPixels gives; callers check the
// result for null themselves.
std::shared_ptr<const Image> load(const std::string& path, const Bytes& bytes) {
    lumenforge::testing::writeBytes(path, bytes);
    CachedImage image;
    EXPECT_TRUE(image.open(path));
    EXPECT_EQ(image.pixelType(), &kPixelRGB24);
    return image.loadPixels();
}

void expectPixel(const Image& image, int x, int y, const Rgb& c) {
    // Three bytes per pixel, compared in R, G, B order against colourAt.
    const uint8_t* p = image.row(y) + x * 3;
    EXPECT_EQ((Rgb{p[0], p[1], p[2]}), c) << x << "," << y;
}

struct RowOrderCase {
    const char* name;
    bool topDown;
};

class Bmp24Test : public ::testing::TestWithParam<RowOrderCase> {};

TEST_P(Bmp24Test, PaddedRowsLoadInImageOrder) {
    TempDir dir;
    const int w = 5, h = 3;
    const bool topDown = GetParam().topDown;
    std::shared_ptr<const Image> image =
        load(dir.file("a.bmp"), bitmap(w, topDown ? -h : h, 24, 0, {}, rows24(w, h, topDown)));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, w);
    ASSERT_EQ(image->height, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            expectPixel(*image, x, y, colourAt(x, y));
}

INSTANTIATE_TEST_SUITE_P(Orders, Bmp24Test,
                         ::testing::Values(RowOrderCase{"bottomUp", false},
                                           RowOrderCase{"topDown", true}),
                         [](const ::testing::TestParamInfo<RowOrderCase>& p) {
                             return p.param.name;
                         });

const std::vector<Rgb> kPalette = {{10, 20, 30}, {200, 100, 50}, {0, 255, 7}};

TEST(BmpReaderTest, PaletteIndicesBecomeColours) {
    TempDir dir;
    // Two rows of three, bottom row first; index 9 is past the palette.
    const Bytes data = {2, 1, 0, 0, 0, 9, 2, 0};
    std::shared_ptr<const Image> image =
        load(dir.file("p.BMP"), bitmap(3, 2, 8, 0, kPalette, data, 3));
    ASSERT_NE(image, nullptr);
    expectPixel(*image, 0, 0, kPalette[0]);
    // Index 9 is outside the 3-entry palette and is expected to read as black.
    expectPixel(*image, 1, 0, {0, 0, 0});
    expectPixel(*image, 2, 0, kPalette[2]);
    expectPixel(*image, 0, 1, kPalette[2]);
    expectPixel(*image, 1, 1, kPalette[1]);
    expectPixel(*image, 2, 1, kPalette[0]);
}

TEST(BmpReaderTest, RunLengthDataWithRunsLiteralsAndMoves) {
    TempDir dir;
    // 6 x 3, rows from the bottom:
    //   row 0: 4 x index 1, 2 x index 2, end of line
    //   row 1: literal 1, 2, 0 (odd, so padded), then move right 2 and up 1
    //   row 2: at x 5, 1 x index 2, end of bitmap
    const Bytes data = {4, 1, 2, 2, 0, 0, 0, 3, 1, 2, 0, 0, 0, 2, 2, 1, 1, 2, 0, 1};
    std::shared_ptr<const Image> image =
        load(dir.file("r.rle"), bitmap(6, 3, 8, 1, kPalette, data, 3));
    ASSERT_NE(image, nullptr);
    const Rgb black = {0, 0, 0};
    // Listed top row first, because image rows are top-down while the data starts at the bottom
    // row. Pixels skipped by the end of line and the move stay black.
    const std::array<std::array<Rgb, 6>, 3> expected = {{
        {black, black, black, black, black, kPalette[2]},             // top row
        {kPalette[1], kPalette[2], kPalette[0], black, black, black}, // middle row
        {kPalette[1], kPalette[1], kPalette[1], kPalette[1], kPalette[2], kPalette[2]},
    }};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            expectPixel(*image, x, y, expected[y][x]);
}

// Builds the file by hand: the core header is 12 bytes with 16-bit width and height and no
// compression field, so the pixels start at offset 26.
TEST(BmpReaderTest, CoreHeaderBitmapLoads) {
    TempDir dir;
    const int w = 2, h = 2;
    Bytes b = {'B', 'M'};
    put32(b, 0);
    put32(b, 0);
    put32(b, 14 + 12);
    put32(b, 12);
    put16(b, w);
    put16(b, h);
    put16(b, 1);
    put16(b, 24);
    const Bytes rows = rows24(w, h, false);
    b.insert(b.end(), rows.begin(), rows.end());
    std::shared_ptr<const Image> image = load(dir.file("core.bmp"), b);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            expectPixel(*image, x, y, colourAt(x, y));
}

struct BadBmpCase {
    const char* name;
    Bytes bytes;
    const char* errorClass;
    int kind;
    bool atLoad;
};

// Takes the bytes by value, so shared fixtures such as kGood24 stay intact.
Bytes cut(Bytes b, size_t keep) {
    b.resize(keep);
    return b;
}

Bytes patched(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

// Width 7 gives 21 bytes per row, padded to 24. Five rows make 120 bytes of data after the 54-byte
// headers.
const Bytes kGood24 = bitmap(7, 5, 24, 0, {}, rows24(7, 5, false));
const Bytes kRle = bitmap(4, 2, 8, 1, kPalette, {4, 1, 0, 0, 4, 2, 0, 1}, 3);

class BadBmpTest : public ::testing::TestWithParam<BadBmpCase> {};

TEST_P(BadBmpTest, FailsWithTheRightClass) {
    const BadBmpCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("bad.bmp");
    lumenforge::testing::writeBytes(path, c.bytes);
    expectReadFailure(path, c.errorClass, c.kind, c.atLoad);
}

// Cases with atLoad true have sound headers and are expected to fail only when their run-length
// data is decoded. The huge plain bitmap is expected to fail as truncated, because its data is far
// shorter than 100000 rows, while the huge run-length one is expected to fail for memory.
INSTANTIATE_TEST_SUITE_P(
    Files, BadBmpTest,
    ::testing::Values(
        BadBmpCase{"empty", {}, "Truncated file", kMsgData, false},
        BadBmpCase{"headerCut", cut(kGood24, 30), "Truncated file", kMsgData, false},
        BadBmpCase{"rowsCut", cut(kGood24, kGood24.size() - 10), "Truncated file", kMsgData, false},
        BadBmpCase{"runLengthCut", cut(kRle, kRle.size() - 5), "Truncated file", kMsgData, true},
        BadBmpCase{"wrongMagic", patched(kGood24, 0, 'P'), "Format error", kMsgData, false},
        BadBmpCase{"zeroWidth", bitmap(0, 5, 24, 0, {}, {}), "Format error", kMsgData, false},
        BadBmpCase{"hugeSizeSmallFile", bitmap(100000, 100000, 24, 0, {}, rows24(2, 2, false)),
                   "Truncated file", kMsgData, false},
        BadBmpCase{"hugeRunLength", bitmap(100000, 100000, 8, 1, kPalette, {0, 1}, 3),
                   "Out of memory", kMsgMemory, false},
        BadBmpCase{"rle4", bitmap(4, 2, 4, 2, kPalette, {0, 1}, 3), "Unsupported feature",
                   kMsgParameter, false},
        BadBmpCase{"bitfields16", bitmap(4, 2, 16, 3, {}, Bytes(16)), "Unsupported feature",
                   kMsgParameter, false},
        BadBmpCase{"paletteTooLarge", bitmap(2, 2, 8, 0, kPalette, Bytes(8), 300), "Format error",
                   kMsgData, false},
        BadBmpCase{"topDownRunLength", bitmap(4, -2, 8, 1, kPalette, {0, 1}, 3), "Format error",
                   kMsgData, false},
        BadBmpCase{"runPastRowEnd", bitmap(4, 2, 8, 1, kPalette, {5, 1, 0, 1}, 3), "Format error",
                   kMsgData, true},
        BadBmpCase{"literalPastRowEnd", bitmap(4, 2, 8, 1, kPalette, {0, 5, 1, 1, 1, 1, 1, 0}, 3),
                   "Format error", kMsgData, true},
        BadBmpCase{"moveOutside", bitmap(4, 2, 8, 1, kPalette, {0, 2, 9, 0, 0, 1}, 3),
                   "Format error", kMsgData, true},
        BadBmpCase{"runAboveTopRow", bitmap(2, 1, 8, 1, kPalette, {2, 1, 0, 0, 2, 1, 0, 1}, 3),
                   "Format error", kMsgData, true}),
    [](const ::testing::TestParamInfo<BadBmpCase>& p) { return p.param.name; });

} // namespace
