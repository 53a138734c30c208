#pragma once
// In-memory exposure brackets for the builder's tests: a known radiance scene
// seen through a known camera response at known exposures, handed to an
// HDRBuilder without any file.

#include "HDRBuilder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenforge::bracket {

// Linear RGB radiance, width x height x 3 floats.
struct Scene {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;

    float at(int x, int y, int c) const {
        return rgb[(static_cast<size_t>(y) * width + x) * 3 + c];
    }
};

// Square blocks of constant colour whose luminance is spread log-uniformly
// over [low, high]; the channels differ by up to +-30 %. Deterministic per seed.
Scene blockScene(int width, int height, int block, float low, float high, unsigned seed);

// A camera response: the relative radiance f(x) of x = (v + 0.5) / 256, rising
// from f(0) = 0 to f(1) = 1, and its inverse.
struct Camera {
    std::string name;
    std::function<double(double)> response;
    std::function<double(double)> inverse;
};
Camera gammaCamera(double gamma);
// 0.5 x^2 + 0.5 x^3: a response a cubic fit can match exactly.
Camera cubicCamera();

// The 8-bit value the camera records for radiance L at sample-to-nits factor
// stonits: the value whose x is nearest to inverse(L / stonits), clipped.
int recordValue(const Camera& camera, double L, double stonits);

// An exposure of scene: pixel (x, y) shows scene point (x - dx, y - dy), so
// the exposure's offset against the scene is (dx, dy). The record carries
// "File" and StoNits = recordedStoNits (none when it is not above 0).
MemoryExposure exposeScene(const Scene& scene, const Camera& camera, double stonits,
                           double recordedStoNits, const std::string& file, int dx = 0, int dy = 0);

// A plain 8-bit RGB exposure of the given pixels (3 bytes a pixel).
MemoryExposure rgbExposure(int width, int height, const std::vector<uint8_t>& rgb, float stonits,
                           const std::string& file = "mem.jpg");

// Adds exposure to the next slot as the driver does with a file:
// resetSolution(7) first.
void addExposure(HDRBuilder& builder, MemoryExposure exposure);

// sample-to-nits factors of n exposures `stops` apart, the darkest one
// mapping the radiance `top` to the relative radiance 0.8.
std::vector<double> bracketStoNits(int n, double stops, double top);

} // namespace lumenforge::bracket
