/*
 * Checks how CachedImage reads OpenEXR files. Each test writes a small file with the OpenEXR
 * library itself, opens it with CachedImage, and compares the size, pixel type, record fields and
 * loaded float pixels with what was written. writeRgba fills any data window with sampleAt values
 * counted from the window's corner, so every expected sample can be recomputed. The failure suite
 * writes a good file, damages its bytes with one spoil function, and hands the result to
 * expectReadFailure together with the error class, kind and atLoad flag the case expects.
 */
#include "ImageCache.h"
#include "ImageFixtures.h"
#include "ReadChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>

using namespace lumenforge;
using lumenforge::testing::expectReadFailure;
using lumenforge::testing::TempDir;

namespace {

// Values a half holds exactly: multiples of 1/8 below 256.
float sampleAt(int x, int y, int c) {
    // The largest numerator is 1999, and 1999 / 8 = 249.875 needs only 11 significant bits, which
    // a half has. For example, (2, 3, 1) gives (10 + 9 + 7) / 8 = 3.25. The exact equality checks
    // in the tests rely on this.
    return static_cast<float>((x * 5 + y * 3 + c * 7) % 2000) / 8.0f;
}

// Writes every pixel of the header's data window with alpha 1. Colours come from sampleAt at
// window-relative x and y, and only the channels named by channels are stored.
void writeRgba(const std::string& path, Imf::Header header, Imf::RgbaChannels channels) {
    const Imath::Box2i window = header.dataWindow();
    // Box2i bounds are inclusive, so a window from 5 to 37 is 37 - 5 + 1 = 33 pixels wide.
    const int w = window.max.x - window.min.x + 1;
    const int h = window.max.y - window.min.y + 1;
    std::vector<Imf::Rgba> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<size_t>(y) * w + x] =
                Imf::Rgba(sampleAt(x, y, 0), sampleAt(x, y, 1), sampleAt(x, y, 2), 1.0f);
    Imf::RgbaOutputFile file(path.c_str(), header, channels);
    // OpenEXR addresses the buffer by absolute pixel coordinates, so the base pointer is moved
    // back by the window's corner. Pixel (min.x, min.y) then lands on pixels[0], with a step of 1
    // pixel along x and w pixels along y.
    file.setFrameBuffer(pixels.data() - window.min.x - window.min.y * w, 1, static_cast<size_t>(w));
    file.writePixels(h);
}

TEST(OpenExrReaderTest, HalfRgbaInAnOffsetWindowLoadsAsFloatRgb) {
    TempDir dir;
    const std::string path = dir.file("image.EXR");
    const int w = 33, h = 41;
    // The display window is 100 x 100 and the data window is a 33 x 41 box starting at (5, 7). The
    // loaded image must have the data window's size, while the record's crop describes the display
    // window.
    Imf::Header header(Imath::Box2i({0, 0}, {99, 99}),
                       Imath::Box2i({5, 7}, {5 + w - 1, 7 + h - 1}));
    header.compression() = Imf::PIZ_COMPRESSION;
    writeRgba(path, header, Imf::WRITE_RGBA);

    CachedImage image;
    ASSERT_TRUE(image.open(path));
    EXPECT_EQ(image.width(), w);
    EXPECT_EQ(image.height(), h);
    EXPECT_EQ(image.pixelType(), &kPixelRGBFloat);
    // The crop runs 0 to 100 on both axes: the display window's bounds with exclusive ends (99 +
    // 1), in the order xmin, xmax, ymin, ymax.
    EXPECT_EQ(image.record().crop(), (std::array<int, 4>{0, 100, 0, 100}));
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    // Samples are compared with sampleAt at window-relative coordinates, so pixels indexed from
    // the display window's origin instead would fail here.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(pixels->floatRow(y)[x * 3 + c], sampleAt(x, y, c)) << x << "," << y;
}

TEST(OpenExrReaderTest, FloatChannelsKeepTheirPrecision) {
    TempDir dir;
    const std::string path = dir.file("float.exr");
    const int w = 6, h = 4;
    // The channels are declared FLOAT instead of the half samples RgbaOutputFile writes, so the
    // reader must keep 32-bit values.
    Imf::Header header(w, h);
    for (const char* name : {"R", "G", "B"})
        header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    std::vector<float> samples(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 1.0f / 3.0f + static_cast<float>(i) * 1000.123f;
    Imf::FrameBuffer frame;
    for (int c = 0; c < 3; ++c)
        frame.insert(
            c == 0   ? "R"
            : c == 1 ? "G"
                     : "B",
            Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(samples.data() + c), 12, 12 * w));
    {
        // The OutputFile is destroyed when the scope ends, which completes the file before
        // CachedImage opens it.
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(h);
    }
    CachedImage image;
    ASSERT_TRUE(image.open(path));
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            EXPECT_EQ(pixels->floatRow(y)[x], samples[static_cast<size_t>(y) * w * 3 + x]);
}

