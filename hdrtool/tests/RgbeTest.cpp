/*
 * Tests the Radiance RGBE pieces of the writer: the shared-exponent pixel encoding and its
 * decoding, the clip that pulls colours with negative components towards grey, run-length scanline
 * encoding checked by decoding with a test helper, and header-line formatting. Pixel tests
 * round-trip through encodeRgbe and decodeRgbe and compare against tolerances derived from the
 * 8-bit mantissa. Header tests split the produced text into lines and rebuild the original text
 * from them.
 */
#include "Rgbe.h"
#include "PixelType.h"

#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace lumenforge;

namespace {

// Non-finite inputs for the out-of-range cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Rgbe, OneEncodesAsTheFormatsUnitPattern) {
    const float one[3] = {1, 1, 1};
    uint8_t out[4];
    encodeRgbe(one, out);
    // 1.0 is stored as mantissa 128 in each channel with exponent byte 0x81. Decoding adds half a
    // mantissa step, giving (128 + 0.5) / 128 = 1.00390625.
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0x80);
    EXPECT_EQ(out[2], 0x80);
    EXPECT_EQ(out[3], 0x81);
    float back[3];
    decodeRgbe(out, back);
    EXPECT_FLOAT_EQ(back[0], 128.5f / 128.0f);
}

TEST(Rgbe, RoundTripStaysWithinOneMantissaStep) {
    const struct {
        const char* name;
        float in[3];
    } cases[] = {
        {"grey", {0.18f, 0.18f, 0.18f}},
        {"colour", {0.5f, 0.25f, 0.125f}},
        {"bright", {12345.6f, 2000.0f, 98765.4f}},
        {"dim", {3e-20f, 1e-20f, 2e-21f}},
        {"justBelowPowerOfTwo", {0.99999994f, 0.5f, 0.0f}},
        {"blueOnly", {0.0f, 0.0f, 7.0f}},
    };
    // With one exponent shared by the pixel, every component is quantised in steps set by the
    // largest, so each may be off by up to largest / 256. The largest mantissa byte must be at
    // least 128, that is, normalised.
    for (const auto& c : cases) {
        uint8_t bytes[4];
        encodeRgbe(c.in, bytes);
        float out[3];
        decodeRgbe(bytes, out);
        const float largest = std::fmax(c.in[0], std::fmax(c.in[1], c.in[2]));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], c.in[i], largest / 256.0) << c.name << " component " << i;
        EXPECT_GE(std::max({bytes[0], bytes[1], bytes[2]}), 128) << c.name << " not normalised";
    }
}

TEST(Rgbe, OutOfRangeComponentsAreHandled) {
    const struct {
        const char* name;
        float in[3];
        float expected[3]; // decoded; -1 means "at the format's ceiling"
    } cases[] = {
        {"black", {0, 0, 0}, {0, 0, 0}},
        {"negativeOnly", {-3.0f, -1.0f, -2.0f}, {0, 0, 0}},
        {"belowThreshold", {1e-33f, 1e-33f, 0}, {0, 0, 0}},
        {"negativeCountsAsZero", {-1.0f, 1.0f, -5.0f}, {0, 1.0039062f, 0}},
        {"nanCountsAsZero", {kNaN, 1.0f, 1.0f}, {0, 1.0039062f, 1.0039062f}},
        {"allNaN", {kNaN, kNaN, kNaN}, {0, 0, 0}},
        {"infinitySaturates", {kInf, 0, 0}, {-1, 0, 0}},
    };
    for (const auto& c : cases) {
        uint8_t bytes[4];
        encodeRgbe(c.in, bytes);
        float out[3];
        decodeRgbe(bytes, out);
        // Every all-black result must use exponent byte 0.
        if (c.expected[0] == 0 && c.expected[1] == 0 && c.expected[2] == 0) {
            EXPECT_EQ(bytes[3], 0) << c.name << ": black has exponent 0";
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << c.name;
            if (c.expected[i] < 0) {
                EXPECT_GT(out[i], 1e38f) << c.name;
            } else if (c.expected[i] == 0) {
                EXPECT_EQ(bytes[i], 0) << c.name << " component " << i;
            } else {
                EXPECT_FLOAT_EQ(out[i], c.expected[i]) << c.name;
            }
        }
    }
}

