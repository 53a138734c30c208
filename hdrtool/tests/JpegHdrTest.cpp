/*
 * These tests check the JPEG-HDR writer by round trip. writeJPEGFile writes a float image as an
 * ordinary base JPEG plus a ratio JPEG carried in marker segments with "HDR_RI" text. readJpegHdr
 * reads the file back into a JpegHdrFile whose luminance, ratio size, ln0/ln1 range, texts and
 * segment payload sizes are checked against the scene. Further tests cover plain 8-bit JPEG
 * writing, the inputs the writer refuses, one-line write errors, and the colour helpers the
 * encoder uses. A local TempDir gives each fixture its own directory, removed with its files at
 * the end.
 */
#include "ImageRecord.h"
#include "JpegHdrDecoder.h"
#include "JpegHdrWriter.h"
#include "Message.h"
#include "RatioImageEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace lumenforge;
using namespace lumenforge::test;

namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "jpeghdr-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, which is why a writable string buffer
        // is passed. On failure the path stays empty.
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir() {
        // The error_code overload is used so the destructor never throws when removal fails.
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    std::string file(const char* name) const { return (fs::path(m_path) / name).string(); }

private:
    std::string m_path;
};

// A float image with its record; the record points into `image`.
struct HdrScene {
    Image image;
    ImageRecord record;

    HdrScene(int w, int h, const PixelType& type = kPixelRGBFloat) {
        image.allocate(w, h, type);
        // The record is taken after allocation so that it points into the allocated pixels.
        record = recordOf(image);
    }
    void set(int x, int y, float r, float g, float b) {
        // Three floats per pixel fit both RGB and XYZ scenes.
        float* p = image.floatRow(y) + 3 * x;
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    float luminance(int x, int y) const {
        const float* p = image.floatRow(y) + 3 * x;
        // These are the Rec. 709 weights of R, G and B.
        return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    }
};

// Luminance rising smoothly over `decades` decades from left to right, with
// a gentle colour that varies from top to bottom.
HdrScene smoothScene(int w, int h, float decades = 4.0f) {
    HdrScene s(w, h);
    for (int y = 0; y < h; ++y) {
        // The tint swings between -0.2 and 0.2 over one sine period from top to bottom.
        const float tint = 0.2f * std::sin(6.2831853f * y / h);
        for (int x = 0; x < w; ++x) {
            // Luminance runs from 0.01 at x = 0 to 0.01 × 10^decades at the last column. With 4
            // decades that is 0.01 to 100. The formula divides by w - 1.
            const float lum = 0.01f * std::pow(10.0f, decades * x / (w - 1));
            // Red and blue shift in opposite directions by the tint while green keeps the plain
            // luminance.
            s.set(x, y, lum * (1 + tint), lum, lum * (1 - tint));
        }
    }
    return s;
}

struct Errors {
    float median;
    float p95;
};

// Relative luminance errors of the decoded image over pixels of the scene
// that are not black.
Errors roundTripErrors(const HdrScene& scene, const JpegHdrFile& file) {
    std::vector<float> errors;
    for (int y = 0; y < scene.record.height; ++y) {
        for (int x = 0; x < scene.record.width; ++x) {
            const float want = scene.luminance(x, y);
            // Near-black pixels are skipped, since a relative error would divide by almost zero.
            if (want <= 1e-10f)
                continue;
            // Decoded luminance is stored row-major, one value per pixel.
            const float got = file.luminance[static_cast<size_t>(y) * scene.record.width + x];
            errors.push_back(std::fabs(got - want) / want);
        }
    }
    std::sort(errors.begin(), errors.end());
    // The median and 95th percentile are read from the sorted errors. For example, 64000 errors
    // give indexes 32000 and 60800.
    return {errors[errors.size() / 2], errors[errors.size() * 95 / 100]};
}

class JpegHdrTest : public ::testing::Test {
protected:
    TempDir dir;

