/*
 * Table-driven checks of how the bracketing options and the destination's extension become the
 * merge tool's command line, and of which extension the temporary result gets. Each case lists
 * only the flags expected between the fixed "-o" temporary pair and the input paths; the test puts
 * the inputs last, in their given order.
 */
#include "ToolArguments.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace tonalith;

namespace {

struct ArgumentCase {
    const char* name;
    const char* destination;
    HDRIBracketingOptions options;
    QStringList between; // what comes between "-o" <temporary> and the inputs
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

constexpr HDRIBracketingOptions kAlignAdjust =
    HDRIBracketingAlignImages | HDRIBracketingAdjustExposures;

// As the cases expect, a TIFF destination gets -q 100 with the high bit (even if low is also set),
// else 50 with the low bit, else 75. JPEG gets -q 100 even with the low bit. Radiance gets it only
// with its own bit, and OpenEXR gets none. -a appears for a cleared align bit, -e for a cleared
// exposure bit and -f for a set lens-flare bit.
const ArgumentCase kArgumentCases[] = {
    {"TiffHighQuality", "/out/x.tiff", kAlignAdjust | HDRIBracketingTIFFQualityHigh, {"-q", "100"}},
    {"TiffHighQualityWithoutAlignment",
     "/out/x.tiff",
     HDRIBracketingAdjustExposures | HDRIBracketingTIFFQualityHigh,
     {"-q", "100", "-a"}},
    {"TiffHighWinsOverLow",
     "/out/x.tif",
     kAlignAdjust | HDRIBracketingTIFFQualityHigh | HDRIBracketingTIFFQualityLow,
     {"-q", "100"}},
    {"TiffLowQuality", "/out/x.tif", kAlignAdjust | HDRIBracketingTIFFQualityLow, {"-q", "50"}},
    {"TiffDefaultQuality", "/out/x.tiff", kAlignAdjust, {"-q", "75"}},
    {"ExrHasNoQuality", "/out/x.exr", kAlignAdjust | HDRIBracketingTIFFQualityHigh, {}},
    {"JpegAlwaysFullQuality",
     "/out/x.jpg",
     kAlignAdjust | HDRIBracketingTIFFQualityLow,
     {"-q", "100"}},
    {"RadianceWithoutQualityBit", "/out/x.hdr", kAlignAdjust, {}},
    {"RadianceHighQuality",
     "/out/x.hdr",
     kAlignAdjust | HDRIBracketingRadianceQualityHigh,
     {"-q", "100"}},
    {"RadianceBitIgnoredForTiff",
     "/out/x.tif",
     kAlignAdjust | HDRIBracketingRadianceQualityHigh,
     {"-q", "75"}},
    {"NoOptionsTogglesAlignAndExposure", "/out/x.exr", 0, {"-a", "-e"}},
    {"LensFlareAndNoExposure",
     "/out/x.exr",
     HDRIBracketingAlignImages | HDRIBracketingRemoveLensFlare,
     {"-e", "-f"}},
    {"UnrelatedBitsIgnored",
     "/out/x.exr",
     kAlignAdjust | HDRIBracketingHideExtension | HDRIBracketingDeleteOriginalFiles | 0xff00u,
     {}},
    {"DotInFolderOnly", "/out.tiff/x.exr", kAlignAdjust, {}},
};

TEST_P(ToolArgumentsTest, BuildsTheToolCommandLine) {
    const ArgumentCase& c = GetParam();
    const QStringList inputs{"/tmp/a.jpg", "/tmp/b.tif"};
    QStringList expected{"-o", "/tmp/result.tif"};
    expected << c.between << inputs;
    EXPECT_EQ(toolArguments("/tmp/result.tif", c.destination, c.options, inputs), expected);
}

// The lambda turns each case's name into the test's suffix, so names must stay unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ToolArgumentsTest, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Only the text after the last dot of the file name counts. Lowercase .tiff becomes tif, other
// suffixes keep their case, and a dot found only in the folder or at the very end gives no
// extension.
TEST(ToolArgumentsExtensionTest, TemporaryExtensionFollowsTheDestination) {
    const struct {
        const char* destination;
        const char* extension;
    } cases[] = {
        {"/out/x.tiff", "tif"}, {"/out/x.tif", "tif"}, {"/out/x.exr", "exr"},
        {"/out/x.jpg", "jpg"},  {"/out/x.hdr", "hdr"}, {"/out/x.y.TIFF", "TIFF"},
        {"/out.d/x", ""},       {"/out/x.", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(temporaryExtensionFor(c.destination), QString(c.extension)) << c.destination;
}

} // namespace