// Colours with a negative component are moved along the line from their grey (same luminance)
// until the smallest component reaches 0. Negative luminance or NaN gives black, and colours with
// no negative component are left exactly as they were.
TEST(GamutClip, MovesTowardsGreyJustEnough) {
    const struct {
        const char* name;
        float in[3];
        bool black;
        bool unchanged;
    } cases[] = {
        {"inGamut", {0.2f, 0.5f, 0.9f}, false, true},
        {"zeroComponent", {0.0f, 0.5f, 0.9f}, false, true},
        {"negativeBlue", {0.8f, 0.6f, -0.3f}, false, false},
        {"negativeRedAndBlue", {-0.1f, 1.0f, -0.2f}, false, false},
        {"negativeBrightness", {-2.0f, 0.1f, 0.1f}, true, false},
        {"nan", {kNaN, 0.5f, 0.5f}, true, false},
    };
    for (const auto& c : cases) {
        float rgb[3] = {c.in[0], c.in[1], c.in[2]};
        clipGamutBelow(rgb);
        if (c.black) {
            EXPECT_EQ(rgb[0], 0.0f) << c.name;
            EXPECT_EQ(rgb[1], 0.0f) << c.name;
            EXPECT_EQ(rgb[2], 0.0f) << c.name;
            continue;
        }
        if (c.unchanged) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(rgb[i], c.in[i]) << c.name;
            continue;
        }
        // Luminance is computed with the Radiance weights, before and after the clip.
        const double y =
            kRadianceLumR * c.in[0] + kRadianceLumG * c.in[1] + kRadianceLumB * c.in[2];
        const double yOut =
            kRadianceLumR * rgb[0] + kRadianceLumG * rgb[1] + kRadianceLumB * rgb[2];
        EXPECT_NEAR(yOut, y, 1e-6) << c.name << ": brightness kept";
        float smallest = rgb[0];
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(rgb[i], 0.0f) << c.name;
            smallest = std::fmin(smallest, rgb[i]);
        }
        EXPECT_EQ(smallest, 0.0f) << c.name << ": moved no further than needed";
        // Same direction from grey as before: the offsets are proportional.
        const double k = (rgb[1] - y) / (c.in[1] - y);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rgb[i] - y, k * (c.in[i] - y), 1e-6) << c.name;
    }
}

// Builds one scanline of 4 bytes per pixel. "noise" uses a fixed-seed linear congruential
// generator, so rows repeat across runs; "runs" uses x*x/7 to give runs of growing length.
std::vector<uint8_t> makeRow(int width, const std::string& pattern) {
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    unsigned seed = 12345;
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 4; ++c) {
            uint8_t v;
            if (pattern == "constant")
                v = static_cast<uint8_t>(100 + c);
            else if (pattern == "noise") {
                seed = seed * 1103515245u + 12345u;
                v = static_cast<uint8_t>(seed >> 16);
            } else // runs of varied lengths: 1, 2, 3, 4, 5, ... then again
                v = static_cast<uint8_t>((x * x / 7 + c) & 0xff);
            row[static_cast<size_t>(x) * 4 + c] = v;
        }
    }
    return row;
}

// flat reports whether the decoder found the uncompressed form. The cases show widths below 8 and
// of 0x8000 and above are written flat, while 8 up to 0x7fff are run-length encoded.
TEST(Scanline, DecodesBackToTheSamePixels) {
    const struct {
        int width;
        const char* pattern;
        bool flat;
    } cases[] = {
        {1, "noise", true},       {7, "constant", true},      {8, "constant", false},
        {8, "noise", false},      {129, "noise", false},      {300, "runs", false},
        {300, "constant", false}, {1000, "runs", false},      {0x7fff, "constant", false},
        {0x7fff, "noise", false}, {0x8000, "constant", true},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> row = makeRow(c.width, c.pattern);
        // The buffer is sized by maxEncodedScanlineBytes, and the returned length must fit within
        // it for every pattern, including incompressible noise.
        std::vector<uint8_t> encoded(maxEncodedScanlineBytes(c.width));
        const size_t length = encodeScanline(row.data(), c.width, encoded.data());
        ASSERT_LE(length, encoded.size());
        std::vector<uint8_t> decoded;
        bool flat = false;
        std::string error;
        ASSERT_TRUE(
            writertest::decodeScanlines(encoded.data(), length, c.width, 1, decoded, &flat, error))
            << c.width << " " << c.pattern << ": " << error;
        EXPECT_EQ(decoded, row) << c.width << " " << c.pattern;
        EXPECT_EQ(flat, c.flat) << c.width << " " << c.pattern;
    }
}

