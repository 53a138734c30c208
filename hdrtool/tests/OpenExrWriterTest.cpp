/*
 * Tests writeOpenEXR. Each test builds an ImageRecord and writes it through the fixture's write(),
 * which also checks that the returned byte count is positive and equals the file's size. The file
 * is then read back whole through OpenEXR's RGBA interface into a ReadBack. Pixels are compared
 * within half precision, header attributes against the fields and flag bits that produce them, and
 * failed writes against what is printed on standard error. Float RGB, XYZ and grey images are
 * written, while other pixel kinds and records without pixels must be refused with a zero return
 * and no file.
 */
#include "OpenExrWriter.h"
#include "ColourMatrix.h"

#include "WriterTestSupport.h"

#include <ImfArray.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace lumenforge;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Gives each test its own scratch folder. write() returns the path it wrote, so its result can go
// straight into readBack.
class OpenExrWriterTest : public ::testing::Test {
protected:
    writertest::ScratchDir dir;

    // name lets one test write several files into the same folder without overwriting them.
    std::string write(const ImageRecord& record, const std::string& name = "out.exr") {
        const std::string path = dir.file(name);
        const size_t size = writeOpenEXR(path.c_str(), record);
        EXPECT_GT(size, 0u);
        // The returned size must match the file on disk, not merely be non-zero.
        EXPECT_EQ(size, writertest::fileSizeOf(path));
        return path;
    }
};

// Everything readBack takes from a file: its header, which of R, G, B and A it stores, the data
// window's size, and the pixels as halves indexed [y][x].
struct ReadBack {
    Imf::Header header;
    Imf::RgbaChannels channels;
    int width, height;
    Imf::Array2D<Imf::Rgba> pixels;
};

// Reads a file whole through OpenEXR's RGBA interface.
void readBack(const std::string& path, ReadBack& out) {
    Imf::RgbaInputFile file(path.c_str());
    out.header = file.header();
    out.channels = file.channels();
    const Imath::Box2i data = file.dataWindow();
    out.width = data.max.x - data.min.x + 1;
    out.height = data.max.y - data.min.y + 1;
    // resizeErase takes rows first, so pixels[y][x] is row y, column x.
    out.pixels.resizeErase(out.height, out.width);
    // Same offset as when writing: the base is moved back by the data window's corner, so the
    // window's first pixel lands at [0][0].
    file.setFrameBuffer(&out.pixels[0][0] - data.min.x - data.min.y * out.width, 1, out.width);
    file.readPixels(data.min.y, data.max.y);
}

void expectHalfNear(float actual, float expected, const std::string& where) {
    // A NaN compares unequal to everything, so it is checked on its own: a NaN written must read
    // back as NaN.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << where;
        return;
    }
    // A half rounds to within 2^-11 ≈ 4.9e-4 of a value, inside the 1e-3 relative allowance. The
    // 1e-7 absolute part covers values that become half subnormals, whose spacing is about 6e-8.
    EXPECT_NEAR(actual, expected, std::fabs(expected) * 1e-3 + 1e-7) << where;
}

