// The simulated camera's pictures: one fixed high-dynamic-range scene, rendered through the
// current exposure into the files a camera sends (JPEG, TIFF, a DNG-structured RAW file) and
// into live-view frames. Every file carries EXIF with the exposure it was taken at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simcamera {

// An unsigned rational, as EXIF stores it.
struct Rational {
    uint32_t numerator;
    uint32_t denominator;
    double value() const { return denominator ? double(numerator) / denominator : 0.0; }
};

struct Exposure {
    Rational exposureTime; // seconds
    Rational fNumber;
    uint32_t iso;
    double focalLength; // millimetres
    std::string model;  // EXIF Model; Make is always "NIKON CORPORATION"
};

inline constexpr const char* kCameraMake = "NIKON CORPORATION";

// Exposure indicator of the scene's metered mid-tone, in EV (0 is correct exposure).
double exposureIndicator(const Exposure& exposure);

// Each returns the complete file, or an empty vector when encoding failed.
std::vector<uint8_t> renderJpeg(uint32_t width, uint32_t height, const Exposure& exposure,
                                int quality);
std::vector<uint8_t> renderTiff(uint32_t width, uint32_t height, const Exposure& exposure);
// Uncompressed 16-bit RGGB mosaic with 12-bit data, DNG tags and EXIF.
std::vector<uint8_t> renderRaw(uint32_t width, uint32_t height, const Exposure& exposure);
// A small JPEG without EXIF, as a live-view frame carries after its header.
std::vector<uint8_t> renderLiveViewJpeg(uint32_t width, uint32_t height, const Exposure& exposure);

} // namespace simcamera
