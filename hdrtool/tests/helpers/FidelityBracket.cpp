#include "FidelityBracket.h"

#include "HdrMerge.h"
#include "Message.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace lumenforge::fidelity {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A lattice value in -1..1 from integer coordinates: the same everywhere and
// on every platform.
double lattice(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^
                 seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xffffff) / static_cast<double>(0x800000) - 1.0;
}

// Smoothly interpolated value noise with cells of `cell` pixels, in -1..1.
double valueNoise(double x, double y, double cell, uint32_t seed) {
    const double fx = x / cell;
    const double fy = y / cell;
    const int ix = static_cast<int>(std::floor(fx));
    const int iy = static_cast<int>(std::floor(fy));
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = smooth(fx - ix);
    const double ty = smooth(fy - iy);
    const double a = lattice(ix, iy, seed) * (1 - tx) + lattice(ix + 1, iy, seed) * tx;
    const double b = lattice(ix, iy + 1, seed) * (1 - tx) + lattice(ix + 1, iy + 1, seed) * tx;
    return a * (1 - ty) + b * ty;
}

// Octaves of value noise from `largest` down to 2 pixels, each half the
// amplitude of the one before; roughly in -1..1.
double fractalNoise(double x, double y, double largest, uint32_t seed) {
    double sum = 0;
    double amplitude = 0.5;
    for (double cell = largest; cell >= 2; cell /= 2) {
        sum += amplitude * valueNoise(x, y, cell, seed++);
        amplitude *= 0.6;
    }
    return sum;
}

struct Rgb {
    double r, g, b;
};

Rgb scaled(Rgb c, double L) {
    return {c.r * L, c.g * L, c.b * L};
}

// Scene radiance at (x, y) in a frame of width w and height h.
Rgb outdoor(double x, double y, int w, int h) {
    const double horizon = h * (0.45 + 0.04 * std::sin(2 * kPi * x / w * 1.5));
    if (y < horizon) {
        const double sunX = 0.72 * w;
        const double sunY = 0.17 * h;
        const double r = std::hypot(x - sunX, y - sunY);
        const double sunRadius = h / 40.0;
        const double sky = 2000.0 * std::exp2(-1.3 * y / horizon);
        if (r <= sunRadius)
            return scaled({1.0, 0.96, 0.88}, 2000.0 * 1e4);
        const double halo = 1 + 2.5 * std::exp(-(r - sunRadius) / (0.08 * h));
        const double cloud = std::max(0.0, fractalNoise(x, y, w / 4.0, 11));
        return scaled({0.72 + 0.3 * cloud, 0.88 + 0.15 * cloud, 1.2},
                      sky * halo * std::exp2(0.9 * cloud));
    }
    // Textured ground: grass, stones and soil from a few hundred down to
    // about 20.
    const double t = fractalNoise(x, y, 48, 23);
    const double hue = valueNoise(x, y, w / 5.0, 31);
    double L = 160.0 * std::exp2(-2.0 * (y - horizon) / (h - horizon) + 1.8 * t +
                                 0.6 * lattice(static_cast<int>(std::floor(x)),
                                               static_cast<int>(std::floor(y)), 99));
    // The deep shadow under a wall at the bottom left: ten stops down.
    if (x < 0.38 * w && y > 0.72 * h)
        L *= 1.0 / 256;
    return scaled({0.85 + 0.25 * hue, 1.0, 0.6 - 0.2 * hue}, L);
}

Rgb interior(double x, double y, int w, int h) {
    const bool inWindow = x > 0.55 * w && x < 0.88 * w && y > 0.12 * h && y < 0.62 * h;
    const double barX = 0.715 * w;
    const double barY = 0.37 * h;
    if (inWindow && std::fabs(x - barX) > 3 && std::fabs(y - barY) > 3) {
        if (y < 0.3 * h) {
            const double cloud = std::max(0.0, fractalNoise(x, y, w / 6.0, 41));
            return scaled({0.8, 0.9, 1.15}, 3000.0 * std::exp2(0.6 * cloud - 0.6 * y / h));
        }
        const double leaves = fractalNoise(x, y, 24, 43);
        return scaled({0.7, 1.0, 0.55}, 500.0 * std::exp2(1.5 * leaves));
    }
    if (inWindow)
        return scaled({1, 1, 1}, 4.0); // the window bars
    // A lamp on the left, lighting the wall around it.
    const double lampX = 0.18 * w;
    const double lampY = 0.3 * h;
    const double r = std::hypot(x - lampX, y - lampY);
    if (r < h / 45.0)
        return scaled({1.0, 0.85, 0.6}, 8e4);
    const double light = 1 + 40.0 / (1 + (r * r) / (0.01 * w * w));
    if (y > 0.78 * h) {
        // A patterned carpet.
        const double pattern = fractalNoise(x, y, 16, 47);
        return scaled({0.9, 0.7, 0.5}, 4.0 * light * std::exp2(1.2 * pattern));
    }
    // Plaster walls: smooth, with faint texture.
    const double plaster = fractalNoise(x, y, 64, 53);
    return scaled({1.0, 0.95, 0.85}, 6.0 * light * std::exp2(0.4 * plaster - 1.5 * x / w));
}