TEST(Scanline, RunsCompress) {
    const std::vector<uint8_t> row = makeRow(1000, "constant");
    std::vector<uint8_t> encoded(maxEncodedScanlineBytes(1000));
    // Four components of 1000 equal bytes: 8 runs of 127 and one of 111 each.
    EXPECT_EQ(encodeScanline(row.data(), 1000, encoded.data()), 4u + 4u * 8u * 2u);
}

TEST(HeaderLines, StayOneLineEach) {
    std::string header;
    // Newline and carriage return inside a value each become a space, so an embedded "FORMAT="
    // cannot start a header line of its own.
    appendHeaderLine(header, "OWNER= %s", "first\nFORMAT=bogus\r");
    EXPECT_EQ(header, "OWNER= first FORMAT=bogus \n");

    header.clear();
    // Empty lines are dropped and each kept line ends with a newline; empty text adds nothing.
    appendHeaderText(header, "a\n\nb\nc");
    EXPECT_EQ(header, "a\nb\nc\n");

    header.clear();
    appendHeaderText(header, "");
    EXPECT_EQ(header, "");

    header.clear();
    appendPrimariesLine(header, kStdPrimaries);
    // A blank line ends the header before the resolution line, written as -Y height +X width.
    appendResolution(header, 6, 4);
    EXPECT_EQ(header,
              "PRIMARIES= 0.6400 0.3300 0.3000 0.6000 0.1500 0.0600 0.3127 0.3290\n\n-Y 4 +X 6\n");
}

} // namespace

namespace {

// Splits on '\n', and also expects the text to end with a newline, so nothing follows the last
// one.
std::vector<std::string> linesOf(const std::string& header) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = header.find('\n'); end != std::string::npos;
         start = end + 1, end = header.find('\n', start))
        lines.push_back(header.substr(start, end - start));
    EXPECT_EQ(start, header.size()) << "the last line has no newline";
    return lines;
}

// Readers that take header lines through a 128-byte buffer read a line of 127
// or 254 characters as two, the second empty: the end of the header. No line
// is longer than 126 characters; what a long one said is all still there.
TEST(HeaderLines, LongLinesAreBrokenWithin126Characters) {
    // Repeats a quoted file name until the text passes 300 characters, long enough to need several
    // breaks.
    const std::string word = "'exposure-0001.jpg'";
    std::string words = "lumenforge created HDR image from";
    while (words.size() < 300)
        words += " " + word;
    struct Case {
        const char* name;
        std::string text;
        bool asText; // through appendHeaderText
        // The prefix every line after the first must start with: two spaces, or "VIEW= " for a
        // view line.
        const char* continuation;
    };
    const Case cases[] = {
        {"126 characters stay one line", std::string(126, 'a'), false, ""},
        {"127 characters", std::string(60, 'a') + " " + std::string(66, 'b'), false, "  "},
        {"254 characters", std::string(127, 'a') + " " + std::string(126, 'b'), true, "  "},
        {"a history of many names", words, true, "  "},
        {"no space to break at", std::string(300, 'x'), false, "  "},
        {"a view goes on as views", "VIEW= -vtv" + std::string(30, ' ') + words, false, "VIEW= "},
        {"a character of two bytes is not split", std::string(125, 'a') + "\xC3\xA9" + "b", false,
         "  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string header;
        if (c.asText)
            appendHeaderText(header, (c.text + "\n").c_str());
        else
            appendHeaderLine(header, "%s", c.text.c_str());
        const std::vector<std::string> lines = linesOf(header);
        ASSERT_FALSE(lines.empty());
        // Rebuilds the text by dropping each continuation prefix. A break made at a space consumed
        // that space, so it is put back only where the original has a space at the join.
        std::string joined = lines[0];
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), kMaxHeaderLineLength) << lines[i];
            EXPECT_FALSE(lines[i].empty());
            if (i == 0)
                continue;
            ASSERT_EQ(lines[i].rfind(c.continuation, 0), 0u) << lines[i];
            const std::string rest = lines[i].substr(std::strlen(c.continuation));
            // A break at a space drops that space; a hard break drops nothing.
            joined += c.text.compare(joined.size(), 1, " ") == 0 ? " " + rest : rest;
        }
        EXPECT_EQ(joined, c.text);
        // Text within the limit must not be broken at all.
        if (c.text.size() <= kMaxHeaderLineLength) {
            EXPECT_EQ(lines.size(), 1u);
        }
    }
}

} // namespace