// Expects back to hold the image's float RGB samples at the same size, with alpha 1 in every
// pixel.
void expectPixelsMatch(const Image& image, const ReadBack& back) {
    ASSERT_EQ(back.width, image.width);
    ASSERT_EQ(back.height, image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const float* in = image.floatRow(y) + 3 * x;
            const Imf::Rgba& p = back.pixels[y][x];
            const std::string where = std::to_string(x) + "," + std::to_string(y);
            expectHalfNear(p.r, in[0], where + " r");
            expectHalfNear(p.g, in[1], where + " g");
            expectHalfNear(p.b, in[2], where + " b");
            EXPECT_EQ(static_cast<float>(p.a), 1.0f) << where;
            // Returns as soon as the test has any failure, earlier ones included, so a bad file
            // reports one pixel instead of thousands.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

TEST_F(OpenExrWriterTest, RgbRoundTripsAsHalfWithItsChromaticities) {
    Image image = writertest::makeGradient(40, 12, kPixelRGBFloat);
    // A negative value, and a NaN at float 4 (pixel 1's green), must both survive the half
    // conversion.
    image.floatRow(0)[0] = -0.75f;
    image.floatRow(0)[4] = std::numeric_limits<float>::quiet_NaN();
    ReadBack back;
    readBack(write(recordOf(image)), back);
    EXPECT_EQ(back.channels, Imf::WRITE_RGB);
    expectPixelsMatch(image, back);

    // With no header fields set, the file is expected to use PIZ compression, increasing-Y line
    // order, square pixels, and a unit screen window centred at 0.
    EXPECT_EQ(back.header.compression(), Imf::PIZ_COMPRESSION);
    EXPECT_EQ(back.header.lineOrder(), Imf::INCREASING_Y);
    EXPECT_FLOAT_EQ(back.header.pixelAspectRatio(), 1.0f);
    EXPECT_FLOAT_EQ(back.header.screenWindowWidth(), 1.0f);
    EXPECT_EQ(back.header.screenWindowCenter(), Imath::V2f(0, 0));
    ASSERT_TRUE(Imf::hasChromaticities(back.header));
    const Imf::Chromaticities& c = Imf::chromaticities(back.header);
    // The chromaticities expected are the Rec. 709 primaries with the D65 white point.
    EXPECT_FLOAT_EQ(c.red.x, 0.64f);
    EXPECT_FLOAT_EQ(c.green.y, 0.60f);
    EXPECT_FLOAT_EQ(c.blue.x, 0.15f);
    EXPECT_FLOAT_EQ(c.white.x, 0.3127f);
    EXPECT_FLOAT_EQ(c.white.y, 0.3290f);
}

TEST_F(OpenExrWriterTest, EveryRowArrivesWhateverTheBlocksOfRows) {
    // Rows go to the library in blocks: single rows of wide images, and blocks
    // whose last one is partial.
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {4096, 3}, {4097, 3}, {5000, 3}, {70000, 2}, {1000, 300}, {97, 2705}};
    for (const auto& size : sizes) {
        const Image image = writertest::makeGradient(size.width, size.height, kPixelRGBFloat);
        // Each size gets its own file name, so a failing size shows in the path and no file
        // overwrites another.
        const std::string name =
            "size" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".exr";
        ReadBack back;
        readBack(write(recordOf(image), name), back);
        expectPixelsMatch(image, back);
    }
}

TEST_F(OpenExrWriterTest, ValuesBeyondTheHalfRangeBecomeTheLargestHalfNotInfinity) {
    Image image = writertest::makeGradient(4, 2, kPixelRGBFloat);
    float* row = image.floatRow(0);
    // Pixel 0 holds 70000, 1e30 and infinity, all beyond the largest finite half, 65504. Pixel 1
    // holds -1e9 and exactly 65504, which must stay as it is.
    row[0] = 70000.0f;
    row[1] = 1e30f;
    row[2] = std::numeric_limits<float>::infinity();
    row[3] = -1e9f;
    row[4] = 65504.0f;
    ReadBack back;
    readBack(write(recordOf(image)), back);
    // Every out-of-range value, infinity included, reads back as 65504 with its sign kept.
    EXPECT_EQ(static_cast<float>(back.pixels[0][0].r), 65504.0f);
    EXPECT_EQ(static_cast<float>(back.pixels[0][0].g), 65504.0f);
    EXPECT_EQ(static_cast<float>(back.pixels[0][0].b), 65504.0f);
    EXPECT_EQ(static_cast<float>(back.pixels[0][1].r), -65504.0f);
    EXPECT_EQ(static_cast<float>(back.pixels[0][1].g), 65504.0f);
    // Pixel (0, 1) was not changed, so it must keep its ordinary value.
    expectHalfNear(back.pixels[1][0].r, image.floatRow(1)[0], "ordinary value");
}

TEST_F(OpenExrWriterTest, HeaderBitsBecomeStandardAttributes) {
    using Check = std::function<void(const Imf::Header&)>;
    // Each case names a header field, its flag bit, how to fill the field, how to tell whether its
    // OpenEXR attribute is present, and how to check the attribute's value.
    const struct {
        const char* name;
        uint32_t bit;
        std::function<void(ImageHeader&)> fill;
        std::function<bool(const Imf::Header&)> present;
        // utcOffset 2 is expected as -7200 seconds and longitude 10.5 as -10.5: the record's
        // offset is in hours, and both have the opposite sign to what the file holds.
        Check check;
    } cases[] = {
        {"capDate", kHdrCapDate,
         [](ImageHeader& h) { setHeaderText(h.CapDate, "2008:02:28 12:34:56"); },
         [](const Imf::Header& e) { return Imf::hasCapDate(e); },
         [](const Imf::Header& e) { EXPECT_EQ(Imf::capDate(e), "2008:02:28 12:34:56"); }},
        {"utcOffset", kHdrUtcOffset, [](ImageHeader& h) { h.utcOffset = 2; },
         [](const Imf::Header& e) { return Imf::hasUtcOffset(e); },
         [](const Imf::Header& e) { EXPECT_FLOAT_EQ(Imf::utcOffset(e), -7200.0f); }},
        {"longitude", kHdrLongitude, [](ImageHeader& h) { h.longitude = 10.5f; },
         [](const Imf::Header& e) { return Imf::hasLongitude(e); },
         [](const Imf::Header& e) { EXPECT_FLOAT_EQ(Imf::longitude(e), -10.5f); }},
        {"latitude", kHdrLatitude, [](ImageHeader& h) { h.latitude = 45.25f; },
         [](const Imf::Header& e) { return Imf::hasLatitude(e); },
         [](const Imf::Header& e) { EXPECT_FLOAT_EQ(Imf::latitude(e), 45.25f); }},
        {"whiteLuminance", kHdrStoNits, [](ImageHeader& h) { h.StoNits = 179.5f; },
         [](const Imf::Header& e) { return Imf::hasWhiteLuminance(e); },
         [](const Imf::Header& e) { EXPECT_FLOAT_EQ(Imf::whiteLuminance(e), 179.5f); }},
        {"xDensity", kHdrXDensity, [](ImageHeader& h) { h.XDensity = 300; },
         [](const Imf::Header& e) { return Imf::hasXDensity(e); },
         [](const Imf::Header& e) { EXPECT_FLOAT_EQ(Imf::xDensity(e), 300.0f); }},
        {"expTime", kHdrExpTime, [](ImageHeader& h) { h.ExpTime = 0.008f; },
         [](const Imf::Header& e) { return Imf::hasExpTime(e); },
         [](const Imf::Header& e) { EXPECT_FLOAT_EQ(Imf::expTime(e), 0.008f); }},
        {"aperture", kHdrAperture, [](ImageHeader& h) { h.Aperture = 5.6f; },
         [](const Imf::Header& e) { return Imf::hasAperture(e); },
         [](const Imf::Header& e) { EXPECT_FLOAT_EQ(Imf::aperture(e), 5.6f); }},
        {"isoSpeed", kHdrASA, [](ImageHeader& h) { h.ASA = 400; },
         [](const Imf::Header& e) { return Imf::hasIsoSpeed(e); },
         [](const Imf::Header& e) { EXPECT_FLOAT_EQ(Imf::isoSpeed(e), 400.0f); }},
        {"focus", kHdrFocus, [](ImageHeader& h) { h.Focus = 3.5f; },
         [](const Imf::Header& e) { return Imf::hasFocus(e); },
         [](const Imf::Header& e) { EXPECT_FLOAT_EQ(Imf::focus(e), 3.5f); }},
        {"view", kHdrView, [](ImageHeader& h) { setHeaderText(h.View, "-vtv -vh 40"); },
         [](const Imf::Header& e) {
             // view is looked up as a plain string attribute of that name.
             return e.findTypedAttribute<Imf::StringAttribute>("view") != nullptr;
         },
         [](const Imf::Header& e) {
             EXPECT_EQ(e.typedAttribute<Imf::StringAttribute>("view").value(), "-vtv -vh 40");
         }},
        {"owner", kHdrOwner, [](ImageHeader& h) { setHeaderText(h.Owner, "A. Photographer"); },
         [](const Imf::Header& e) { return Imf::hasOwner(e); },
         [](const Imf::Header& e) { EXPECT_EQ(Imf::owner(e), "A. Photographer"); }},
        {"comments", kHdrHistory, [](ImageHeader& h) { setHeaderText(h.History, "a\nb\n"); },
         [](const Imf::Header& e) { return Imf::hasComments(e); },
         [](const Imf::Header& e) { EXPECT_EQ(Imf::comments(e), "a\nb\n"); }},
        {"displayWindow", kHdrCrop,
         [](ImageHeader& h) {
             // Crop is xmin, xmax, ymin, ymax with exclusive maximums, so {2, 30, 1, 11} is
             // expected as the display window (2, 1)-(29, 10).
             h.Crop[0] = 2;
             h.Crop[1] = 30;
             h.Crop[2] = 1;
             h.Crop[3] = 11;
         },
         [](const Imf::Header& e) {
             // Presence here means the display window differs from the 40 x 12 image's own window,
             // (0, 0)-(39, 11).
             return e.displayWindow() != Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(39, 11));
         },
         [](const Imf::Header& e) {
             EXPECT_EQ(e.displayWindow(), Imath::Box2i(Imath::V2i(2, 1), Imath::V2i(29, 10)));
         }},
    };
    const Image image = writertest::makeGradient(40, 12, kPixelRGBFloat);
    for (const auto& c : cases) {
        // The field is filled in both passes, so only the flag bit decides whether its attribute
        // is written.
        for (const bool bitSet : {true, false}) {
            ImageRecord record = recordOf(image);
            c.fill(record.header);
            // flags holds just this case's bit, so no other optional attribute is written
            // alongside.
            record.header.flags = bitSet ? c.bit : 0;
            ReadBack back;
            readBack(write(record, std::string(c.name) + ".exr"), back);
            EXPECT_EQ(c.present(back.header), bitSet) << c.name << (bitSet ? " set" : " clear");
            if (bitSet)
                c.check(back.header);
        }
    }
}

