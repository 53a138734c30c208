/*
 * Maps the user's HDR settings to the merged file's extension and a set of compositor option
 * flags. The format picks the extension and possibly a quality flag, and each enabled setting ORs
 * one more flag onto that.
 */
#include "HighDynamicRangeOutput.h"

namespace glimmerbox {

using namespace tonalith;

HighDynamicRangeOutput highDynamicRangeOutput(int format, bool alignImages, bool hideExtension,
                                              bool deleteOriginalFiles) {
    HighDynamicRangeOutput output;
    switch (format) {
    case 0:
        output.extension = QStringLiteral("exr");
        break;
    case 1:
        output.extension = QStringLiteral("tiff");
        break;
    case 2:
        output.extension = QStringLiteral("tiff");
        // Formats 1 and 2 share "tiff" and differ only by this flag. For example, format 2 with
        // alignment on yields "tiff" with TIFFQualityHigh, AdjustExposures and AlignImages.
        output.options |= HDRIBracketingTIFFQualityHigh;
        break;
    case 3:
        output.extension = QStringLiteral("jpg");
        break;
    case 4:
        output.extension = QStringLiteral("hdr");
        break;
    // An unknown format, such as 5 or -1, leaves the extension empty but still gets the flags
    // below.
    default:
        break;
    }
    output.options |= HDRIBracketingAdjustExposures;
    if (alignImages)
        output.options |= HDRIBracketingAlignImages;
    if (hideExtension)
        output.options |= HDRIBracketingHideExtension;
    if (deleteOriginalFiles)
        output.options |= HDRIBracketingDeleteOriginalFiles;
    return output;
}

} // namespace glimmerbox