Rgb night(double x, double y, int w, int h) {
    static constexpr double kLamps[3][2] = {{0.15, 0.25}, {0.5, 0.2}, {0.85, 0.28}};
    const double road = fractalNoise(x, y, 32, 61);
    double L = 0.6 * std::exp2(0.8 * road);
    for (const auto& lamp : kLamps) {
        const double r = std::hypot(x - lamp[0] * w, y - lamp[1] * h);
        if (r < h / 50.0)
            return scaled({1.0, 0.8, 0.5}, 2e5);
        const double dy = y - lamp[1] * h;
        L += 60.0 * std::exp(-(std::pow(x - lamp[0] * w, 2) + 0.5 * dy * dy) / (0.01 * w * w));
    }
    // A lit shop window with goods in it.
    if (x > 0.32 * w && x < 0.62 * w && y > 0.5 * h && y < 0.8 * h) {
        const double goods = fractalNoise(x, y, 20, 67);
        return scaled({1.0, 0.92, 0.75}, 300.0 * std::exp2(1.3 * goods));
    }
    return scaled({0.8, 0.85, 1.1}, L);
}

// A room lit only through a doorway onto a sunlit courtyard: the sky, a sunlit
// wall with windows, its shaded part and the paving outside; inside, plaster
// walls and a wooden floor seven to ten stops below the sunlit wall, with a
// little light spilling in around the doorway.
Rgb darkRoom(double x, double y, int w, int h) {
    const double left = 0.36 * w;
    const double right = 0.62 * w;
    const double top = 0.14 * h;
    const double bottom = 0.78 * h;
    if (x > left && x < right && y > top && y < bottom) {
        const double u = (x - left) / (right - left);
        const double v = (y - top) / (bottom - top);
        if (v < 0.22) {
            const double cloud = std::max(0.0, fractalNoise(x, y, w / 8.0, 71));
            return scaled({0.75 + 0.2 * cloud, 0.88 + 0.1 * cloud, 1.2},
                          2600.0 * std::exp2(0.8 * cloud - 0.5 * v));
        }
        if (v < 0.8) {
            // The far wall: a sunlit ochre part, its shaded end and windows.
            const double stone = fractalNoise(x, y, 20, 73);
            const bool window = std::fmod(u * 5.0, 1.0) > 0.55 && std::fmod(v * 6.0, 1.0) > 0.4;
            if (window)
                return scaled({0.5, 0.55, 0.65}, 120.0 * std::exp2(0.5 * stone));
            if (u > 0.7)
                return scaled({0.7, 0.8, 1.05}, 500.0 * std::exp2(0.8 * stone));
            return scaled({1.15, 0.92, 0.62}, 3000.0 * std::exp2(0.7 * stone));
        }
        const double paving = fractalNoise(x, y, 12, 79);
        return scaled({1.0, 0.95, 0.85}, 1800.0 * std::exp2(1.0 * paving));
    }
    // Light from the doorway falls off into the room.
    const double cx = 0.49 * w;
    const double cy = 0.5 * h;
    const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (0.04 * w * w);
    const double spill = 1 + 12.0 / (1 + r2);
    // A bookcase on the left wall and a table on the right: dark wood with
    // the backs of books and the edges of things on it.
    const bool shelves = x > 0.06 * w && x < 0.28 * w && y > 0.2 * h && y < 0.8 * h;
    const bool table = x > 0.7 * w && x < 0.95 * w && y > 0.55 * h && y < 0.75 * h;
    if (shelves || table) {
        const double books = fractalNoise(x * 3, y * 0.5, 16, 97);
        const double shelf = std::fmod(y / (0.1 * h), 1.0) < 0.12 ? 0.35 : 1.0;
        return scaled({0.9 + 0.3 * books, 0.7, 0.5 - 0.2 * books},
                      2.0 * spill * shelf * std::exp2(1.6 * books));
    }
    if (y > 0.8 * h) {
        const double grain = fractalNoise(x * 0.3, y * 3, 24, 83);
        return scaled({1.0, 0.72, 0.48}, 1.2 * spill * std::exp2(1.1 * grain));
    }
    const double plaster = fractalNoise(x, y, 16, 89);
    return scaled({0.95, 0.9, 0.82}, 1.6 * spill * std::exp2(1.2 * plaster - 1.2 * x / w));
}

