#pragma once
// Synthetic brackets for tests and benchmarks: a known linear radiance scene of
// wide dynamic range, a known non-linear camera response, and the 8-bit
// exposures a camera with that response would take of it, optionally shifted.

#include "ImageRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumenforge::testing {

// Linear RGB radiance, larger than the exposures by `margin` on every side so
// that shifted exposures still show real content at their edges.
struct SyntheticScene {
    int width = 0;  // of the exposures
    int height = 0; // of the exposures
    int margin = 0;
    std::vector<float> radiance; // (width + 2 margin) x (height + 2 margin) x RGB

    // Radiance of exposure pixel (x, y) of an unshifted exposure.
    float at(int x, int y, int channel) const;
};

// Smooth gradients over about eight stops, textured patches with detail at
// every scale down to one pixel, and a few small highlights far above the
// rest. The same arguments give the same scene.
SyntheticScene makeScene(int width, int height, int margin, uint32_t seed = 1);

// The camera: relative radiance x (1.0 saturates) to an 8-bit value, and its
// inverse at the centre of a value's bin. The inverse is the polynomial
// 0.6 y^2 + 0.4 y^3 of y = (v + 0.5) / 256, so a fitted response can match it.
uint8_t cameraValue(float x);
double cameraInverse(int v);

// One exposure of the scene. Radiance is multiplied by `scale` before the
// camera response. The exposure is shifted so that its pixel
// (x + xoff, y + yoff) shows what pixel (x, y) of an unshifted one shows;
// |xoff| and |yoff| must not exceed the scene's margin.
Image exposeScene(const SyntheticScene& scene, float scale, int xoff = 0, int yoff = 0);

// A bracket written to files.
struct BracketSpec {
    int width = 128;
    int height = 96;
    int margin = 16;
    int exposures = 3;         // 3 to 7
    int stopsApart = 2;        // between neighbouring exposures
    double brightestScale = 8; // radiance multiplier of the longest exposure
    std::vector<int> xoff;     // per exposure, longest first; empty for none
    std::vector<int> yoff;
    bool tiff = false;    // TIFF files instead of JPEG
    bool withExif = true; // ExposureTime, FNumber, ISOSpeedRatings, Make, Model
    int jpegQuality = 98;
    std::string prefix = "exposure";
};

struct Bracket {
    SyntheticScene scene;
    std::vector<std::string> paths; // longest exposure first
    std::vector<float> scales;      // radiance multiplier of each
    std::vector<float> stoNits;     // what the EXIF data yields for each
};

// Writes the exposures into folder as "<prefix><index>.jpg" (or ".tif").
// Returns false when a file cannot be written.
bool writeBracket(const BracketSpec& spec, const std::string& folder, Bracket& out,
                  uint32_t seed = 1);

} // namespace lumenforge::testing