    // EXPECT rather than ASSERT lets the helper still return the file it read. The returned size
    // must match the file's size on disk.
    JpegHdrFile writeAndRead(const ImageRecord& record, const char* name = "out.jpg") {
        const std::string path = dir.file(name);
        const size_t size = writeJPEGFile(path.c_str(), record);
        EXPECT_GT(size, 0u);
        EXPECT_EQ(size, fs::file_size(path));
        JpegHdrFile file;
        std::string error;
        EXPECT_TRUE(readJpegHdr(path, file, error)) << error;
        return file;
    }
};

struct RoundTripCase {
    const char* name;
    int quality; // -1: none given
    int width;
    int height;
    float decades;
    float maxMedian;
    float maxP95;
};

class JpegHdrRoundTrip : public JpegHdrTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(JpegHdrRoundTrip, ReproducesLuminance) {
    const RoundTripCase& c = GetParam();
    HdrScene scene = smoothScene(c.width, c.height, c.decades);
    if (c.quality >= 0) {
        scene.record.header.Quality = c.quality;
        scene.record.header.flags |= kHdrQuality;
    }
    const JpegHdrFile file = writeAndRead(scene.record);
    ASSERT_EQ(file.base.width, c.width);
    ASSERT_EQ(file.base.height, c.height);
    const Errors e = roundTripErrors(scene, file);
    EXPECT_LT(e.median, c.maxMedian);
    EXPECT_LT(e.p95, c.maxP95);
}

// The thresholds loosen as quality falls or the range widens.
INSTANTIATE_TEST_SUITE_P(
    Qualities, JpegHdrRoundTrip,
    ::testing::Values(RoundTripCase{"defaultQuality", -1, 320, 200, 4.0f, 0.02f, 0.06f},
                      RoundTripCase{"quality95", 95, 320, 200, 4.0f, 0.02f, 0.06f},
                      RoundTripCase{"reducedRatio75", 75, 320, 200, 4.0f, 0.03f, 0.08f},
                      RoundTripCase{"wideRange", 90, 300, 120, 8.0f, 0.04f, 0.1f},
                      RoundTripCase{"narrowRange", 90, 160, 160, 0.5f, 0.015f, 0.04f}),
    [](const auto& p) { return std::string(p.param.name); });

struct RatioSizeCase {
    const char* name;
    int quality; // -1: none given
    int cor;
    int ratioSize;
};

class JpegHdrRatioSize : public JpegHdrTest, public ::testing::WithParamInterface<RatioSizeCase> {};

TEST_P(JpegHdrRatioSize, FollowsQuality) {
    const RatioSizeCase& c = GetParam();
    HdrScene scene = smoothScene(512, 512);
    if (c.quality >= 0) {
        scene.record.header.Quality = c.quality;
        scene.record.header.flags |= kHdrQuality;
    }
    const JpegHdrFile file = writeAndRead(scene.record);
    EXPECT_EQ(file.cor, c.cor);
    EXPECT_EQ(file.ratio.width, c.ratioSize);
    EXPECT_EQ(file.ratio.height, c.ratioSize);
}

// According to these cases, quality 75 gives cor 1 and a 366-pixel ratio image for a 512-pixel
// scene, and quality 30 gives 128. Quality 90 and above, or none, keeps the full 512 with cor 0.
INSTANTIATE_TEST_SUITE_P(
    Qualities, JpegHdrRatioSize,
    ::testing::Values(RatioSizeCase{"none", -1, 0, 512}, RatioSizeCase{"q75", 75, 1, 366},
                      RatioSizeCase{"q90", 90, 0, 512}, RatioSizeCase{"q95", 95, 0, 512},
                      RatioSizeCase{"q100", 100, 0, 512}, RatioSizeCase{"q30", 30, 1, 128}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(JpegHdrTest, HeaderTextCarriesTheFields) {
    HdrScene scene = smoothScene(200, 100);
    scene.record.header.StoNits = 179.0f;
    scene.record.header.flags |= kHdrStoNits;
    const JpegHdrFile file = writeAndRead(scene.record);
    ASSERT_FALSE(file.segmentTexts.empty());
    const std::string& text = file.segmentTexts[0];
    char expected[256];
    // ln0 and ln1 come from the file read back, because they follow the scene's range; StoNits 179
    // must print as s2n=1.790000e+02.
    std::snprintf(expected, sizeof expected,
                  "HDR_RI ver=11\n ln0=%f, ln1=%f, s2n=1.790000e+02 alp=1.000000 bet=1.000000 "
                  "cor=0\n~",
                  file.ln0, file.ln1);
    EXPECT_EQ(text, expected);
    EXPECT_LT(file.ln0, file.ln1);
    EXPECT_TRUE(file.markersBeforeTables);
}

TEST_F(JpegHdrTest, XyzInputStoresItsDesaturation) {
    // The XYZ values keep Y as the luminance, with X at 0.95 × Y and Z at 1.09 × Y, so the colour
    // stays near white.
    HdrScene scene(160, 120, kPixelXYZFloat);
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            const float lum = 0.05f * std::pow(10.0f, 3.0f * x / 159);
            scene.set(x, y, lum * 0.95f, lum, lum * 1.09f);
        }
    }
    const JpegHdrFile file = writeAndRead(scene.record);
    EXPECT_FLOAT_EQ(file.alp, 0.67f);
    EXPECT_FLOAT_EQ(file.bet, 0.75f);
    EXPECT_NE(file.segmentTexts[0].find("alp=0.670000 bet=0.750000"), std::string::npos);
    // The conversion to RGB keeps the luminance (Y) of near-white colours.
    std::vector<float> errors;
    for (int y = 0; y < 120; y += 7)
        for (int x = 0; x < 160; x += 5) {
            // For XYZ the reference luminance is Y, the second sample. Every 7th row and 5th
            // column is sampled.
            const float want = scene.image.floatRow(y)[3 * x + 1];
            errors.push_back(std::fabs(file.luminance[y * 160 + x] - want) / want);
        }
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 0.04f);
}