// Woodland under a clear sky: a canopy of leaves in shade with gaps onto the
// sky, dark trunks and a forest floor with patches of sun. The leaves record
// green with little red and blue, so the longer frames put most pixels of red
// and blue in their low codes; the sky is bright blue, so the shorter ones
// reach the top of blue where red stays low.
Rgb forest(double x, double y, int w, int h) {
    const double canopy = fractalNoise(x, y, w / 5.0, 101);
    const double skyLine = 0.62 * h;
    if (y < skyLine && canopy > 0.12 + 0.4 * y / skyLine) {
        const double haze = std::max(0.0, fractalNoise(x, y, w / 3.0, 103));
        return scaled({0.45 + 0.2 * haze, 0.7 + 0.1 * haze, 1.3},
                      1400.0 * std::exp2(-0.8 * y / skyLine + 0.5 * haze));
    }
    const double trunkPhase = std::fmod(x / (0.17 * w) + 0.3 * valueNoise(x, y, 64, 107), 1.0);
    if (trunkPhase < 0.12 && y > 0.2 * h) {
        const double bark = fractalNoise(x * 2, y * 0.3, 16, 109);
        return scaled({0.75, 0.55, 0.38}, 3.0 * std::exp2(1.2 * bark));
    }
    if (y < 0.7 * h) {
        // Leaves: shaded, with the odd sunlit one near the gaps.
        const double leaves = fractalNoise(x, y, 12, 113);
        const double sunlit = std::max(0.0, canopy) * 6.0;
        return scaled({0.32 + 0.1 * leaves, 1.0, 0.2 + 0.05 * leaves},
                      14.0 * std::exp2(1.6 * leaves + sunlit));
    }
    // The floor: moss and ferns in shade, and flecks of sun.
    const double ground = fractalNoise(x, y, 24, 127);
    const double fleck = valueNoise(x, y, 18, 131) > 0.55 ? 40.0 : 1.0;
    return scaled({0.5 + 0.15 * ground, 0.9, 0.28}, 6.0 * fleck * std::exp2(1.4 * ground));
}

// A night street in colour: a dark blue sky, facades and a wet road in pools
// of orange sodium light, a blue neon sign with its glow, red tail lights.
// Almost every pixel lies in the low codes of every channel of the longer
// frames, and each light reaches the top of its own channel only.
Rgb nightLights(double x, double y, int w, int h) {
    static constexpr double kLamps[3][2] = {{0.12, 0.3}, {0.45, 0.26}, {0.8, 0.32}};
    for (const auto& lamp : kLamps) {
        if (std::hypot(x - lamp[0] * w, y - lamp[1] * h) < h / 60.0)
            return scaled({1.0, 0.62, 0.2}, 3e5);
    }
    // Tail lights of a parked car.
    for (double cx : {0.62, 0.74}) {
        if (std::hypot(x - cx * w, y - 0.83 * h) < h / 40.0)
            return scaled({1.0, 0.1, 0.06}, 500.0);
    }
    // The neon sign: blue tubes with a glow on the wall around them.
    const double signL = 0.55 * w, signR = 0.75 * w, signT = 0.45 * h, signB = 0.55 * h;
    const bool inSign = x > signL && x < signR && y > signT && y < signB;
    if (inSign && std::fmod((x - signL) / (0.025 * w), 1.0) < 0.35)
        return scaled({0.18, 0.4, 1.0}, 450.0 * std::exp2(0.3 * valueNoise(x, y, 8, 137)));
    const double sx = std::clamp(x, signL, signR) - x;
    const double sy = std::clamp(y, signT, signB) - y;
    const double glow = 18.0 / (1 + (sx * sx + sy * sy) / (0.002 * w * w));
    double sodium = 0;
    for (const auto& lamp : kLamps) {
        const double dx = x - lamp[0] * w;
        const double dy = y - lamp[1] * h;
        sodium += 25.0 * std::exp(-(dx * dx + 0.4 * dy * dy) / (0.012 * w * w));
    }
    Rgb lit = scaled({1.0, 0.62, 0.2}, sodium);
    lit.r += 0.18 * glow;
    lit.g += 0.4 * glow;
    lit.b += glow;
    if (y < 0.2 * h)
        return {lit.r + 0.08, lit.g + 0.12, lit.b + 0.3}; // the sky
    const double texture = std::exp2(1.1 * fractalNoise(x, y, y > 0.7 * h ? 10 : 28, 139));
    const Rgb surface = y > 0.7 * h ? Rgb{0.6, 0.6, 0.65} : Rgb{0.8, 0.7, 0.6};
    return {surface.r * (lit.r + 0.25) * texture, surface.g * (lit.g + 0.25) * texture,
            surface.b * (lit.b + 0.3) * texture};
}

