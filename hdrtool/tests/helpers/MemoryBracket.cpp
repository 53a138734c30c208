/*
 * Builds exposure brackets in memory. blockScene fills a radiance scene, and a Camera turns
 * relative radiance into 8-bit values through its inverse response. exposeScene and rgbExposure
 * wrap pixels in a MemoryExposure whose record carries the file name and StoNits. addExposure
 * calls resetSolution with the response, exposure and alignment flags, then fills the builder's
 * next slot. bracketStoNits gives the per-exposure factors that exposeScene divides radiance by.
 */
#include "MemoryBracket.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace lumenforge::bracket {

Scene blockScene(int width, int height, int block, float low, float high, unsigned seed) {
    Scene s;
    s.width = width;
    s.height = height;
    s.rgb.resize(static_cast<size_t>(width) * height * 3);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Block counts round up, so a partial block at the right or bottom edge still gets a colour.
    // For example, width 10 with block 4 gives bw = 3.
    const int bw = (width + block - 1) / block;
    const int bh = (height + block - 1) / block;
    std::vector<float> colours(static_cast<size_t>(bw) * bh * 3);
    for (size_t b = 0; b < colours.size() / 3; ++b) {
        // Log-uniform luminance L = low * (high / low)^u: with low 1, high 100 and u = 0.5, L is
        // 10. Green is L, while red and blue are L times a factor in [0.7, 1.3].
        const double L = low * std::pow(static_cast<double>(high) / low, unit(gen));
        colours[3 * b + 0] = static_cast<float>(L * (0.7 + 0.6 * unit(gen)));
        colours[3 * b + 1] = static_cast<float>(L);
        colours[3 * b + 2] = static_cast<float>(L * (0.7 + 0.6 * unit(gen)));
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t b = static_cast<size_t>(y / block) * bw + x / block;
            for (int c = 0; c < 3; ++c)
                s.rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = colours[3 * b + c];
        }
    }
    return s;
}

// The name uses gamma times ten, truncated, so gamma 2.2 gives "gamma22".
Camera gammaCamera(double gamma) {
    return {"gamma" + std::to_string(static_cast<int>(gamma * 10)),
            [gamma](double x) { return std::pow(x, gamma); },
            [gamma](double r) { return std::pow(r, 1.0 / gamma); }};
}

Camera cubicCamera() {
    // f rises from f(0) = 0 to f(1) = 1, so bisection on [0, 1] finds its inverse.
    auto f = [](double x) { return 0.5 * x * x + 0.5 * x * x * x; };
    auto inv = [f](double r) {
        double lo = 0, hi = 1;
        // Sixty halvings shrink the bracket below 1e-18. An r above 1 converges to 1, and an r at
        // or below 0 converges to 0.
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            (f(mid) < r ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    };
    return {"cubic", f, inv};
}

int recordValue(const Camera& camera, double L, double stonits) {
    // Radiance above stonits clips to 1. For gamma 2.2 and L / stonits = 0.25, the inverse is
    // 0.533, and 0.533 * 256 floors to 136. An inverse of 1 gives 256, which clamps to 255.
    const double r = std::clamp(L / stonits, 0.0, 1.0);
    const double v = std::floor(camera.inverse(r) * 256.0);
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

MemoryExposure exposeScene(const Scene& scene, const Camera& camera, double stonits,
                           double recordedStoNits, const std::string& file, int dx, int dy) {
    auto img = std::make_shared<Image>();
    img->allocate(scene.width, scene.height, kPixelRGB24);
    for (int y = 0; y < scene.height; ++y) {
        uint8_t* row = img->row(y);
        for (int x = 0; x < scene.width; ++x) {
            // Source coordinates clamp at the edges, so a shifted exposure repeats the border
            // pixels.
            const int sx = std::clamp(x - dx, 0, scene.width - 1);
            const int sy = std::clamp(y - dy, 0, scene.height - 1);
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] =
                    static_cast<uint8_t>(recordValue(camera, scene.at(sx, sy, c), stonits));
        }
    }
    MemoryExposure e;
    e.width = scene.width;
    e.height = scene.height;
    e.type = &kPixelRGB24;
    e.pixels = img;
    e.record.setText(PhotoRecord::kFile, file);
    // StoNits is stored only for a positive factor, so a test can build an exposure that has none.
    if (recordedStoNits > 0)
        e.record.setNumber(PhotoRecord::kStoNits, recordedStoNits);
    return e;
}

MemoryExposure rgbExposure(int width, int height, const std::vector<uint8_t>& rgb, float stonits,
                           const std::string& file) {
    auto img = std::make_shared<Image>();
    img->allocate(width, height, kPixelRGB24);
    for (int y = 0; y < height; ++y)
        std::copy_n(rgb.begin() + static_cast<ptrdiff_t>(y) * width * 3, width * 3, img->row(y));
    MemoryExposure e;
    e.width = width;
    e.height = height;
    e.type = &kPixelRGB24;
    e.pixels = img;
    e.record.setText(PhotoRecord::kFile, file);
    e.record.setNumber(PhotoRecord::kStoNits, stonits);
    return e;
}

void addExposure(HDRBuilder& builder, MemoryExposure exposure) {
    // The reset comes before the slot is filled and before nipi advances to the next slot.
    builder.resetSolution(HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN);
    builder.slots[builder.nipi].setMemoryExposure(std::move(exposure));
    ++builder.nipi;
}

std::vector<double> bracketStoNits(int n, double stops, double top) {
    std::vector<double> s(static_cast<size_t>(n));
    // Dividing by 0.8 makes top / darkest equal 0.8, and each step away from the darkest divides
    // the factor by 2^stops. For n = 3, stops = 2 and top = 8, the result is {0.625, 2.5, 10}.
    const double darkest = top / 0.8;
    for (int k = 0; k < n; ++k)
        s[static_cast<size_t>(k)] = darkest / std::pow(2.0, stops * (n - 1 - k));
    return s;
}

} // namespace lumenforge::bracket