// Noise makes a ratio JPEG far larger than one segment.
TEST_F(JpegHdrTest, LargeRatioImageIsSplitIntoFullSegments) {
    HdrScene scene(700, 700);
    // A fixed seed makes the noise, and so the segment count, repeatable.
    srand(7);
    for (int y = 0; y < 700; ++y) {
        for (int x = 0; x < 700; ++x) {
            // Luminance is 10^(4r - 2) for r in [0, 1], spanning 0.01 to 100.
            const float lum = std::pow(10.0f, 4.0f * rand() / RAND_MAX - 2.0f);
            scene.set(x, y, lum, lum, lum);
        }
    }
    scene.record.header.Quality = 100;
    scene.record.header.flags |= kHdrQuality;
    const JpegHdrFile file = writeAndRead(scene.record);
    ASSERT_GE(file.segmentTexts.size(), 3u);
    // Every segment payload but the last must be exactly 65280 bytes; the last may be shorter.
    for (size_t i = 0; i + 1 < file.payloadSizes.size(); ++i)
        EXPECT_EQ(file.payloadSizes[i], 65280u) << "segment " << i;
    EXPECT_LE(file.payloadSizes.back(), 65280u);
    // Segments after the first carry only an extension index, starting at 1.
    for (size_t i = 1; i < file.segmentTexts.size(); ++i)
        EXPECT_EQ(file.segmentTexts[i], "HDR_RI ext=" + std::to_string(i) + "\n~");
    EXPECT_EQ(file.ratio.width, 700);
    EXPECT_EQ(file.ratio.height, 700);
}

TEST_F(JpegHdrTest, BaseImageIsAnOrdinaryJpeg) {
    HdrScene scene = smoothScene(128, 96);
    const std::string path = dir.file("base.jpg");
    ASSERT_GT(writeJPEGFile(path.c_str(), scene.record), 0u);
    const std::vector<uint8_t> bytes = readFileBytes(path);
    JpegImage base;
    std::string error;
    ASSERT_TRUE(decodeJpeg(bytes.data(), bytes.size(), base, &error)) << error;
    EXPECT_EQ(base.width, 128);
    EXPECT_EQ(base.height, 96);
    EXPECT_EQ(base.components, 3);
    // Brightness rises from left to right like the scene's.
    const uint8_t* row = &base.pixels[48 * 128 * 3];
    // The green sample at column 120 must exceed the one at column 5 by more than 40.
    EXPECT_LT(row[3 * 5 + 1] + 40, row[3 * 120 + 1]);
}