// A standard normal deviate from two uniform ones (Box-Muller), so that the
// noise is the same with every standard library.
struct Normal {
    uint64_t state;
    double uniform() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return ((state >> 11) + 0.5) / 9007199254740992.0;
    }
    double operator()() {
        const double u1 = uniform();
        const double u2 = uniform();
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
    }
};

// The 8-bit value of a noiseless signal, and the signal level below which a
// frame records only noise.
int recordedValue(CameraKind camera, int channel, double signal) {
    const double v = std::floor(cameraCurve(camera, channel, std::clamp(signal, 0.0, 1.0)) * 256);
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

constexpr double kNoiseFloorValue = 12;

double luminance(double r, double g, double b) {
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

double percentile(std::vector<double>& v, double q) {
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(i), v.end());
    return v[i];
}

} // namespace

float Scene::at(int x, int y, int channel) const {
    const int w = width + 2 * margin;
    const int h = height + 2 * margin;
    const int sx = std::clamp(x + margin, 0, w - 1);
    const int sy = std::clamp(y + margin, 0, h - 1);
    return rgb[(static_cast<size_t>(sy) * w + sx) * 3 + channel];
}

Scene makeScene(SceneKind kind, int width, int height, int margin) {
    Scene s;
    s.width = width;
    s.height = height;
    s.margin = margin;
    const int w = width + 2 * margin;
    const int h = height + 2 * margin;
    s.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double fx = x - margin + 0.5;
            const double fy = y - margin + 0.5;
            Rgb c{};
            switch (kind) {
            case SceneKind::Outdoor:
                c = outdoor(fx, fy, width, height);
                break;
            case SceneKind::Interior:
                c = interior(fx, fy, width, height);
                break;
            case SceneKind::Night:
                c = night(fx, fy, width, height);
                break;
            case SceneKind::DarkRoom:
                c = darkRoom(fx, fy, width, height);
                break;
            case SceneKind::Forest:
                c = forest(fx, fy, width, height);
                break;
            case SceneKind::NightLights:
                c = nightLights(fx, fy, width, height);
                break;
            }
            float* px = &s.rgb[(static_cast<size_t>(y) * w + x) * 3];
            px[0] = static_cast<float>(c.r);
            px[1] = static_cast<float>(c.g);
            px[2] = static_cast<float>(c.b);
        }
    }
    switch (kind) {
    case SceneKind::Outdoor:
        s.top = 2000.0 * 1.25; // the sky beside the sun
        break;
    case SceneKind::Interior:
        s.top = 3000.0 * 1.4;
        break;
    case SceneKind::Night:
        s.top = 300.0 * 2.2;
        break;
    case SceneKind::DarkRoom:
        s.top = 3000.0 * 1.15 * 1.5; // the sunlit wall's brighter stones
        break;
    case SceneKind::Forest:
        s.top = 1400.0 * 1.3 * 1.3; // the sky's blue near the top
        break;
    case SceneKind::NightLights:
        s.top = 450.0 * 1.2; // the neon tubes' blue
        break;
    }
    return s;
}