// One channel subset written by writeRgba, and the pixel type CachedImage must report for it. The
// name becomes the instantiated test's suffix.
struct ChannelCase {
    const char* name;
    Imf::RgbaChannels channels;
    const PixelType* type;
};

class ChannelTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelTest, LoadsWhatTheChannelsHold) {
    const ChannelCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("c.exr");
    const int w = 9, h = 20;
    writeRgba(path, Imf::Header(w, h), c.channels);
    CachedImage image;
    ASSERT_TRUE(image.open(path));
    ASSERT_EQ(image.pixelType(), c.type);
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // p points at pixel x in a row that holds the type's channel count of floats per
            // pixel.
            const float* p = pixels->floatRow(y) + x * c.type->channels();
            if (c.type == &kPixelGreyFloat) {
                // A green-only file loads as grey holding the green samples, which is channel 1 of
                // sampleAt.
                EXPECT_EQ(p[0], sampleAt(x, y, 1));
            } else {
                // Luminance only: a grey of the written colour's luminance.
                EXPECT_GT(p[1], 0.0f);
                EXPECT_EQ(p[0], p[1]);
                EXPECT_EQ(p[2], p[1]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChannelTest,
                         ::testing::Values(ChannelCase{"greenOnly", Imf::WRITE_G, &kPixelGreyFloat},
                                           ChannelCase{"luminance", Imf::WRITE_Y, &kPixelRGBFloat}),
                         [](const ::testing::TestParamInfo<ChannelCase>& p) {
                             return p.param.name;
                         });

TEST(OpenExrReaderTest, AttributesMapBackToTheRecord) {
    TempDir dir;
    const std::string path = dir.file("meta.exr");
    // The last argument is the screen window width, 2 * tan(30°) ≈ 1.1547. The reader must turn it
    // back into a 60 degree view angle (kXAngle).
    Imf::Header header(8, 8, 1.0f, Imath::V2f(0, 0),
                       static_cast<float>(2 * std::tan(60 * M_PI / 360)));
    Imf::addCapDate(header, "2024:05:01 12:00:00");
    // The file holds the offset in seconds, and the record is expected to hold hours with the
    // opposite sign, so -7200 reads back as 2.
    Imf::addUtcOffset(header, -7200.0f);
    // Longitude also comes back negated: -13.5 in the file reads as 13.5.
    Imf::addLongitude(header, -13.5f);
    Imf::addLatitude(header, 52.5f);
    Imf::addWhiteLuminance(header, 6960.0f);
    Imf::addXDensity(header, 300.0f);
    Imf::addExpTime(header, 0.008f);
    Imf::addAperture(header, 8.0f);
    Imf::addIsoSpeed(header, 100.0f);
    Imf::addFocus(header, 3.5f);
    Imf::addOwner(header, "Jane Roe");
    Imf::addComments(header, "merged\n");
    header.insert("view", Imf::StringAttribute("-vtv -vh 60"));
    // Only the red primary is changed, to (0.7, 0.3), and the pixel type's first two primaries
    // must carry it.
    Imf::addChromaticities(header, Imf::Chromaticities(Imath::V2f(0.7f, 0.3f)));
    writeRgba(path, header, Imf::WRITE_RGB);

    CachedImage image;
    ASSERT_TRUE(image.open(path));
    const PhotoRecord& r = image.record();
    EXPECT_EQ(r.text(PhotoRecord::kCapDate), "2024:05:01 12:00:00");
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kUtcOffset), 2.0f);
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kLongitude), 13.5f);
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kLatitude), 52.5f);
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kStoNits), 6960.0f);
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kXDensity), 300.0f);
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kExpTime), 0.008f);
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kAperture), 8.0f);
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kASA), 100.0f);
    EXPECT_FLOAT_EQ(r.number(PhotoRecord::kFocus), 3.5f);
    EXPECT_NEAR(r.number(PhotoRecord::kXAngle), 60.0, 1e-4);
    EXPECT_EQ(r.text(PhotoRecord::kOwner), "Jane Roe");
    EXPECT_EQ(r.text(PhotoRecord::kHistory), "merged\n");
    EXPECT_EQ(r.text(PhotoRecord::kView), "-vtv -vh 60");
    // The display window equals the 8 x 8 data window, so no crop is recorded.
    EXPECT_FALSE(r.has(PhotoRecord::kCrop));
    ASSERT_NE(image.pixelType(), nullptr);
    EXPECT_FLOAT_EQ(image.pixelType()->primaries[0], 0.7f);
    EXPECT_FLOAT_EQ(image.pixelType()->primaries[1], 0.3f);
}

// One damaged file. compression is used to write the good file before spoil changes its bytes, and
// errorClass, kind and atLoad go unchanged to expectReadFailure. atLoad is true only for
// cutInPixels.
struct BadExrCase {
    const char* name;
    Imf::Compression compression;
    void (*spoil)(std::vector<uint8_t>&);
    const char* errorClass;
    int kind;
    bool atLoad;
};