TEST_F(JpegHdrTest, UniformLuminanceStillEncodes) {
    HdrScene scene(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            scene.set(x, y, 2.5f, 2.5f, 2.5f);
    const JpegHdrFile file = writeAndRead(scene.record);
    // Even with one luminance everywhere, the written range must not collapse to zero width.
    EXPECT_LT(file.ln0, file.ln1);
    const Errors e = roundTripErrors(scene, file);
    EXPECT_LT(e.p95, 0.03f);
    // The narrow ratio range at full size gives the ratio JPEG 4q/5: the
    // quantisation tables of quality 72.
    jpeg_compress_struct probe;
    jpeg_error_mgr errors;
    probe.err = jpeg_std_error(&errors);
    jpeg_create_compress(&probe);
    probe.in_color_space = JCS_GRAYSCALE;
    probe.input_components = 1;
    jpeg_set_defaults(&probe);
    // TRUE limits the table entries to the baseline range, so the probe's tables follow baseline
    // rules.
    jpeg_set_quality(&probe, 72, TRUE);
    jpeg_decompress_struct reader;
    reader.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&reader);
    // Reading the header alone loads the ratio JPEG's quantisation tables into the decompressor.
    jpeg_mem_src(&reader, file.ratioJpeg.data(), file.ratioJpeg.size());
    ASSERT_EQ(jpeg_read_header(&reader, TRUE), JPEG_HEADER_OK);
    ASSERT_NE(reader.quant_tbl_ptrs[0], nullptr);
    for (int i = 0; i < DCTSIZE2; ++i)
        EXPECT_EQ(reader.quant_tbl_ptrs[0]->quantval[i], probe.quant_tbl_ptrs[0]->quantval[i]);
    jpeg_destroy_decompress(&reader);
    jpeg_destroy_compress(&probe);
}

TEST_F(JpegHdrTest, RangeAboveSixteenIsCut) {
    // At 14 decades the scene's range exceeds the cap, so the span ln1 - ln0 must come out as 16.
    HdrScene scene = smoothScene(400, 50, 14.0f);
    const JpegHdrFile file = writeAndRead(scene.record);
    EXPECT_NEAR(file.ln1 - file.ln0, 16.0f, 1e-4f);
}

TEST_F(JpegHdrTest, BlackImageFailsWithoutPrinting) {
    // With every pixel zero the write fails. It prints nothing, and the reason is left as the last
    // trace message.
    HdrScene scene(64, 64); // all zero
    const std::string path = dir.file("black.jpg");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writeJPEGFile(path.c_str(), scene.record), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(lastMessage(kMsgTrace), nullptr);
    EXPECT_STREQ(lastMessage(kMsgTrace), "Unsupported color conversion request");
}

// The user hears the path and the system's reason, in one line.
TEST_F(JpegHdrTest, FullDiskFailsTheWriteNamingPathAndReason) {
    // Writes to /dev/full fail with ENOSPC.
    ASSERT_TRUE(fs::exists("/dev/full")) << "no /dev/full to fail the write";
    HdrScene scene = smoothScene(64, 64);
    Image grey;
    grey.allocate(32, 32, kPixelGrey8);
    const struct {
        std::string path;
        ImageRecord record;
        int reason;
    } cases[] = {{"/dev/full", scene.record, ENOSPC},
                 {"/dev/full", recordOf(grey), ENOSPC},
                 {dir.file("missing/folder/out.jpg"), scene.record, ENOENT}};
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(writeJPEGFile(c.path.c_str(), c.record), 0u) << c.path;
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(c.path + ": "), std::string::npos) << printed;
        EXPECT_NE(printed.find(std::strerror(c.reason)), std::string::npos) << printed;
        // The only newline must be the last character, so the report stays on one line.
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line: " << printed;
    }
}

TEST_F(JpegHdrTest, RefusesWhatItCannotWrite) {
    HdrScene scene = smoothScene(16, 16);
    Image grey16;
    grey16.allocate(16, 16, kPixelGrey16);
    Image greyFloat;
    greyFloat.allocate(16, 16, kPixelGreyFloat);
    ImageRecord noPixels = scene.record;
    noPixels.pixels = nullptr;
    ImageRecord noWidth = scene.record;
    noWidth.width = 0;
    ImageRecord shortRows = scene.record;
    // An RGB float row of 16 pixels needs 16 × 3 × 4 = 192 bytes, so a stride of 188 is too short.
    shortRows.rowStride = 12 * 16 - 4;

    struct Case {
        const char* name;
        const char* path;
        ImageRecord record;
    };
    const std::string path = dir.file("refused.jpg");
    const Case cases[] = {
        {"nullPath", nullptr, scene.record},
        {"emptyPath", "", scene.record},
        {"noPixels", path.c_str(), noPixels},
        {"zeroWidth", path.c_str(), noWidth},
        {"shortRows", path.c_str(), shortRows},
        {"grey16", path.c_str(), recordOf(grey16)},
        {"greyFloat", path.c_str(), recordOf(greyFloat)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeJPEGFile(c.path, c.record), 0u) << c.name;
        // A refused write must not create the output file.
        EXPECT_FALSE(fs::exists(path)) << c.name;
    }
    EXPECT_EQ(writeJPEGFile(dir.file("missing/dir/out.jpg").c_str(), scene.record), 0u);
}

