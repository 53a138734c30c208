#pragma once
// What a bracketing series is merged into: the merged file's extension and the
// compositor options, from the user's HDR settings.

#include "HDRIBracketingOptions.h"

#include <QString>

namespace glimmerbox {

struct HighDynamicRangeOutput {
    // Empty for a format the program does not know; the compositor refuses such a
    // destination.
    QString extension;
    tonalith::HDRIBracketingOptions options = 0;
};

// `format` is "HighDynamicRangeImageFormat": 0 OpenEXR, 1 TIFF, 2 TIFF at the highest
// quality, 3 JPEG-HDR, 4 Radiance.
HighDynamicRangeOutput highDynamicRangeOutput(int format, bool alignImages, bool hideExtension,
                                              bool deleteOriginalFiles);

} // namespace glimmerbox
