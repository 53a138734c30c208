#pragma once
// Test helper: writes a small uncompressed Bayer DNG (16-bit, RGGB) with the
// camera's Make and Model and the exposure in its EXIF directory, so that the
// RAW path of the input conversion can be tested without camera files.

#include <QString>

#include <cstdint>

namespace tonalith::fixtures {

struct DngExposure {
    uint32_t exposureNum = 1; // ExposureTime in seconds
    uint32_t exposureDen = 250;
    uint32_t fNumberNum = 8; // FNumber
    uint32_t fNumberDen = 1;
    uint16_t iso = 200;
    const char* make = "Simcam";
    const char* model = "Simcam DNG 1";
};

// Each 2x2 cell gets the same linear value, scaled by `level` (0..1) of the
// white level, with a horizontal ramp so the picture is not flat.
bool writeDng(const QString& path, int width, int height, double level,
              const DngExposure& exposure = {});

} // namespace tonalith::fixtures
