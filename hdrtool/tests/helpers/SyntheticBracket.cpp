/*
 * Synthesizes exposure-bracket files from a seeded radiance scene. makeScene builds radiance with
 * a margin from noise octaves, a block grid, smooth gradients and four bright discs. exposeScene
 * scales and shifts the scene and maps each sample to an 8-bit value through a fixed cubic camera
 * response. writeBracket writes one JPEG or TIFF per exposure, with Exif camera settings when
 * asked, and records each path, scale and sample-to-nits factor. cameraValue and cameraInverse
 * both derive from inverseResponse, so tests can map recorded values back to radiance.
 */
#include "SyntheticBracket.h"

#include "ExifWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace lumenforge::testing {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Maps a normalised value y to relative radiance, rising from 0 at y = 0 to 1 at y = 1.
double inverseResponse(double y) {
    return 0.6 * y * y + 0.4 * y * y * y;
}

// Radiance at which the camera's value steps from i - 1 to i, for i = 1..255.
const std::array<float, 256>& valueSteps() {
    // The table is built once, on first use. s[128] = inverseResponse(0.5) = 0.15 + 0.05 = 0.2.
    static const std::array<float, 256> steps = [] {
        std::array<float, 256> s{};
        s[0] = 0.0f;
        for (int i = 1; i < 256; ++i)
            s[i] = static_cast<float>(inverseResponse(i / 256.0));
        return s;
    }();
    return steps;
}

// Value noise: random lattice values every `cell` pixels, bilinearly
// interpolated, in -1..1.
class NoiseOctave {
public:
    // Two extra lattice columns and rows keep cx + 1 in range. For width 100 and cell 64 there are
    // 3 columns, and x = 99 reads columns 1 and 2.
    NoiseOctave(int width, int height, int cell, std::mt19937& rng)
        : m_cell(cell), m_cols(width / cell + 2), m_rows(height / cell + 2) {
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        m_values.resize(static_cast<size_t>(m_cols) * m_rows);
        for (float& v : m_values)
            v = dist(rng);
    }

    float at(int x, int y) const {
        const int cx = x / m_cell;
        const int cy = y / m_cell;
        const float fx = static_cast<float>(x % m_cell) / m_cell;
        const float fy = static_cast<float>(y % m_cell) / m_cell;
        const float a = lattice(cx, cy) * (1 - fx) + lattice(cx + 1, cy) * fx;
        const float b = lattice(cx, cy + 1) * (1 - fx) + lattice(cx + 1, cy + 1) * fx;
        return a * (1 - fy) + b * fy;
    }

private:
    float lattice(int cx, int cy) const { return m_values[static_cast<size_t>(cy) * m_cols + cx]; }

    int m_cell;
    int m_cols;
    int m_rows;
    std::vector<float> m_values;
};

} // namespace

// x and y are relative to the inner image; the margin allows offsets down to -margin.
float SyntheticScene::at(int x, int y, int channel) const {
    const int w = width + 2 * margin;
    return radiance[(static_cast<size_t>(y + margin) * w + (x + margin)) * 3 + channel];
}

SyntheticScene makeScene(int width, int height, int margin, uint32_t seed) {
    SyntheticScene scene;
    scene.width = width;
    scene.height = height;
    scene.margin = margin;
    const int w = width + 2 * margin;
    const int h = height + 2 * margin;
    scene.radiance.resize(static_cast<size_t>(w) * h * 3);

    std::mt19937 rng(seed);
    std::vector<NoiseOctave> fine;
    std::vector<float> fineAmplitude;
    // Cells 64 down to 1 give seven octaves. Cells 64, 32 and 16 get amplitude 0.5, cells 8 and 4
    // get 0.3, and cells 2 and 1 get 0.2.
    for (int cell = 64; cell >= 1; cell /= 2) {
        fine.emplace_back(w, h, cell, rng);
        fineAmplitude.push_back(cell >= 16 ? 0.5f : cell >= 4 ? 0.3f : 0.2f);
    }
    const NoiseOctave broad(w, h, std::max(8, std::min(w, h) / 3), rng);

    // A 5 x 4 grid of blocks, each a little brighter or darker than its
    // neighbours, so that the scene has edges at every scale; every other
    // block is textured.
    std::uniform_real_distribution<float> offset(-1.0f, 1.0f);
    std::array<float, 20> blockStops{};
    for (float& b : blockStops)
        b = offset(rng);
    // Blocks span the padded size: 5 columns by 4 rows, indexed row-major into blockStops.
    auto block = [&](int x, int y) { return (y * 4 / h) * 5 + x * 5 / w; };
    auto textured = [&](int x, int y) { return (x * 5 / w + y * 4 / h) % 2 == 0; };

    struct Highlight {
        float cx, cy, radius;
    };
    std::vector<Highlight> highlights;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Disc centres fall inside the inner image, and the radius is at least 2 pixels.
    const float radius = std::max(2.0f, std::min(w, h) / 40.0f);
    for (int i = 0; i < 4; ++i)
        highlights.push_back({margin + unit(rng) * width, margin + unit(rng) * height, radius});

    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Stops relative to a radiance of 1.
            double stops = -8.0 + 7.0 * x / w + 1.5 * std::sin(kPi * y / h) + 0.8 * broad.at(x, y) +
                           blockStops[block(x, y)];
            if (textured(x, y)) {
                float t = 0;
                for (size_t o = 0; o < fine.size(); ++o)
                    t += fineAmplitude[o] * fine[o].at(x, y);
                stops += 1.2 * t;
            }
            for (const Highlight& hl : highlights) {
                const float dx = x - hl.cx;
                const float dy = y - hl.cy;
                if (dx * dx + dy * dy <= hl.radius * hl.radius)
                    stops = 6.0;
            }
            const double lum = std::exp2(stops);
            // Red and blue vary from green by up to 2^0.3 in each direction.
            const double red = std::exp2(0.3 * std::sin(2 * kPi * x / w));
            const double blue = std::exp2(0.3 * std::cos(2 * kPi * y / h));
            float* px = &scene.radiance[(static_cast<size_t>(y) * w + x) * 3];
            px[0] = static_cast<float>(lum * red);
            px[1] = static_cast<float>(lum);
            px[2] = static_cast<float>(lum * blue);
        }
    }
    return scene;
}

