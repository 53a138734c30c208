/*
 * Tests the shared message reporter and the header records. reportMessage prints a kind-dependent
 * line to stderr while lastMessage keeps the newest text per kind. PhotoRecord converts to and
 * from ImageHeader, treating a flag bit as the only sign that a field is present. Image::allocate
 * checks sizes before storing pixels.
 */
#include "ImageRecord.h"
#include "Message.h"
#include "PhotoRecord.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace lumenforge;

namespace {

// errnoValue is stored into errno just before the call, because the system kind appends the
// strerror text of errno.
struct ReportCase {
    const char* name;
    int kind;
    const char* message;
    const char* file;
    int errnoValue;
    std::string expected;
};

class ReportMessageTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportMessageTest, PrintsWhatItsKindShows) {
    const ReportCase& c = GetParam();
    ::testing::internal::CaptureStderr();
    errno = c.errnoValue;
    reportMessage(c.kind, c.message, c.file, 42);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
}

// The printed form is the base name of the file, '@' and the line number, '>' and the kind, then
// ": message". A null file drops everything before the kind, and an empty or null message prints
// "(missing message)". Warning, info, trace, 10 and -1 print nothing. The last argument names each
// instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReportMessageTest,
    ::testing::Values(ReportCase{"data", kMsgData, "bad row", "/src/hdrtool/src/Reader.cpp", 0,
                                 "Reader.cpp@42>data: bad row\n"},
                      ReportCase{"noSource", kMsgInput, "no file", nullptr, 0, "input: no file\n"},
                      ReportCase{"emptyMessage", kMsgParameter, "", "a.cpp", 0,
                                 "a.cpp@42>parameter: (missing message)\n"},
                      ReportCase{"nullMessage", kMsgAssert, nullptr, "a.cpp", 0,
                                 "a.cpp@42>assert: (missing message)\n"},
                      ReportCase{"system", kMsgSystem, "cannot open", "a.cpp", ENOENT,
                                 std::string("a.cpp@42>system: cannot open: ") +
                                     std::strerror(ENOENT) + "\n"},
                      ReportCase{"warningSilent", kMsgWarning, "w", "a.cpp", 0, ""},
                      ReportCase{"infoSilent", kMsgInfo, "i", "a.cpp", 0, ""},
                      ReportCase{"traceSilent", kMsgTrace, "t", "a.cpp", 0, ""},
                      ReportCase{"kindAboveNineIgnored", 10, "x", "a.cpp", 0, ""},
                      ReportCase{"negativeKindIgnored", -1, "x", "a.cpp", 0, ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Stderr is captured only to swallow output. A later message of the same kind replaces the earlier
// one even when nothing is printed.
TEST(ReportMessage, KeepsTheLastMessageOfEachKindEvenWhenSilent) {
    ::testing::internal::CaptureStderr();
    reportMessage(kMsgWarning, "first", nullptr, 0);
    reportMessage(kMsgWarning, "second", nullptr, 0);
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(lastMessage(kMsgWarning), nullptr);
    EXPECT_STREQ(lastMessage(kMsgWarning), "second");
}

// StoNits holds a value but its bit is clear, so the record omits it and toHeader sets only the
// ExpTime bit.
TEST(ImageHeader, FieldWithClearBitCountsAsAbsent) {
    ImageHeader h;
    h.StoNits = 6960.0f;
    h.ExpTime = 0.008f;
    h.flags = kHdrExpTime;
    const PhotoRecord r = PhotoRecord::fromHeader(h, "/a/b/img.jpg");
    EXPECT_FALSE(r.has(PhotoRecord::kStoNits));
    EXPECT_TRUE(r.has(PhotoRecord::kExpTime));
    EXPECT_FLOAT_EQ(static_cast<float>(r.number(PhotoRecord::kExpTime)), 0.008f);
    EXPECT_EQ(r.toHeader().flags, kHdrExpTime);
}

// kFile keeps the text after the last '/', or the whole path when it has no '/'.
TEST(PhotoRecord, FileIsTheBaseNameOfThePath) {
    EXPECT_EQ(PhotoRecord::fromHeader({}, "/x/y/DSC_0001.JPG").text(PhotoRecord::kFile),
              "DSC_0001.JPG");
    EXPECT_EQ(PhotoRecord::fromHeader({}, "plain.tif").text(PhotoRecord::kFile), "plain.tif");
}

// Only these pairs are checked. An unknown name gives -1.
TEST(PhotoRecord, NamesAndIndicesAgree) {
    const struct {
        const char* name;
        int index;
    } cases[] = {{"File", 0},     {"CapDate", 6},  {"Owner", 9},     {"History", 10},
                 {"Source", 16},  {"Make", 17},    {"Model", 18},    {"Version", 19},
                 {"Quality", 20}, {"Crop", 21},    {"XDensity", 28}, {"XAngle", 30},
                 {"View", 32},    {"StoNits", 33}, {"ExpTime", 34},  {"Aperture", 35},
                 {"ASA", 36},     {"Flash", 37},   {"WhiteBal", 38}, {"Focus", 39}};
    for (const auto& c : cases) {
        EXPECT_EQ(PhotoRecord::fieldIndex(c.name), c.index) << c.name;
        EXPECT_STREQ(PhotoRecord::fieldName(c.index), c.name);
    }
    EXPECT_EQ(PhotoRecord::fieldIndex("NoSuchField"), -1);
}

// Every bit set here must return in flags, and each value must come back unchanged. The floats are
// compared exactly rather than within a tolerance.
TEST(PhotoRecord, HeaderRoundTripKeepsEveryPresentField) {
    ImageHeader h;
    h.flags = kHdrSource | kHdrStoNits | kHdrCapDate | kHdrXDensity | kHdrXAngle | kHdrFocus |
              kHdrUtcOffset | kHdrLongitude | kHdrLatitude | kHdrFlash | kHdrExpTime |
              kHdrAperture | kHdrASA | kHdrWhiteBal | kHdrView | kHdrOwner | kHdrInfo |
              kHdrHistory | kHdrQuality | kHdrCrop;
    h.Source = 0;
    setHeaderText(h.Make, "NIKON CORPORATION");
    setHeaderText(h.Model, "NIKON D200");
    setHeaderText(h.Version, "Ver.2.00");
    h.XDensity = 300;
    h.XAngle = 50.5f;
    h.StoNits = 6960;
    setHeaderText(h.CapDate, "2008:02:30 12:00:00");
    h.utcOffset = -5;
    h.longitude = 122.5f;
    h.latitude = 37.75f;
    h.Flash = 16;
    h.ExpTime = 0.008f;
    h.Aperture = 8;
    h.ASA = 100;
    h.Focus = 3.5f;
    h.WhiteBal = 2;
    setHeaderText(h.View, "-vtv -vh 45");
    setHeaderText(h.Owner, "A. Photographer");
    setHeaderText(h.info, "EXPOSURE=1.0\n");
    setHeaderText(h.History, "lumenforge -o out.exr\n");
    h.Quality = 90;
    h.Crop[0] = 1;
    h.Crop[1] = 99;
    h.Crop[2] = 2;
    h.Crop[3] = 77;

    const ImageHeader back = PhotoRecord::fromHeader(h, "x.jpg").toHeader();
    EXPECT_EQ(back.flags, h.flags);
    EXPECT_EQ(back.Source, 0);
    EXPECT_STREQ(back.Make, h.Make);
    EXPECT_STREQ(back.Model, h.Model);
    EXPECT_STREQ(back.Version, h.Version);
    EXPECT_STREQ(back.CapDate, h.CapDate);
    EXPECT_STREQ(back.View, h.View);
    EXPECT_STREQ(back.Owner, h.Owner);
    EXPECT_STREQ(back.info, h.info);
    EXPECT_STREQ(back.History, h.History);
    for (float ImageHeader::*m :
         {&ImageHeader::XDensity, &ImageHeader::XAngle, &ImageHeader::StoNits,
          &ImageHeader::utcOffset, &ImageHeader::longitude, &ImageHeader::latitude,
          &ImageHeader::ExpTime, &ImageHeader::Aperture, &ImageHeader::ASA, &ImageHeader::Focus})
        EXPECT_EQ(back.*m, h.*m);
    EXPECT_EQ(back.Flash, 16);
    EXPECT_EQ(back.WhiteBal, 2);
    EXPECT_EQ(back.Quality, 90);
    EXPECT_EQ(std::memcmp(back.Crop, h.Crop, sizeof h.Crop), 0);
}

// An empty text leaves its bit clear, while non-empty text or a set number turns its bit on.
TEST(PhotoRecord, OnlyFieldsWithContentGetTheirBit) {
    PhotoRecord r;
    r.setText(PhotoRecord::kOwner, "");
    r.setText(PhotoRecord::kHistory, "made\n");
    r.setNumber(PhotoRecord::kStoNits, 179.0);
    const ImageHeader h = r.toHeader();
    EXPECT_EQ(h.flags, kHdrHistory | kHdrStoNits);
    EXPECT_FLOAT_EQ(h.StoNits, 179.0f);
}

// Zero width, negative height, and 2^30 by 2^30 float pixels are all refused, and the image stays
// empty after these refusals. Float RGB uses 12 bytes per pixel, so 5 by 3 gives a stride of 60
// and 180 bytes.
TEST(Image, AllocateRefusesSizesThatCannotBeHeld) {
    Image image;
    EXPECT_FALSE(image.allocate(0, 10, kPixelRGB24));
    EXPECT_FALSE(image.allocate(10, -1, kPixelRGB24));
    EXPECT_FALSE(image.allocate(1 << 30, 1 << 30, kPixelRGBFloat));
    EXPECT_TRUE(image.empty());
    ASSERT_TRUE(image.allocate(5, 3, kPixelRGBFloat));
    EXPECT_EQ(image.rowStride, 5 * 12);
    EXPECT_EQ(image.pixels.size(), 3u * 5 * 12);
}

} // namespace