TEST_F(OpenExrWriterTest, ViewAngleAndPixelAspectShapeTheScreenWindow) {
    const Image image = writertest::makeGradient(16, 8, kPixelRGBFloat);
    ImageRecord record = recordOf(image);
    // XAngle 90 should give a screen window width of 2 * tan(45°) = 2, and the pixel aspect should
    // be stored unchanged as the pixel aspect ratio.
    record.pixelAspect = 1.5f;
    record.header.flags = kHdrXAngle;
    record.header.XAngle = 90;
    ReadBack back;
    readBack(write(record), back);
    EXPECT_NEAR(back.header.screenWindowWidth(), 2.0 * std::tan(90 * kPi / 360), 1e-6);
    EXPECT_FLOAT_EQ(back.header.pixelAspectRatio(), 1.5f);
}

TEST_F(OpenExrWriterTest, XyzIsConvertedToRgbWithoutChromaticities) {
    Image image;
    ASSERT_TRUE(image.allocate(3, 1, kPixelXYZFloat));
    // Three XYZ pixels: an equal-energy white (2, 2, 2) and two colours.
    const float xyz[3][3] = {{2, 2, 2}, {0.3f, 0.2f, 0.1f}, {0.05f, 0.1f, 0.4f}};
    std::memcpy(image.floatRow(0), xyz, sizeof xyz);
    ReadBack back;
    readBack(write(recordOf(image)), back);
    // XYZ input is expected to come out as RGB channels with no chromaticities attribute.
    EXPECT_FALSE(Imf::hasChromaticities(back.header));
    EXPECT_EQ(back.channels, Imf::WRITE_RGB);
    // The equal-energy white becomes the RGB white.
    EXPECT_NEAR(back.pixels[0][0].r, 2.0f, 2e-3);
    EXPECT_NEAR(back.pixels[0][0].g, 2.0f, 2e-3);
    EXPECT_NEAR(back.pixels[0][0].b, 2.0f, 2e-3);
    ColourMatrix toRgb;
    // The two colours are checked against the XYZ to RGB matrix that xyzAdaptedToRgbMatrix builds
    // for kStdPrimaries.
    ASSERT_TRUE(xyzAdaptedToRgbMatrix(kStdPrimaries, toRgb));
    for (int x = 1; x < 3; ++x) {
        float rgb[3];
        toRgb.apply(xyz[x], rgb);
        expectHalfNear(back.pixels[0][x].r, rgb[0], "r");
        expectHalfNear(back.pixels[0][x].g, rgb[1], "g");
        expectHalfNear(back.pixels[0][x].b, rgb[2], "b");
    }
}