double cameraCurve(CameraKind camera, int channel, double signal) {
    switch (camera) {
    case CameraKind::Srgb:
        return signal <= 0.0031308 ? 12.92 * signal : 1.055 * std::pow(signal, 1 / 2.4) - 0.055;
    case CameraKind::Filmic: {
        const double y = std::pow(signal, 1 / 2.2);
        return y - 0.05 * std::sin(2 * kPi * y);
    }
    case CameraKind::ChannelGammas: {
        static constexpr double kGamma[3] = {1.9, 2.2, 2.5};
        return std::pow(signal, 1 / kGamma[channel]);
    }
    }
    return signal;
}

std::vector<std::pair<int, int>> frameShifts(const BracketSpec& spec) {
    static constexpr int kHandHeld[7][2] = {{0, 0},   {2, -1}, {-3, 2}, {1, 3},
                                            {-2, -2}, {3, 1},  {-1, -3}};
    std::vector<std::pair<int, int>> shifts;
    for (int k = 0; k < spec.exposures; ++k) {
        if (spec.handHeld)
            shifts.emplace_back(kHandHeld[k % 7][0], kHandHeld[k % 7][1]);
        else
            shifts.emplace_back(0, 0);
    }
    if (spec.handHeld && !shifts.empty()) {
        shifts[0].first += spec.brightestDx;
        shifts[0].second += spec.brightestDy;
    }
    return shifts;
}

namespace {

std::vector<double> bracketStoNits(const Scene& scene, const BracketSpec& spec) {
    // The darkest frame maps the scene's top to 0.9 of saturation.
    const int n = spec.exposures;
    std::vector<double> stonits(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        stonits[static_cast<size_t>(k)] = scene.top / 0.9 / std::exp2(spec.stops * (n - 1 - k));
    return stonits;
}

} // namespace

void addBracket(HDRBuilder& builder, const Scene& scene, CameraKind camera,
                const BracketSpec& spec) {
    const int w = scene.width;
    const int h = scene.height;
    const int n = spec.exposures;
    const auto shifts = frameShifts(spec);
    const std::vector<double> stonits = bracketStoNits(scene, spec);
    for (int k = 0; k < n; ++k) {
        auto img = std::make_shared<Image>();
        img->allocate(w, h, kPixelRGB24);
        Normal noise{0x9e3779b97f4a7c15ull * static_cast<uint64_t>(k + 1)};
        const auto [dx, dy] = shifts[static_cast<size_t>(k)];
        for (int y = 0; y < h; ++y) {
            uint8_t* row = img->row(y);
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const double signal =
                        scene.at(x - dx, y - dy, c) / stonits[static_cast<size_t>(k)];
                    // Shot noise and read noise of a small sensor.
                    const double sigma = 0.0008 + 0.004 * std::sqrt(std::min(signal, 1.0));
                    row[3 * x + c] =
                        static_cast<uint8_t>(recordedValue(camera, c, signal + sigma * noise()));
                }
            }
        }
        MemoryExposure e;
        e.width = w;
        e.height = h;
        e.type = &kPixelRGB24;
        e.pixels = img;
        e.record.setText(PhotoRecord::kFile, "frame" + std::to_string(k) + ".jpg");
        e.record.setNumber(PhotoRecord::kStoNits, stonits[static_cast<size_t>(k)]);
        // Shutter-speed bracketing: the time changes, the aperture does not.
        e.record.setNumber(PhotoRecord::kExpTime, 0.001 * std::exp2(spec.stops * (n - 1 - k)));
        e.record.setNumber(PhotoRecord::kAperture, 8.0);
        builder.resetSolution(HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN);
        builder.slots[builder.nipi].setMemoryExposure(std::move(e));
        ++builder.nipi;
    }
}