void cutInPixels(std::vector<uint8_t>& b) {
    // Keeps the first three quarters of the file.
    b.resize(b.size() * 3 / 4);
}
void cutInHeader(std::vector<uint8_t>& b) {
    // Keeps only the first 30 bytes of the file.
    b.resize(30);
}
void wrongMagic(std::vector<uint8_t>& b) {
    // Overwrites the first byte of the file's magic number.
    b[0] = 0x77;
}
void emptyFile(std::vector<uint8_t>& b) {
    b.clear();
}
// Sets the data window to (0, 0)-(side - 1, side - 1) in the header bytes.
void setWindow(std::vector<uint8_t>& b, uint32_t side) {
    const std::string name = "dataWindow";
    // The bound i + 40 < size leaves room for the last byte written, at i + 36. If the name is
    // never found, b is left unchanged.
    for (size_t i = 0; i + name.size() + 30 < b.size(); ++i) {
        if (std::equal(name.begin(), name.end(), b.begin() + static_cast<long>(i))) {
            // name NUL "box2i" NUL size(4) xMin yMin xMax yMax
            const size_t values = i + name.size() + 1 + 6 + 4;
            // Only xMax and yMax (k = 2 and 3) are rewritten, least significant byte first, so
            // both minimums stay 0. For example, side 100000 makes the file claim a 100000 x
            // 100000 window over 64 x 64 pixels of data.
            for (int k : {2, 3}) {
                const uint32_t v = side - 1;
                for (int j = 0; j < 4; ++j)
                    b[values + k * 4 + j] = static_cast<uint8_t>(v >> (8 * j));
            }
            return;
        }
    }
}

// Claims 2 GB for the value of the screenWindowWidth attribute.
void hugeAttribute(std::vector<uint8_t>& b) {
    const std::string name = "screenWindowWidth";
    for (size_t i = 0; i + name.size() + 12 < b.size(); ++i) {
        if (std::equal(name.begin(), name.end(), b.begin() + static_cast<long>(i))) {
            // For a name at i, the four size bytes start at i + 17 + 1 + 6, right after the name,
            // its NUL, and the type name with its NUL. The size is stored least significant byte
            // first.
            const size_t length = i + name.size() + 1 + 6; // after name NUL "float" NUL
            b[length] = 0xF0;
            b[length + 1] = 0xFF;
            b[length + 2] = 0xFF;
            b[length + 3] = 0x7F;
            return;
        }
    }
}
// largeWindow and hugeWindow claim square windows 100000 and 1000000 pixels a side over the same
// small file. Every such case expects the failure already at open (atLoad false).
void largeWindow(std::vector<uint8_t>& b) {
    setWindow(b, 100000);
}
void hugeWindow(std::vector<uint8_t>& b) {
    setWindow(b, 1000000);
}

class BadExrTest : public ::testing::TestWithParam<BadExrCase> {};

TEST_P(BadExrTest, FailsWithTheRightClass) {
    const BadExrCase& c = GetParam();
    TempDir dir;
    const std::string good = dir.file("good.exr");
    // Every case starts from a valid 64 x 64 RGB file in its own compression, so only the spoil
    // function differs.
    Imf::Header header(64, 64);
    header.compression() = c.compression;
    writeRgba(good, header, Imf::WRITE_RGB);
    std::vector<uint8_t> bytes = lumenforge::testing::readBytes(good);
    c.spoil(bytes);
    const std::string bad = dir.file("bad.exr");
    lumenforge::testing::writeBytes(bad, bytes);
    expectReadFailure(bad, c.errorClass, c.kind, c.atLoad);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadExrTest,
    ::testing::Values(
        BadExrCase{"cutInPixels", Imf::ZIP_COMPRESSION, cutInPixels, "Truncated file", kMsgData,
                   true},
        BadExrCase{"cutInHeader", Imf::ZIP_COMPRESSION, cutInHeader, "Truncated file", kMsgData,
                   false},
        BadExrCase{"empty", Imf::ZIP_COMPRESSION, emptyFile, "Truncated file", kMsgData, false},
        BadExrCase{"wrongMagic", Imf::ZIP_COMPRESSION, wrongMagic, "Format error", kMsgData, false},
        BadExrCase{"largeWindowSmallFile", Imf::NO_COMPRESSION, largeWindow, "Truncated file",
                   kMsgData, false},
        BadExrCase{"largeWindowCompressed", Imf::ZIP_COMPRESSION, largeWindow, "Truncated file",
                   kMsgData, false},
        BadExrCase{"hugeWindow", Imf::ZIP_COMPRESSION, hugeWindow, "Truncated file", kMsgData,
                   false},
        BadExrCase{"hugeAttribute", Imf::ZIP_COMPRESSION, hugeAttribute, "Truncated file", kMsgData,
                   false}),
    [](const ::testing::TestParamInfo<BadExrCase>& p) { return p.param.name; });

} // namespace