TEST_F(OpenExrWriterTest, GreyIsWrittenAsTheGreenChannelOnly) {
    const Image image = writertest::makeGradient(20, 4, kPixelGreyFloat);
    const std::string path = write(recordOf(image));
    // The header's channel list is read through InputFile to see the stored channel names, which
    // the RGBA interface does not list.
    Imf::InputFile file(path.c_str());
    const Imf::ChannelList& channels = file.header().channels();
    std::vector<std::string> names;
    for (auto it = channels.begin(); it != channels.end(); ++it)
        names.push_back(it.name());
    EXPECT_EQ(names, std::vector<std::string>{"G"});
    ReadBack back;
    readBack(path, back);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            expectHalfNear(back.pixels[y][x].g, image.floatRow(y)[x], "grey");
}

TEST_F(OpenExrWriterTest, FailuresPrintTheLibraryTextAndGiveZero) {
    const Image image = writertest::makeGradient(64, 40, kPixelRGBFloat);
    // Each case pairs a path that cannot be written with the system error text expected: ENOENT
    // for a missing folder, and ENOSPC from /dev/full, whose writes fail for lack of space.
    const struct {
        const char* name;
        std::string path;
        std::string expectedText;
    } cases[] = {
        {"missingFolder", dir.file("missing/folder/out.exr"), std::strerror(ENOENT)},
        // A full disk must not pass for a written file, even where the
        // library's last write happens inside its destructor.
        {"fullDisk", "/dev/full", std::strerror(ENOSPC)},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // A failed write must return 0 bytes.
        EXPECT_EQ(writeOpenEXR(c.path.c_str(), recordOf(image)), 0u) << c.name;
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // The message must name the path and include the system error text.
        EXPECT_NE(printed.find(c.path), std::string::npos) << c.name << ": " << printed;
        EXPECT_NE(printed.find(c.expectedText), std::string::npos) << c.name << ": " << printed;
        // Checked before printed.back(), which is undefined on an empty string.
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed.back(), '\n') << c.name;
        // The first newline must be the last character, so the message is exactly one line.
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << c.name << ": one line";
    }
}