uint8_t cameraValue(float x) {
    const auto& steps = valueSteps();
    const auto it = std::upper_bound(steps.begin() + 1, steps.end(), x);
    return static_cast<uint8_t>(it - (steps.begin() + 1));
}

// Takes the centre of the value's bin: v = 128 gives y ≈ 0.50195 and a radiance of about 0.2018.
double cameraInverse(int v) {
    return inverseResponse((v + 0.5) / 256.0);
}

Image exposeScene(const SyntheticScene& scene, float scale, int xoff, int yoff) {
    Image image;
    image.allocate(scene.width, scene.height, kPixelRGB24);
    for (int y = 0; y < scene.height; ++y) {
        uint8_t* row = image.row(y);
        for (int x = 0; x < scene.width; ++x) {
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = cameraValue(scene.at(x - xoff, y - yoff, c) * scale);
        }
    }
    return image;
}

bool writeBracket(const BracketSpec& spec, const std::string& folder, Bracket& out, uint32_t seed) {
    out = Bracket();
    out.scene = makeScene(spec.width, spec.height, spec.margin, seed);
    for (int k = 0; k < spec.exposures; ++k) {
        // The longest exposure takes 1/8 s at f/8 and ISO 100; each next one
        // is stopsApart stops shorter.
        const uint32_t denominator = 8u << (spec.stopsApart * k);
        const float scale = static_cast<float>(spec.brightestScale / (1u << (spec.stopsApart * k)));
        // Exposures with no listed offset are not shifted.
        const int xoff = k < static_cast<int>(spec.xoff.size()) ? spec.xoff[k] : 0;
        const int yoff = k < static_cast<int>(spec.yoff.size()) ? spec.yoff[k] : 0;
        const Image image = exposeScene(out.scene, scale, xoff, yoff);

        std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3);
        for (int y = 0; y < image.height; ++y)
            std::copy_n(image.row(y), image.width * 3,
                        rgb.data() + static_cast<size_t>(y) * image.width * 3);

        CameraSettings camera;
        camera.exposureNum = 1;
        camera.exposureDen = denominator;
        camera.fNumberNum = 8;
        camera.fNumberDen = 1;
        camera.iso = 100;
        camera.make = "SYNTHETIC";
        camera.model = "Bracket Camera";
        const ExifWriter exif = spec.withExif ? cameraExif(camera) : ExifWriter();

        const std::string path =
            folder + "/" + spec.prefix + std::to_string(k) + (spec.tiff ? ".tif" : ".jpg");
        bool written = false;
        if (spec.tiff) {
            written = writeTiffWithExif(path, rgb, image.width, image.height, exif);
        } else {
            std::vector<std::vector<uint8_t>> payloads;
            if (spec.withExif)
                payloads.push_back(makeExifApp1Payload(exif));
            written =
                writeJpegWithExif(path, rgb, image.width, image.height, spec.jpegQuality, payloads);
        }
        // The first failed write returns false, leaving out holding only the exposures already
        // written.
        if (!written)
            return false;
        const float t = 1.0f / static_cast<float>(denominator);
        const float n = 8.0f;
        out.paths.push_back(path);
        out.scales.push_back(scale);
        // For k = 0, t = 1/8 and n = 8 give 5568 / 12.5 = 445.44. Each stop shorter doubles the
        // factor.
        out.stoNits.push_back(n * (n * 87.0f) / (t * 100.0f));
    }
    return true;
}

} // namespace lumenforge::testing
