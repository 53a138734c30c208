/*
 * Tests the EXIF exposure reader by building TIFF/EXIF structures in memory with ExifWriter,
 * running them through TiffTagReader and readExifExposure, and checking the flag word and fields
 * left in ImageHeader. Table-driven suites cover which tag wins, which TIFF types are accepted,
 * the inclusive value ranges and date validation; the main table runs in both byte orders. The
 * same structures are then wrapped as JPEG APP1 payloads and TIFF files on disk for
 * readExifFromApp1 and readTiffCalibration, and libjpeg and libtiff decode those files to show
 * they are still valid images. A last test builds fuzzer seeds and can write them to a directory.
 */
#include "ExifExposure.h"
#include "ExifWriter.h"
#include "TiffTagReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

using namespace lumenforge;

namespace {

// Short aliases for the two directories ExifWriter places entries in: IFD0 and the EXIF directory
// its pointer leads to.
constexpr auto kIfd0 = ExifDirectory::kIfd0;
constexpr auto kExif = ExifDirectory::kExif;

// The four bits a case sets when exposure time, aperture and speed are all read and StoNits can be
// derived from them; the first table row expects exactly this word.
constexpr uint32_t kCalibrated = kHdrExpTime | kHdrAperture | kHdrASA | kHdrStoNits;
constexpr double kPi = 3.14159265358979323846;

// Turns the atan-based expectations into degrees to compare with XAngle, e.g. 2*atan(0.5*6.14/6.5)
// is about 0.8825 rad, about 50.56 degrees.
double degrees(double radians) {
    return radians * 180.0 / kPi;
}

// StoNits as the tool defines it, in single precision.
float stoNits(float n, float t, float asa) {
    // Worked example: n=8, t=1/125, asa=100 gives 8*(8*87)=5568 over 0.008*100=0.8, which is 6960,
    // the value the first case and the fuzz seeds expect.
    return n * (n * 87.0f) / (t * asa);
}

// The reader only views the vector's bytes, so the vector must outlive the call; the return value
// is readExifExposure's own, which the tables expect to be 1 once an EXIF directory is followed
// and 0 when only IFD0 is read.
int readFromBytes(ImageHeader& header, const std::vector<uint8_t>& bytes) {
    TiffTagReader reader(bytes.data(), bytes.size());
    return readExifExposure(header, reader);
}

// One row of the main table: build adds entries to a fresh writer, result is the expected return
// value, and check, when not null, makes extra assertions on the fields.
struct ExposureCase {
    const char* name;
    void (*build)(ExifWriter&);
    int result;
    uint32_t flags; // the exact flag word afterwards
    void (*check)(const ImageHeader&);
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const ExposureCase& c, std::ostream* os) {
    *os << c.name;
}

// Each parameter pairs a case with a byte order, so every row is checked in both little- and
// big-endian layouts.
class ReadExifExposure : public ::testing::TestWithParam<std::tuple<ExposureCase, ByteOrder>> {};

// The writer is built in the parameter's byte order, so any decoding that ignores the order fails
// in one of the two runs.
TEST_P(ReadExifExposure, FillsTheHeader) {
    const auto& [c, order] = GetParam();
    ExifWriter exif(order);
    c.build(exif);
    ImageHeader header;
    EXPECT_EQ(readFromBytes(header, exif.bytes()), c.result);
    // The flag word must match exactly, so a stray extra bit fails too; it is printed in hex to
    // read the bits.
    EXPECT_EQ(header.flags, c.flags) << std::hex << "0x" << header.flags;
    // Every row expects Source to be 0 after a direct readExifExposure call, whatever tags were
    // present.
    EXPECT_EQ(header.Source, 0);
    if (c.check)
        c.check(header);
}

// Rows are grouped by topic. Among the priority rows ExposureTime, FNumber and ISO win whether
// they come before or after ShutterSpeedValue, ApertureValue or ExposureIndex; the weaker tag is
// used only when the stronger one is missing, out of range (1/100000 s) or zero (ISO 0).
const ExposureCase kExposureCases[] = {
    // Calibration and which tag wins.
    {"StoNitsFromExposureTimeFNumberIso",
     [](ExifWriter& w) {
         // 33434 ExposureTime 1/125 = 0.008 s, 33437 FNumber 8/1, 34855 ISOSpeedRatings 100; all
         // three are needed before StoNits is derived.
         w.addRational(kExif, 33434, 1, 125)
             .addRational(kExif, 33437, 8, 1)
             .addShort(kExif, 34855, 100);
     },
     1, kCalibrated,
     [](const ImageHeader& h) {
         // 8*8*87 / (0.008*100) = 6960, checked with a small tolerance since the reader computes
         // it in single precision.
         EXPECT_NEAR(h.StoNits, 6960.0, 0.01);
         EXPECT_FLOAT_EQ(h.ExpTime, 0.008f);
         EXPECT_FLOAT_EQ(h.Aperture, 8.0f);
         EXPECT_FLOAT_EQ(h.ASA, 100.0f);
     }},
    {"ApexValuesAlone",
     [](ExifWriter& w) {
         // APEX values: ShutterSpeedValue 7 gives 2^-7 = 1/128 s and ApertureValue 6 gives 2^(6/2)
         // = f/8, so together with ISO they still calibrate fully.
         w.addSRational(kExif, 37377, 7, 1)
             .addRational(kExif, 37378, 6, 1)
             .addShort(kExif, 34855, 100);
     },
     1, kCalibrated,
     [](const ImageHeader& h) {
         EXPECT_FLOAT_EQ(h.ExpTime, 1.0f / 128);
         EXPECT_FLOAT_EQ(h.Aperture, 8.0f);
         // The expectation reuses the single-precision stoNits so it is rounded the same way as
         // the reader's result.
         EXPECT_FLOAT_EQ(h.StoNits, stoNits(8, 1.0f / 128, 100));
     }},
    {"TooShortExposureTimeFallsBackToShutterSpeed",
     [](ExifWriter& w) { w.addRational(kExif, 33434, 1, 100000).addSRational(kExif, 37377, 7, 1); },
     1, kHdrExpTime, [](const ImageHeader& h) { EXPECT_FLOAT_EQ(h.ExpTime, 1.0f / 128); }},
    {"TooShortExposureTimeAloneGivesNoTime",
     [](ExifWriter& w) { w.addRational(kExif, 33434, 1, 100000); }, 1, 0, nullptr},
    {"ExposureTimeOverridesEarlierShutterSpeed",
     [](ExifWriter& w) { w.addSRational(kExif, 37377, 7, 1).addRational(kExif, 33434, 1, 125); }, 1,
     kHdrExpTime, [](const ImageHeader& h) { EXPECT_FLOAT_EQ(h.ExpTime, 0.008f); }},
    {"ShutterSpeedDoesNotReplaceExposureTime",
     [](ExifWriter& w) { w.addRational(kExif, 33434, 1, 125).addSRational(kExif, 37377, 7, 1); }, 1,
     kHdrExpTime, [](const ImageHeader& h) { EXPECT_FLOAT_EQ(h.ExpTime, 0.008f); }},
    {"FNumberOverridesEarlierApertureValue",
     [](ExifWriter& w) { w.addRational(kExif, 37378, 6, 1).addRational(kExif, 33437, 4, 1); }, 1,
     kHdrAperture, [](const ImageHeader& h) { EXPECT_FLOAT_EQ(h.Aperture, 4.0f); }},
    {"ApertureValueDoesNotReplaceFNumber",
     [](ExifWriter& w) { w.addRational(kExif, 33437, 4, 1).addRational(kExif, 37378, 6, 1); }, 1,
     kHdrAperture, [](const ImageHeader& h) { EXPECT_FLOAT_EQ(h.Aperture, 4.0f); }},
    {"ZeroIsoFallsBackToExposureIndex",
     [](ExifWriter& w) { w.addShort(kExif, 34855, 0).addRational(kExif, 41493, 200, 1); }, 1,
     kHdrASA, [](const ImageHeader& h) { EXPECT_FLOAT_EQ(h.ASA, 200.0f); }},
    {"IsoOverridesEarlierExposureIndex",
     [](ExifWriter& w) { w.addRational(kExif, 41493, 200, 1).addShort(kExif, 34855, 400); }, 1,
     kHdrASA, [](const ImageHeader& h) { EXPECT_FLOAT_EQ(h.ASA, 400.0f); }},
    {"ExposureIndexDoesNotReplaceIso",
     [](ExifWriter& w) { w.addShort(kExif, 34855, 400).addRational(kExif, 41493, 200, 1); }, 1,
     kHdrASA, [](const ImageHeader& h) { EXPECT_FLOAT_EQ(h.ASA, 400.0f); }},

    // Values of the wrong TIFF type are skipped.
    {"ExposureTimeAsFloatSkipped", [](ExifWriter& w) { w.addFloat(kExif, 33434, 0.008f); }, 1, 0,
     nullptr},
    {"IsoAsLongSkipped", [](ExifWriter& w) { w.addLong(kExif, 34855, 100); }, 1, 0, nullptr},
    // Some cameras store ShutterSpeedValue as an unsigned rational.
    {"ShutterSpeedAsUnsignedRationalAccepted",
     [](ExifWriter& w) { w.addRational(kExif, 37377, 7, 1); }, 1, kHdrExpTime,
     [](const ImageHeader& h) { EXPECT_FLOAT_EQ(h.ExpTime, 1.0f / 128); }},
    {"ShutterSpeedAsUnsignedRationalOutOfRangeSkipped",
     [](ExifWriter& w) { w.addRational(kExif, 37377, 16, 1); }, 1, 0, nullptr},
    {"ShutterSpeedAsShortSkipped", [](ExifWriter& w) { w.addShort(kExif, 37377, 7); }, 1, 0,
     nullptr},
    {"FlashAsLongSkipped", [](ExifWriter& w) { w.addLong(kExif, 37385, 1); }, 1, 0, nullptr},
    {"MakeAsShortLeavesItEmpty",
     [](ExifWriter& w) { w.addShort(kIfd0, 271, 5).addAscii(kIfd0, 272, "D200"); }, 0, 0,
     [](const ImageHeader& h) {
         // A Make entry of the wrong type is skipped and leaves Make empty while Model is still
         // read; with Make empty the Source bit stays clear and, with no EXIF pointer, the result
         // is 0.
         EXPECT_STREQ(h.Make, "");
         EXPECT_STREQ(h.Model, "D200");
     }},
    {"ExifPointerAsShortIsNotFollowed", [](ExifWriter& w) { w.addShort(kIfd0, 34665, 8); }, 0, 0,
     nullptr},

    // Texts of IFD0.
    {"BlankSoftwareBecomesV0", [](ExifWriter& w) { w.addAscii(kIfd0, 305, "    "); }, 0, 0,
     [](const ImageHeader& h) { EXPECT_STREQ(h.Version, "v.0"); }},
    {"SoftwareIsTrimmed", [](ExifWriter& w) { w.addAscii(kIfd0, 305, " Ver.1.00 "); }, 0, 0,
     [](const ImageHeader& h) { EXPECT_STREQ(h.Version, "Ver.1.00"); }},
    {"ControlCharactersInMakeBecomeQuestionMarks",
     [](ExifWriter& w) {
         // Control characters inside Make become '?', surrounding blanks are trimmed, and Model's
         // trailing tab is trimmed rather than turned into '?'.
         w.addAscii(kIfd0, 271, " NIK\x01ON\x1F ").addAscii(kIfd0, 272, "D200\t");
     },
     0, kHdrSource,
     [](const ImageHeader& h) {
         // Both texts end up non-empty, which is what sets kHdrSource in this row.
         EXPECT_STREQ(h.Make, "NIK?ON?");
         EXPECT_STREQ(h.Model, "D200");
     }},
    {"MakeWithoutModelIsNoSource", [](ExifWriter& w) { w.addAscii(kIfd0, 271, "NIKON"); }, 0, 0,
     [](const ImageHeader& h) { EXPECT_STREQ(h.Make, "NIKON"); }},
    {"LongMakeIsCut",
     [](ExifWriter& w) { w.addAscii(kIfd0, 271, std::string(100, 'M')).addAscii(kIfd0, 272, "X"); },
     0, kHdrSource,
     [](const ImageHeader& h) { EXPECT_EQ(std::string(h.Make), std::string(63, 'M')); }},
    {"ArtistBecomesOwner", [](ExifWriter& w) { w.addAscii(kIfd0, 315, "  Jane Doe "); }, 0,
     kHdrOwner, [](const ImageHeader& h) { EXPECT_STREQ(h.Owner, "Jane Doe"); }},
    {"BlankArtistIsNoOwner", [](ExifWriter& w) { w.addAscii(kIfd0, 315, " \t "); }, 0, 0,
     [](const ImageHeader& h) { EXPECT_STREQ(h.Owner, ""); }},
    {"DescriptionBecomesAHistoryLine", [](ExifWriter& w) { w.addAscii(kIfd0, 270, " merged\r\n"); },
     0, kHdrHistory, [](const ImageHeader& h) { EXPECT_STREQ(h.History, "merged\n"); }},
    {"LongDescriptionIsCutBeforeItsNewline",
     [](ExifWriter& w) { w.addAscii(kIfd0, 270, std::string(3000, 'a')); }, 0, kHdrHistory,
     [](const ImageHeader& h) {
         // A 3000-character description keeps its first 2046 characters and then gets the newline,
         // 2047 characters in all; the " merged\r\n" row shows the carriage return and blanks go
         // and exactly one '\n' ends the line.
         EXPECT_EQ(std::string(h.History), std::string(2046, 'a') + "\n");
     }},

    // Pixel density from IFD0.
    {"XResolutionInInches", [](ExifWriter& w) { w.addRational(kIfd0, 282, 300, 1); }, 0,
     kHdrXDensity, [](const ImageHeader& h) { EXPECT_FLOAT_EQ(h.XDensity, 300.0f); }},
    {"XResolutionInCentimetres",
     [](ExifWriter& w) { w.addRational(kIfd0, 282, 1181, 10).addShort(kIfd0, 296, 3); }, 0,
     kHdrXDensity, [](const ImageHeader& h) { EXPECT_NEAR(h.XDensity, 299.974, 1e-3); }},
    {"UnknownResolutionUnitLeavesTheEarlierUnit",
     [](ExifWriter& w) {
         // ResolutionUnit 3 means centimetres; the later value 1 is not a unit the reader
         // converts, so centimetres stay and 72 per cm becomes 72*2.54 = 182.88 per inch, as
         // 1181/10 per cm above becomes 299.974.
         w.addShort(kIfd0, 296, 3).addShort(kIfd0, 296, 1).addRational(kIfd0, 282, 72, 1);
     },
     0, kHdrXDensity, [](const ImageHeader& h) { EXPECT_NEAR(h.XDensity, 72 * 2.54, 1e-3); }},
    {"ZeroXResolutionGivesNoDensity", [](ExifWriter& w) { w.addRational(kIfd0, 282, 0, 1); }, 0, 0,
     nullptr},

    // View angle.
    {"OlympusC20AngleFromSensorTable",
     [](ExifWriter& w) {
         // ImageWidth 1600, an Olympus make, model C2000Z and a 6.5 mm FocalLength (37386): with
         // no focal-plane resolution the sensor width comes from the model table, giving the 6.14
         // mm used below.
         w.addLong(kIfd0, 256, 1600)
             .addAscii(kIfd0, 271, "OLYMPUS OPTICAL CO.,LTD")
             .addAscii(kIfd0, 272, "C2000Z")
             .addRational(kExif, 37386, 65, 10);
     },
     1, kHdrSource | kHdrXAngle,
     [](const ImageHeader& h) {
         // 2*atan(0.5*6.14/6.5) is about 50.56 degrees; the second check compares against the
         // exact float of that expression.
         EXPECT_NEAR(h.XAngle, 50.56, 0.01);
         EXPECT_FLOAT_EQ(h.XAngle, float(degrees(2 * std::atan(0.5 * 6.14 / 6.5))));
     }},
    {"OlympusE20WithPixelDimension",
     [](ExifWriter& w) {
         // The model text holds several names separated by commas and still matches the table;
         // PixelXDimension (40962) gives the width here in place of ImageWidth.
         w.addAscii(kIfd0, 271, "OLYMPUS")
             .addAscii(kIfd0, 272, "E-20,E-20N,E-20P")
             .addShort(kExif, 40962, 2560)
             .addRational(kExif, 37386, 9, 1);
     },
     1, kHdrSource | kHdrXAngle,
     [](const ImageHeader& h) {
         // 8.75 mm sensor width over a 9 mm focal length, half of it per side of the axis.
         EXPECT_FLOAT_EQ(h.XAngle, float(degrees(2 * std::atan(0.5 * 8.75 / 9))));
     }},
    {"OlympusModelNotInTableGivesNoAngle",
     [](ExifWriter& w) {
         // An Olympus model absent from the table still gives a Source, but no angle bit.
         w.addLong(kIfd0, 256, 1600)
             .addAscii(kIfd0, 271, "OLYMPUS")
             .addAscii(kIfd0, 272, "E-30")
             .addRational(kExif, 37386, 65, 10);
     },
     1, kHdrSource, nullptr},
    {"OtherMakeGivesNoAngleWithoutSensorResolution",
     [](ExifWriter& w) {
         // The same width and focal length under another make give no angle, since there is no
         // focal-plane resolution to size the sensor.
         w.addLong(kIfd0, 256, 1600)
             .addAscii(kIfd0, 271, "NIKON")
             .addAscii(kIfd0, 272, "C20")
             .addRational(kExif, 37386, 65, 10);
     },
     1, kHdrSource, nullptr},
    {"SensorResolutionInInches",
     [](ExifWriter& w) {
         // FocalPlaneXResolution 2000 per inch (unit 2): 3000 pixels span 25.4*3000/2000 = 38.1
         // mm, half of it over 50 mm is 0.381, so the angle is about 41.7 degrees.
         w.addShort(kExif, 40962, 3000)
             .addRational(kExif, 41486, 2000, 1)
             .addShort(kExif, 41488, 2)
             .addRational(kExif, 37386, 50, 1);
     },
     1, kHdrXAngle,
     [](const ImageHeader& h) {
         EXPECT_FLOAT_EQ(h.XAngle, float(degrees(2 * std::atan(25.4 * 0.5 / 2000 * 3000 / 50))));
     }},
    {"SensorResolutionInCentimetresAndPixelDimensionOverImageWidth",
     [](ExifWriter& w) {
         // Unit 3 is centimetres, hence 10 mm per unit: 3000/800 cm = 37.5 mm, and PixelXDimension
         // 3000 is used over ImageWidth 100; PixelXDimension is accepted as LONG here and SHORT
         // elsewhere.
         w.addLong(kIfd0, 256, 100)
             .addLong(kExif, 40962, 3000)
             .addRational(kExif, 41486, 800, 1)
             .addShort(kExif, 41488, 3)
             .addRational(kExif, 37386, 50, 1);
     },
     1, kHdrXAngle,
     [](const ImageHeader& h) {
         EXPECT_FLOAT_EQ(h.XAngle, float(degrees(2 * std::atan(10 * 0.5 / 800 * 3000 / 50))));
     }},
    {"SensorResolutionBeatsOlympusTable",
     [](ExifWriter& w) {
         // With FocalPlaneXResolution present and no unit entry, inches are used and the
         // resolution wins over the Olympus table: 25.4*1600/2000 = 20.32 mm, half over 6.5 is
         // about 1.563, about 115 degrees.
         w.addLong(kIfd0, 256, 1600)
             .addAscii(kIfd0, 271, "OLYMPUS")
             .addAscii(kIfd0, 272, "C20")
             .addRational(kExif, 41486, 2000, 1)
             .addRational(kExif, 37386, 65, 10);
     },
     1, kHdrSource | kHdrXAngle,
     [](const ImageHeader& h) {
         EXPECT_FLOAT_EQ(h.XAngle, float(degrees(2 * std::atan(25.4 * 0.5 / 2000 * 1600 / 6.5))));
     }},
    {"NoWidthNoAngle",
     [](ExifWriter& w) { w.addRational(kExif, 41486, 2000, 1).addRational(kExif, 37386, 50, 1); },
     1, 0, nullptr},

    // Other EXIF fields.
    {"FlashLightSourceAndDistance",
     [](ExifWriter& w) {
         // Flash 16 and LightSource 4 are stored as they are in Flash and WhiteBal;
         // SubjectDistance 35/10 becomes Focus 3.5, and the next row shows a negative distance is
         // skipped.
         w.addShort(kExif, 37385, 16).addShort(kExif, 37384, 4).addSRational(kExif, 37382, 35, 10);
     },
     1, kHdrFlash | kHdrWhiteBal | kHdrFocus,
     [](const ImageHeader& h) {
         EXPECT_EQ(h.Flash, 16);
         EXPECT_EQ(h.WhiteBal, 4);
         EXPECT_FLOAT_EQ(h.Focus, 3.5f);
     }},
    {"NegativeSubjectDistanceSkipped", [](ExifWriter& w) { w.addSRational(kExif, 37382, -1, 1); },
     1, 0, nullptr},

    // Dates and their priority.
    {"Ifd0DateBeatsExifDates",
     [](ExifWriter& w) {
         // DateTime from IFD0 beats both EXIF dates (36867 DateTimeOriginal, 36868
         // DateTimeDigitized).
         w.addAscii(kIfd0, 306, "2010:01:01 00:00:00")
             .addAscii(kExif, 36867, "2011:01:01 00:00:00")
             .addAscii(kExif, 36868, "2012:01:01 00:00:00");
     },
     1, kHdrCapDate, [](const ImageHeader& h) { EXPECT_STREQ(h.CapDate, "2010:01:01 00:00:00"); }},
    {"InvalidIfd0DateGivesWayToExifDate",
     [](ExifWriter& w) {
         // 1849 is below the accepted year range, so the IFD0 date is invalid and the EXIF date is
         // taken.
         w.addAscii(kIfd0, 306, "1849:01:01 00:00:00")
             .addAscii(kExif, 36867, "2011:01:01 00:00:00");
     },
     1, kHdrCapDate, [](const ImageHeader& h) { EXPECT_STREQ(h.CapDate, "2011:01:01 00:00:00"); }},
    {"FirstValidExifDateInDirectoryOrderWins",
     [](ExifWriter& w) {
         // Between the two EXIF dates the one met first in the directory wins, not a fixed tag.
         w.addAscii(kExif, 36868, "2012:01:01 00:00:00")
             .addAscii(kExif, 36867, "2011:01:01 00:00:00");
     },
     1, kHdrCapDate, [](const ImageHeader& h) { EXPECT_STREQ(h.CapDate, "2012:01:01 00:00:00"); }},
    {"InvalidOriginalThenValidDigitized",
     [](ExifWriter& w) {
         // An all-zero date fails the month and day ranges, so the next valid date is still taken.
         w.addAscii(kExif, 36867, "0000:00:00 00:00:00")
             .addAscii(kExif, 36868, "2012:01:01 00:00:00");
     },
     1, kHdrCapDate, [](const ImageHeader& h) { EXPECT_STREQ(h.CapDate, "2012:01:01 00:00:00"); }},

    // Structure.
    {"NoExifPointerStillFillsIfd0",
     [](ExifWriter& w) { w.addAscii(kIfd0, 271, "NIKON").addAscii(kIfd0, 272, "D80"); }, 0,
     kHdrSource, nullptr},
    {"ExifPointerPastTheEnd", [](ExifWriter& w) { w.addLong(kIfd0, 34665, 100000); }, 0, 0,
     nullptr},
    {"ExifPointerBackToIfd0", [](ExifWriter& w) { w.addLong(kIfd0, 34665, 8); }, 1, 0, nullptr},
    {"UnreadableExifValuesSkipped",
     [](ExifWriter& w) {
         // Four entries that cannot give a usable value: a rational whose value offset lies far
         // past the buffer, an FNumber with a zero denominator, an ASCII entry with a huge count
         // and an ISO entry with no values. Each is skipped without setting a bit, while the EXIF
         // directory itself is reached, hence the result 1.
         w.addRawEntry(kExif, 33434, kTiffRational, 1, 0xFFFFFFF0)
             .addRational(kExif, 33437, 8, 0)
             .addRawEntry(kExif, 36867, kTiffAscii, 0xFFFFFFFF, 8)
             .addRawEntry(kExif, 34855, kTiffShort, 0, 0);
     },
     1, 0, nullptr},
};

// Crosses the table with both byte orders; the suffixes are TIFF's own byte-order markers, II for
// little-endian and MM for big-endian.
INSTANTIATE_TEST_SUITE_P(Cases, ReadExifExposure,
                         ::testing::Combine(::testing::ValuesIn(kExposureCases),
                                            ::testing::Values(ByteOrder::kLittleEndian,
                                                              ByteOrder::kBigEndian)),
                         [](const auto& tc) {
                             return std::string(std::get<0>(tc.param).name) +
                                    (std::get<1>(tc.param) == ByteOrder::kBigEndian ? "_MM"
                                                                                    : "_II");
                         });

// Every bound of the accepted ranges is inclusive; one step beyond is skipped.
struct RangeCase {
    const char* name;
    void (*build)(ExifWriter&);
    // The header bit to test; it also picks which field the value is read from.
    uint32_t bit;
    float expected; // when accepted
    // Whether the value must be taken; when false, expected is not looked at.
    bool accepted;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ExifRanges : public ::testing::TestWithParam<RangeCase> {};

// Every range case sits in the EXIF directory, so the read must return 1 before the bit is judged.
TEST_P(ExifRanges, AcceptInclusiveBounds) {
    const RangeCase& c = GetParam();
    ExifWriter exif;
    c.build(exif);
    ImageHeader header;
    ASSERT_EQ(readFromBytes(header, exif.bytes()), 1);
    EXPECT_EQ(header.has(c.bit), c.accepted);
    if (!c.accepted)
        return;
    // Any bit other than the first three reads Focus, so only these four bits make sense in a row.
    float value = c.bit == kHdrExpTime    ? header.ExpTime
                  : c.bit == kHdrAperture ? header.Aperture
                  : c.bit == kHdrASA      ? header.ASA
                                          : header.Focus;
    EXPECT_FLOAT_EQ(value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ExifRanges,
    ::testing::Values(
        RangeCase{"ExposureTimeShortest",
                  [](ExifWriter& w) { w.addRational(kExif, 33434, 1, 50000); }, kHdrExpTime, 2e-5f,
                  true},
        RangeCase{"ExposureTimeLongest",
                  [](ExifWriter& w) { w.addRational(kExif, 33434, 3600, 1); }, kHdrExpTime, 3600,
                  true},
        RangeCase{"ExposureTimeTooLong",
                  [](ExifWriter& w) { w.addRational(kExif, 33434, 3601, 1); }, kHdrExpTime, 0,
                  false},
        RangeCase{"FNumberOne", [](ExifWriter& w) { w.addRational(kExif, 33437, 1, 1); },
                  kHdrAperture, 1, true},
        RangeCase{"FNumberBelowOne", [](ExifWriter& w) { w.addRational(kExif, 33437, 9, 10); },
                  kHdrAperture, 0, false},
        RangeCase{"FNumber128", [](ExifWriter& w) { w.addRational(kExif, 33437, 128, 1); },
                  kHdrAperture, 128, true},
        RangeCase{"FNumberAbove128", [](ExifWriter& w) { w.addRational(kExif, 33437, 1281, 10); },
                  kHdrAperture, 0, false},
        RangeCase{"Iso10000", [](ExifWriter& w) { w.addShort(kExif, 34855, 10000); }, kHdrASA,
                  10000, true},
        RangeCase{"IsoAbove10000", [](ExifWriter& w) { w.addShort(kExif, 34855, 10001); }, kHdrASA,
                  0, false},
        RangeCase{"ShutterSpeedLowest",
                  [](ExifWriter& w) { w.addSRational(kExif, 37377, -118, 10); }, kHdrExpTime,
                  float(std::pow(0.5, double(-11.8f))), true},
        RangeCase{"ShutterSpeedBelowLowest",
                  [](ExifWriter& w) { w.addSRational(kExif, 37377, -119, 10); }, kHdrExpTime, 0,
                  false},
        RangeCase{"ShutterSpeedHighest",
                  [](ExifWriter& w) { w.addSRational(kExif, 37377, 156, 10); }, kHdrExpTime,
                  float(std::pow(0.5, double(15.6f))), true},
        RangeCase{"ShutterSpeedAboveHighest",
                  [](ExifWriter& w) { w.addSRational(kExif, 37377, 157, 10); }, kHdrExpTime, 0,
                  false},
        RangeCase{"ApertureValueZero", [](ExifWriter& w) { w.addRational(kExif, 37378, 0, 1); },
                  kHdrAperture, 0, false},
        RangeCase{"ApertureValue14", [](ExifWriter& w) { w.addRational(kExif, 37378, 14, 1); },
                  kHdrAperture, 128, true},
        RangeCase{"ApertureValueAbove14",
                  [](ExifWriter& w) { w.addRational(kExif, 37378, 141, 10); }, kHdrAperture, 0,
                  false},
        RangeCase{"ExposureIndexHighest",
                  [](ExifWriter& w) { w.addRational(kExif, 41493, 100000, 1); }, kHdrASA, 100000,
                  true},
        RangeCase{"ExposureIndexTooHigh",
                  [](ExifWriter& w) { w.addRational(kExif, 41493, 100001, 1); }, kHdrASA, 0, false},
        RangeCase{"ExposureIndexBelowOne", [](ExifWriter& w) { w.addRational(kExif, 41493, 1, 2); },
                  kHdrASA, 0, false},
        RangeCase{"SubjectDistanceZero", [](ExifWriter& w) { w.addSRational(kExif, 37382, 0, 1); },
                  kHdrFocus, 0, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// One date row: the text written as DateTime, the text expected in CapDate afterwards and whether
// the capture-date bit is set.
struct DateCase {
    const char* name;
    std::string text;
    std::string stored;
    bool valid;
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

class ExifDates : public ::testing::TestWithParam<DateCase> {};

// The return value is ignored because only IFD0 is written; the text is stored even when it fails
// validation, so only the bit tells valid from invalid.
TEST_P(ExifDates, KeepTheTextAndJudgeTheRanges) {
    const DateCase& c = GetParam();
    ImageHeader header;
    readFromBytes(header, ExifWriter().addAscii(kIfd0, 306, c.text).bytes());
    EXPECT_EQ(header.has(kHdrCapDate), c.valid);
    EXPECT_EQ(std::string(header.CapDate), c.stored);
}

// Each field is checked on its own range, so February 30 passes; the year must be at least 1850,
// month 1 to 12, day 1 to 31, hour 0 to 23, minute and second 0 to 59, in the fixed colon form
// with two-digit fields. Text beyond 19 characters is cut off before it is stored.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExifDates,
    ::testing::Values(DateCase{"February30", "2008:02:30 12:00:00", "2008:02:30 12:00:00", true},
                      DateCase{"Year1849", "1849:12:31 23:59:59", "1849:12:31 23:59:59", false},
                      DateCase{"Year1850", "1850:01:01 00:00:00", "1850:01:01 00:00:00", true},
                      DateCase{"Month13", "2008:13:01 12:00:00", "2008:13:01 12:00:00", false},
                      DateCase{"Month0", "2008:00:01 12:00:00", "2008:00:01 12:00:00", false},
                      DateCase{"Day32", "2008:01:32 12:00:00", "2008:01:32 12:00:00", false},
                      DateCase{"Hour24", "2008:01:01 24:00:00", "2008:01:01 24:00:00", false},
                      DateCase{"Minute60", "2008:01:01 12:60:00", "2008:01:01 12:60:00", false},
                      DateCase{"Second60", "2008:01:01 12:00:60", "2008:01:01 12:00:60", false},
                      DateCase{"TooShort", "2008:1:1 1:1:1", "2008:1:1 1:1:1", false},
                      DateCase{"Dashes", "2008-01-01 12:00:00", "2008-01-01 12:00:00", false},
                      DateCase{"Blank", "    :  :     :  :  ", "    :  :     :  :  ", false},
                      DateCase{"HugeYear", "99999999999999:1:1 ", "99999999999999:1:1 ", false},
                      DateCase{"LongerTextIsCutTo19", "2008:01:01 12:00:00.123",
                               "2008:01:01 12:00:00", true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Bytes without a TIFF header must return 0 and leave the whole header, flags and texts, exactly
// as it was.
TEST(ReadExifExposureEdges, NoTiffStructureTouchesNothing) {
    const std::vector<uint8_t> notTiff = {'J', 'U', 'N', 'K', 0, 0, 0, 0, 0, 0, 0, 0};
    ImageHeader header;
    header.flags = kHdrView;
    setHeaderText(header.Make, "kept");
    ImageHeader before = header;
    EXPECT_EQ(readFromBytes(header, notTiff), 0);
    // Compared byte by byte so that a change to any field, not only the ones checked elsewhere,
    // fails.
    EXPECT_EQ(std::memcmp(&header, &before, sizeof header), 0);
}

// A read that reaches the camera's tags only adds bits: Owner and History keep their bits although
// their texts are emptied first and the camera data gives them nothing new.
TEST(ReadExifExposureEdges, NeverClearsABitAndEmptiesTextsFirst) {
    ImageHeader header;
    header.flags = kHdrView | kHdrOwner | kHdrInfo | kHdrCapDate;
    setHeaderText(header.Owner, "earlier owner");
    setHeaderText(header.History, "earlier history\n");
    setHeaderText(header.CapDate, "2001:01:01 00:00:00");
    EXPECT_EQ(readFromBytes(header, cameraExif().bytes()), 1);
    EXPECT_EQ(header.flags,
              kHdrView | kHdrOwner | kHdrInfo | kHdrCapDate | kHdrSource | kCalibrated);
    EXPECT_STREQ(header.Owner, "");
    EXPECT_STREQ(header.History, "");
    // The date's bit was already set, so the camera's date was still read
    // from IFD0 (no condition there) and overwrote the text.
    EXPECT_STREQ(header.CapDate, "2024:05:01 12:00:00");
}

// readExifFromApp1 must accept only payloads carrying the EXIF prefix; a bare TIFF, a prefix with
// one altered byte, an XMP-style identifier and a 15-byte cut all leave StoNits unset.
TEST(ReadExifFromApp1, ReadsOnlyExifPayloads) {
    std::vector<uint8_t> tiff = cameraExif().bytes();
    std::vector<uint8_t> good = makeExifApp1Payload(tiff);
    std::vector<uint8_t> otherPrefix = good;
    // Alters one byte of the prefix while keeping the TIFF data intact, so only the prefix check
    // can reject it.
    otherPrefix[5] = 1;
    std::string xmp = "http://ns.adobe.com/xap/1.0/";
    // An XMP-style identifier, its terminating zero and then a valid TIFF, which must still not be
    // read.
    std::vector<uint8_t> xmpPayload(xmp.begin(), xmp.end());
    xmpPayload.push_back(0);
    xmpPayload.insert(xmpPayload.end(), tiff.begin(), tiff.end());
    // Exactly 15 bytes: too short however it begins.
    std::vector<uint8_t> fifteen(good.begin(), good.begin() + 15);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* payload;
        bool read;
    } cases[] = {{"exif", &good, true},
                 {"bareTiff", &tiff, false},
                 {"otherPrefix", &otherPrefix, false},
                 {"xmp", &xmpPayload, false},
                 {"fifteenBytes", &fifteen, false}};
    // Each case gets a fresh header; a payload that is read leaves Source at 0, one that is
    // refused leaves 3.
    for (const Case& c : cases) {
        ImageHeader header;
        readExifFromApp1(header, c.payload->data(), c.payload->size());
        EXPECT_EQ(header.has(kHdrStoNits), c.read) << c.name;
        EXPECT_EQ(header.Source, c.read ? 0 : 3) << c.name;
    }
    ImageHeader header;
    // A null pointer with a non-zero size must leave the flags untouched.
    readExifFromApp1(header, nullptr, 100);
    EXPECT_EQ(header.flags, 0u);
}

// The parts of a JPEG file before its scan, as the JPEG reader meets them.
std::vector<std::vector<uint8_t>> app1Payloads(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> payloads;
    // Starts after the two-byte start-of-image marker.
    size_t p = 2;
    // Walks markers until the start of scan (0xDA), a byte that is not a marker, or too few bytes
    // left for a marker and its length.
    while (p + 4 <= f.size() && f[p] == 0xFF && f[p + 1] != 0xDA) {
        // The big-endian length counts its own two bytes but not the marker: a length of 16 means
        // 14 payload bytes from p+4, and the next marker at p+18.
        size_t length = size_t(f[p + 2]) << 8 | f[p + 3];
        // A length below 2 or one running past the file ends the walk instead of reading out of
        // bounds.
        if (length < 2 || p + 2 + length > f.size())
            break;
        // Only APP1 (0xE1) payloads are kept, without their length field.
        if (f[p + 1] == 0xE1)
            payloads.emplace_back(f.begin() + long(p + 4), f.begin() + long(p + 2 + length));
        p += 2 + length;
    }
    return payloads;
}

// Deleter so unique_ptr closes the stdio file on every exit path of the test.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// base comes first so the jpeg_error_mgr pointer libjpeg hands back can be cast to the whole
// struct to reach the jump buffer.
struct JpegErrorJump {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Decodes the JPEG at path into width, height and components; holds no object
// with a destructor because libjpeg's errors jump out of it.
bool decodeJpeg(std::FILE* file, int& width, int& height, int& components, uint8_t* firstPixel) {
    jpeg_decompress_struct cinfo;
    JpegErrorJump err;
    cinfo.err = jpeg_std_error(&err.base);
    // A captureless lambda converts to the plain function pointer libjpeg needs; it jumps back to
    // the setjmp below instead of returning, since libjpeg expects error_exit never to return.
    err.base.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegErrorJump*>(c->err)->jump, 1);
    };
    // setjmp returns non-zero only when error_exit has jumped here; the object is destroyed and
    // decoding reports failure.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    width = int(cinfo.output_width);
    height = int(cinfo.output_height);
    components = cinfo.output_components;
    // Row buffer from the image pool, freed by libjpeg itself when decompression is destroyed; it
    // holds three bytes per pixel.
    uint8_t* row = static_cast<uint8_t*>(
        (*cinfo.mem->alloc_small)(j_common_ptr(&cinfo), JPOOL_IMAGE, cinfo.output_width * 3));
    while (cinfo.output_scanline < cinfo.output_height) {
        // The flag is taken before reading because jpeg_read_scanlines advances output_scanline.
        bool first = cinfo.output_scanline == 0;
        jpeg_read_scanlines(&cinfo, &row, 1);
        // The first three bytes of the first row are the top-left pixel.
        if (first)
            std::memcpy(firstPixel, row, 3);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Each test gets its own temporary directory named by process id and test name, so parallel runs
// do not share files.
class ExifFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("exifexposure-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes leftovers from an earlier run with the same name before creating the directory.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string path(const char* name) const { return (m_dir / name).string(); }

    // Sizes are multiplied as size_t so large dimensions do not overflow int.
    static std::vector<uint8_t> grey(int w, int h, uint8_t v) {
        return std::vector<uint8_t>(size_t(w) * size_t(h) * 3, v);
    }

    std::filesystem::path m_dir;
};

// Two APP1 segments in opposite byte orders are read in file order; each read overwrites, so the
// second segment's model and 1/250 s exposure remain.
TEST_F(ExifFiles, JpegCarriesItsPayloadsAndALaterSegmentOverwrites) {
    CameraSettings first;
    CameraSettings second;
    second.exposureDen = 250;
    second.model = "TestCam 2";
    const std::vector<std::vector<uint8_t>> payloads = {
        makeExifApp1Payload(cameraExif(first, ByteOrder::kLittleEndian)),
        makeExifApp1Payload(cameraExif(second, ByteOrder::kBigEndian))};
    ASSERT_TRUE(writeJpegWithExif(path("a.jpg"), grey(32, 16, 200), 32, 16, 95, payloads));

    std::vector<std::vector<uint8_t>> found = app1Payloads(path("a.jpg"));
    // The segments must come back unchanged and in their original order.
    ASSERT_EQ(found, payloads);
    ImageHeader header;
    for (const auto& p : found)
        readExifFromApp1(header, p.data(), p.size());
    EXPECT_STREQ(header.Model, "TestCam 2");
    EXPECT_FLOAT_EQ(header.ExpTime, 1.0f / 250);
    // 8*8*87 / (0.004*100) = 13920, twice the 1/125 s value.
    EXPECT_FLOAT_EQ(header.StoNits, stoNits(8, 1.0f / 250, 100));

    // The written file must still decode as a 32 by 16 colour image.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path("a.jpg").c_str(), "rb"));
    ASSERT_TRUE(file);
    int w = 0, h = 0, n = 0;
    uint8_t pixel[3] = {};
    ASSERT_TRUE(decodeJpeg(file.get(), w, h, n, pixel));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(n, 3);
    // A tolerance of 2 allows for lossy JPEG compression of the grey level 200.
    EXPECT_NEAR(pixel[0], 200, 2);
}

// Without payloads no APP1 segment is written.
TEST_F(ExifFiles, JpegWithoutExifSegmentGivesNothing) {
    ASSERT_TRUE(writeJpegWithExif(path("plain.jpg"), grey(8, 8, 50), 8, 8, 90, {}));
    EXPECT_TRUE(app1Payloads(path("plain.jpg")).empty());
    // The pixel buffer holds 8 by 8 pixels, so claiming a height of 9 must fail.
    EXPECT_FALSE(writeJpegWithExif(path("bad.jpg"), grey(8, 8, 50), 8, 9, 90, {}));
    // A segment's 16-bit length also counts its own two bytes, so 65534 payload bytes would need
    // 65536 and cannot fit.
    EXPECT_FALSE(writeJpegWithExif(path("big.jpg"), grey(8, 8, 50), 8, 8, 90,
                                   {std::vector<uint8_t>(65534, 0)}));
}

struct TiffCase {
    const char* name;
    bool completeExif;
    // The StoNits value written as a separate TIFF tag, or none when empty.
    std::optional<double> tagStoNits;
    bool expectStoNits;
    float expected;
};

void PrintTo(const TiffCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the temporary-directory fixture with a parameter, so each row writes its own file.
class TiffCalibration : public ExifFiles, public ::testing::WithParamInterface<TiffCase> {};

// The incomplete variant holds only an exposure time, so ExpTime is always set while StoNits can
// only come from the tag.
TEST_P(TiffCalibration, TagThenExif) {
    const TiffCase& c = GetParam();
    ExifWriter exif =
        c.completeExif ? cameraExif() : ExifWriter().addRational(kExif, 33434, 1, 125);
    ASSERT_TRUE(writeTiffWithExif(path("a.tif"), grey(6, 4, 10), 6, 4, exif, c.tagStoNits));
    ImageHeader header;
    // The tag's value is taken first and a complete EXIF calibration then replaces it.
    readTiffCalibration(header, path("a.tif").c_str());
    EXPECT_EQ(header.has(kHdrStoNits), c.expectStoNits);
    if (c.expectStoNits) {
        EXPECT_FLOAT_EQ(header.StoNits, c.expected);
    }
    EXPECT_TRUE(header.has(kHdrExpTime));
}

// A zero, a negative value and one beyond float range in the tag are all ignored; 6960 is expected
// whenever the full camera EXIF is present.
INSTANTIATE_TEST_SUITE_P(
    Files, TiffCalibration,
    ::testing::Values(TiffCase{"tagAlone", false, 123.5, true, 123.5f},
                      TiffCase{"completeExifOverridesTag", true, 123.5, true,
                               stoNits(8, 0.008f, 100)},
                      TiffCase{"exifAlone", true, std::nullopt, true, stoNits(8, 0.008f, 100)},
                      TiffCase{"neither", false, std::nullopt, false, 0},
                      TiffCase{"zeroTagIgnored", false, 0.0, false, 0},
                      TiffCase{"negativeTagIgnored", false, -5.0, false, 0},
                      TiffCase{"tagBeyondFloatIgnored", false, 1e300, false, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Checks that the writer produces a TIFF that libtiff reads back pixel for pixel in both byte
// orders.
TEST_F(ExifFiles, TiffFileIsAValidImage) {
    std::vector<uint8_t> rgb(5 * 3 * 3);
    // i*7 wraps modulo 256 in uint8_t, giving distinct bytes across the 45 values.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7);
    for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian}) {
        ASSERT_TRUE(writeTiffWithExif(path("v.tif"), rgb, 5, 3, cameraExif({}, order), 42.0));
        // unique_ptr calls TIFFClose even when an ASSERT leaves the loop body early.
        std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path("v.tif").c_str(), "r"),
                                                   &TIFFClose);
        ASSERT_TRUE(tif);
        uint32_t w = 0, h = 0;
        uint16_t spp = 0, bps = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
        EXPECT_EQ(w, 5u);
        EXPECT_EQ(h, 3u);
        EXPECT_EQ(spp, 3);
        EXPECT_EQ(bps, 8);
        std::vector<uint8_t> read;
        // Scanlines are sized by libtiff and appended in order, so read matches the packed RGB
        // buffer.
        std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif.get())));
        for (uint32_t y = 0; y < h; ++y) {
            ASSERT_EQ(TIFFReadScanline(tif.get(), line.data(), y, 0), 1);
            read.insert(read.end(), line.begin(), line.end());
        }
        EXPECT_EQ(read, rgb);
    }
}

// A missing file, a text file and a directory each leave the flags at 0 and Source at 3.
TEST_F(ExifFiles, UnreadableTiffPathsGiveNothing) {
    std::ofstream(path("junk.tif")) << "not a tiff at all";
    for (const std::string& p : {path("missing.tif"), path("junk.tif"), m_dir.string()}) {
        ImageHeader header;
        readTiffCalibration(header, p.c_str());
        EXPECT_EQ(header.flags, 0u) << p;
        EXPECT_EQ(header.Source, 3) << p;
    }
}

} // namespace

namespace {

// Seeds for the EXIF fuzzer: every tag that the calibration reads, in both
// byte orders, as APP1 payloads, bare TIFF structures and a TIFF file.
ExifWriter everyCalibrationTag(ByteOrder order, const char* make, const char* model) {
    // Every entry carries a value the calibration accepts, so each seed exercises all of the
    // reader's paths; February 30 passes because dates are checked field by field.
    ExifWriter w(order);
    w.addLong(kIfd0, 256, 1600)
        .addAscii(kIfd0, 270, "bracket 1 of 3")
        .addAscii(kIfd0, 271, make)
        .addAscii(kIfd0, 272, model)
        .addRational(kIfd0, 282, 300, 1)
        .addShort(kIfd0, 296, 2)
        .addAscii(kIfd0, 305, "Ver.1.00")
        .addAscii(kIfd0, 306, "2008:02:30 12:00:00")
        .addAscii(kIfd0, 315, "Jane Doe")
        .addRational(kExif, 33434, 1, 125)
        .addRational(kExif, 33437, 8, 1)
        .addShort(kExif, 34855, 100)
        .addAscii(kExif, 36867, "2008:02:29 12:00:00")
        .addAscii(kExif, 36868, "2008:02:29 12:00:01")
        .addSRational(kExif, 37377, 7, 1)
        .addRational(kExif, 37378, 6, 1)
        .addSRational(kExif, 37382, 35, 10)
        .addShort(kExif, 37384, 4)
        .addShort(kExif, 37385, 16)
        .addRational(kExif, 37386, 65, 10)
        .addLong(kExif, 40962, 1600)
        .addRational(kExif, 41486, 2000, 1)
        .addShort(kExif, 41488, 2)
        .addRational(kExif, 41493, 200, 1);
    // Returned by value; the caller adds nothing more.
    return w;
}

// Builds four seeds per byte order: two APP1 payloads (one with an Olympus make for the table
// path), a bare TIFF structure and a whole TIFF file.
TEST_F(ExifFiles, FuzzSeedsCalibrate) {
    struct Seed {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Seed> seeds;
    for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian}) {
        const std::string suffix = order == ByteOrder::kBigEndian ? "-mm" : "-ii";
        ExifWriter full = everyCalibrationTag(order, "NIKON CORPORATION", "NIKON D200");
        ExifWriter olympus = everyCalibrationTag(order, "OLYMPUS", "C2000Z");
        seeds.push_back({"app1" + suffix + ".bin", makeExifApp1Payload(full)});
        seeds.push_back({"app1-olympus" + suffix + ".bin", makeExifApp1Payload(olympus)});
        seeds.push_back({"tiff" + suffix + ".bin", cameraExif({}, order).bytes()});
        const std::string tif = path(("file" + suffix + ".tif").c_str());
        // The file also carries a 123.5 tag, which the complete EXIF calibration overrides.
        ASSERT_TRUE(writeTiffWithExif(tif, grey(2, 2, 90), 2, 2, cameraExif({}, order), 123.5));
        std::ifstream in(tif, std::ios::binary);
        seeds.push_back(
            {"file" + suffix + ".tif", std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                                            std::istreambuf_iterator<char>())});
    }

    // Set LUMENFORGE_EXIF_SEED_DIR to write the seeds for the fuzzer's corpus.
    const char* outDir = std::getenv("LUMENFORGE_EXIF_SEED_DIR");
    for (const Seed& seed : seeds) {
        ImageHeader header;
        // rfind with position 0 only matches at the start, so this is a prefix test for APP1
        // seeds.
        if (seed.name.rfind("app1", 0) == 0) {
            readExifFromApp1(header, seed.bytes.data(), seed.bytes.size());
        } else {
            // Bare TIFF structures and whole TIFF files both begin with a TIFF header, so both go
            // to the reader directly.
            TiffTagReader reader(seed.bytes.data(), seed.bytes.size());
            EXPECT_EQ(readExifExposure(header, reader), 1) << seed.name;
        }
        EXPECT_TRUE(header.has(kHdrSource | kCalibrated | kHdrCapDate)) << seed.name;
        // Every seed carries f/8, 1/125 s and ISO 100, hence 6960 in each case.
        EXPECT_NEAR(header.StoNits, 6960.0, 0.01) << seed.name;
        if (outDir) {
            // Written byte for byte under the seed's name, so the corpus gets exactly what the
            // checks above read.
            std::ofstream out(std::filesystem::path(outDir) / seed.name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.bytes.data()), long(seed.bytes.size()));
            EXPECT_TRUE(out.good()) << seed.name;
        }
    }
}

} // namespace
