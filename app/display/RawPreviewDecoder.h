#pragma once
// Camera RAW files for the screen, through LibRaw: the preview the camera
// embedded, or a half-size rendering of the sensor data when there is none.
// Any thread (LibRaw's reentrant build, one decoder object per call).

#include "DisplayImageDecoder.h"

namespace glimmerbox {

// The picture of the RAW file at `path`, its longer side at most `maxSide`
// (never enlarged; <= 0 keeps the decoded size), turned upright as the camera
// recorded it.
DisplayImage decodeRawPreview(const QString& path, int maxSide);

} // namespace glimmerbox