struct PlainCase {
    const char* name;
    const PixelType* type;
    int components;
};

class JpegPlainWrite : public JpegHdrTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(JpegPlainWrite, WritesAnOrdinaryJpeg) {
    const PlainCase& c = GetParam();
    Image image;
    ASSERT_TRUE(image.allocate(96, 64, *c.type));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96 * c.components; ++x)
            image.row(y)[x] = static_cast<uint8_t>((x / c.components) * 2 + y);
    ImageRecord record = recordOf(image);
    const std::string path = dir.file("plain.jpg");
    const size_t size = writeJPEGFile(path.c_str(), record);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(size, fs::file_size(path));
    const std::vector<uint8_t> bytes = readFileBytes(path);
    JpegImage decoded;
    ASSERT_TRUE(decodeJpeg(bytes.data(), bytes.size(), decoded));
    EXPECT_EQ(decoded.width, 96);
    EXPECT_EQ(decoded.height, 64);
    EXPECT_EQ(decoded.components, c.components);
    int worst = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96 * c.components; ++x)
            worst = std::max(
                worst, std::abs(decoded.pixels[static_cast<size_t>(y) * 96 * c.components + x] -
                                image.row(y)[x]));
    // A worst difference below 12 allows for ordinary JPEG loss at the default quality.
    EXPECT_LT(worst, 12);

    // The header's quality is honoured: a low one gives a smaller file.
    record.header.Quality = 20;
    record.header.flags |= kHdrQuality;
    EXPECT_LT(writeJPEG(path.c_str(), record), size);
}

INSTANTIATE_TEST_SUITE_P(Types, JpegPlainWrite,
                         ::testing::Values(PlainCase{"rgb", &kPixelRGB24, 3},
                                           PlainCase{"grey", &kPixelGrey8, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(JpegHdrColour, YCbCrOfKnownColours) {
    struct Case {
        float rgb[3];
        uint8_t ycc[3];
    };
    // Inputs are linear RGB. Black maps to Y 0 with neutral chroma 128, and white maps to Y 255.
    // Red's Y of 76 matches 0.299 × 255, and its Cr saturates at 255. Negative input clamps to
    // black.
    const Case cases[] = {
        {{0, 0, 0}, {0, 128, 128}},
        {{1, 1, 1}, {255, 128, 128}},
        {{0.2140411f, 0.2140411f, 0.2140411f}, {128, 128, 128}}, // sRGB 0.5
        {{1, 0, 0}, {76, 84, 255}},
        {{-1, -1, -1}, {0, 128, 128}},
    };
    for (const Case& c : cases) {
        uint8_t ycc[3];
        linearRGBToYCbCr(c.rgb, ycc);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(ycc[i], c.ycc[i], 1) << c.rgb[0] << " channel " << i;
    }
}

TEST(JpegHdrColour, GamutTestRejectsExtremes) {
    RatioImageEncoder enc{};
    enc.alp = 1.0f;
    enc.bet = 1.0f;
    const float grey[3] = {0.2f, 0.2f, 0.2f};
    const float white[3] = {1.0f, 1.0f, 1.0f};
    const float red[3] = {1.0f, 0.0f, 0.0f};
    // With alp and bet at 1, a 0.2 grey lies within the base gamut, while full white and pure red
    // fall outside it.
    EXPECT_TRUE(baseInGamut(enc, grey));
    EXPECT_FALSE(baseInGamut(enc, white));
    EXPECT_FALSE(baseInGamut(enc, red));
    // Desaturation keeps luminance and pulls colours towards grey.
    enc.alp = 0.67f;
    enc.bet = 0.75f;
    float c[3] = {0.5f, 0.2f, 0.1f};
    const float before = luminanceOf(c);
    // Desaturation must keep luminance to within 1e-5 and narrow the red-to-blue spread, which
    // starts at 0.4.
    desaturate(enc, c);
    EXPECT_NEAR(luminanceOf(c), before, 1e-5f);
    EXPECT_LT(c[0] - c[2], 0.4f);
}

} // namespace