TEST_F(OpenExrWriterTest, RefusesOtherPixelKindsBeforeCreatingTheFile) {
    const Image rgb8 = writertest::makeGradient(8, 2, kPixelRGB24);
    const Image grey16 = writertest::makeGradient(8, 2, kPixelGrey16);
    const Image rgb = writertest::makeGradient(8, 2, kPixelRGBFloat);
    // The null-pixel and zero-width records are copied from a valid RGB record, so only that one
    // field is wrong.
    ImageRecord noPixels = recordOf(rgb);
    noPixels.pixels = nullptr;
    ImageRecord noWidth = recordOf(rgb);
    noWidth.width = 0;
    const struct {
        const char* name;
        ImageRecord record;
    } cases[] = {{"rgb8", recordOf(rgb8)},
                 {"grey16", recordOf(grey16)},
                 {"noPixels", noPixels},
                 {"noWidth", noWidth}};
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".exr");
        ::testing::internal::CaptureStderr();
        // Each refused record returns 0 and prints nothing; the next check confirms no file was
        // created.
        EXPECT_EQ(writeOpenEXR(path.c_str(), c.record), 0u) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_FALSE(writertest::fileExists(path)) << c.name;
    }
    // An empty path and a null path are refused as well.
    EXPECT_EQ(writeOpenEXR("", recordOf(rgb)), 0u);
    EXPECT_EQ(writeOpenEXR(nullptr, recordOf(rgb)), 0u);
}

} // namespace