Fidelity mergeAndScore(const Scene& scene, CameraKind camera, const BracketSpec& spec) {
    const int w = scene.width;
    const int h = scene.height;
    const int n = spec.exposures;
    const auto shifts = frameShifts(spec);
    const std::vector<double> stonits = bracketStoNits(scene, spec);
    auto builder = std::make_unique<HDRBuilder>();
    addBracket(*builder, scene, camera, spec);

    Fidelity result;
    std::srand(1);
    Image out;
    out.type = &kPixelRGBFloat;
    out.width = w;
    out.height = h;
    if (!buildHDRImage(*builder, &out)) {
        for (int kind : {kMsgData, kMsgParameter, kMsgResource, kMsgMemory})
            if (const char* m = lastMessage(kind)) {
                result.reason = m;
                break;
            }
        return result;
    }
    result.merged = true;
    result.solution = builder->solution;
    for (int k = 0; k < n; ++k) {
        result.offsets[k][0] = builder->slots[k].xoff;
        result.offsets[k][1] = builder->slots[k].yoff;
    }

    // Which scene point each output pixel shows depends on where the frames
    // were placed; each frame's placement is tried and the best one scored, so
    // that a common offset of all frames costs nothing.
    int border = 0;
    for (const auto& [dx, dy] : shifts)
        border = std::max({border, std::abs(dx), std::abs(dy)});
    border *= 2;
    // Luminance range that some frame records between its noise floor and
    // saturation.
    double lowest = 0;
    for (int c = 0; c < 3; ++c) {
        double floor = 0;
        while (recordedValue(camera, c, floor) < kNoiseFloorValue)
            floor += 1e-5;
        lowest = std::max(lowest, floor * stonits[0]);
    }
    const double highest = 0.98 * stonits[static_cast<size_t>(n - 1)];

    result.median = 1e9;
    for (int k = 0; k < n; ++k) {
        const int cx = result.offsets[k][0] - shifts[static_cast<size_t>(k)].first;
        const int cy = result.offsets[k][1] - shifts[static_cast<size_t>(k)].second;
        std::vector<double> errors;
        std::vector<double> chroma;
        std::vector<double> channels[3];
        errors.reserve(static_cast<size_t>(w) * h);
        chroma.reserve(static_cast<size_t>(w) * h);
        for (int y = border; y < h - border; ++y) {
            const float* row = out.floatRow(y);
            for (int x = border; x < w - border; ++x) {
                const double r = scene.at(x + cx, y + cy, 0);
                const double g = scene.at(x + cx, y + cy, 1);
                const double b = scene.at(x + cx, y + cy, 2);
                if (std::max({r, g, b}) > highest || std::min({r, g, b}) < lowest)
                    continue;
                const double mr = std::max<double>(row[3 * x], 1e-30);
                const double mg = std::max<double>(row[3 * x + 1], 1e-30);
                const double mb = std::max<double>(row[3 * x + 2], 1e-30);
                const double merged = luminance(mr, mg, mb);
                errors.push_back(std::log2(std::max(merged, 1e-30) / luminance(r, g, b)));
                chroma.push_back(std::max(std::fabs(std::log2((mr / mg) / (r / g))),
                                          std::fabs(std::log2((mb / mg) / (b / g)))));
                channels[0].push_back(std::log2(mr / r));
                channels[1].push_back(std::log2(mg / g));
                channels[2].push_back(std::log2(mb / b));
            }
        }
        if (errors.empty())
            continue;
        std::vector<double> sorted = errors;
        const double scale = percentile(sorted, 0.5);
        for (double& e : errors)
            e = std::fabs(e - scale);
        const double median = percentile(errors, 0.5);
        if (median < result.median) {
            result.median = median;
            result.p95 = percentile(errors, 0.95);
            result.chroma = percentile(chroma, 0.5);
            for (int c = 0; c < 3; ++c) {
                for (double& e : channels[c])
                    e = std::fabs(e - scale);
                result.channel[c] = percentile(channels[c], 0.5);
            }
        }
    }
    return result;
}

Placement framePlacement(const Fidelity& fidelity, const BracketSpec& spec) {
    const auto shifts = frameShifts(spec);
    const int n = spec.exposures;
    auto off = [&](int k) {
        return std::pair<int, int>{fidelity.offsets[k][0] - shifts[static_cast<size_t>(k)].first,
                                   fidelity.offsets[k][1] - shifts[static_cast<size_t>(k)].second};
    };
    // The placement most frames share; of two as common, the earlier frame's.
    std::pair<int, int> common = off(0);
    int most = 0;
    for (int k = 0; k < n; ++k) {
        int count = 0;
        for (int j = 0; j < n; ++j)
            count += off(j) == off(k);
        if (count > most) {
            most = count;
            common = off(k);
        }
    }
    Placement p;
    for (int k = 0; k < n; ++k) {
        const auto [x, y] = off(k);
        p.error[k] = std::max(std::abs(x - common.first), std::abs(y - common.second));
        const int zx = -shifts[static_cast<size_t>(k)].first - common.first;
        const int zy = -shifts[static_cast<size_t>(k)].second - common.second;
        p.atZero[k] = std::max(std::abs(zx), std::abs(zy));
    }
    return p;
}

} // namespace lumenforge::fidelity
