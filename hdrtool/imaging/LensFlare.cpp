// Lens-flare (veiling glare) removal.
//
// Light scattered inside the lens spreads a faint, long-tailed halo from every
// bright source over the whole frame; it shows most in dark areas near bright
// ones. The merged image itself tells how strong that halo can be, since the
// true scene is never negative: observed = scene + a * (scene (*) psf), so
// a <= observed / (observed (*) psf) at every pixel, with equality where the
// scene is black.
//
// 1. A reduced image (longest side at most kReducedSide) is made by
//    averaging blocks of pixels; everything but the final subtraction works
//    on it, so a 24 MP image costs a few hundred kilobytes here.
// 2. The spread function is modelled as a sum of Gaussian-pyramid blurs at
//    scales 2, 2.8, 4, 5.7, 8 ... reduced pixels (half an octave apart),
//    each weighted s^(2 - k) for its scale s: a radial power law r^-k. The
//    pyramid has a dark margin so light spread past the frame is lost. For each candidate exponent
//    k the amplitude is the largest that keeps the predicted glare under the observed luminance
//    everywhere (at most kMaxAmplitude, the scatter a real lens shows); the
//    exponent that explains the most glare wins.
// 3. The prediction is refined once from the glare-free estimate of the
//    scene, then made per channel, enlarged bilinearly and subtracted from
//    every full-resolution pixel. No pixel loses more than 95 % of its value,
//    so none becomes negative or zero.
//
// Deterministic: no random numbers, fixed order of every sum.

#include "LensFlare.h"

#include "Message.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace lumenforge {

namespace {

constexpr int kReducedSide = 384;
constexpr float kMaxAmplitude = 0.06f;
constexpr float kKeptFraction = 0.05f;
constexpr float kExponents[] = {1.5f, 2.0f, 2.5f, 3.0f};

// A small float image of the reduced scale.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<float> v;

    bool resize(int w, int h) {
        width = w;
        height = h;
        try {
            v.assign(static_cast<size_t>(w) * h, 0.0f);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    float& at(int x, int y) { return v[static_cast<size_t>(y) * width + x]; }
    float at(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
};

float sampleLuminance(const PixelType& type, const float* p) {
    switch (type.colourSpace) {
    case kSpaceGrey:
        return p[0];
    case kSpaceXYZ:
        return p[1];
    default:
        return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    }
}

float usable(float v) {
    return std::isfinite(v) && v > 0 ? v : 0.0f;
}

// Block averages of every channel at the reduction factor.
bool reduceImage(const Image& image, int factor, std::vector<Plane>& channels) {
    const int n = image.type->channels();
    const int rw = (image.width + factor - 1) / factor;
    const int rh = (image.height + factor - 1) / factor;
    channels.resize(n);
    for (Plane& c : channels) {
        if (!c.resize(rw, rh))
            return false;
    }
    for (int y = 0; y < image.height; ++y) {
        const float* row = image.floatRow(y);
        for (int x = 0; x < image.width; ++x) {
            for (int c = 0; c < n; ++c)
                channels[c].at(x / factor, y / factor) += usable(row[x * n + c]);
        }
    }
    for (int by = 0; by < rh; ++by) {
        const int bh = std::min(factor, image.height - by * factor);
        for (int bx = 0; bx < rw; ++bx) {
            const int bw = std::min(factor, image.width - bx * factor);
            const float inv = 1.0f / static_cast<float>(bw * bh);
            for (Plane& c : channels)
                c.at(bx, by) *= inv;
        }
    }
    return true;
}

Plane halve(const Plane& src) {
    Plane dst;
    dst.resize((src.width + 1) / 2, (src.height + 1) / 2);
    for (int y = 0; y < dst.height; ++y) {
        for (int x = 0; x < dst.width; ++x) {
            float sum = 0;
            int count = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int sx = 2 * x + dx;
                    const int sy = 2 * y + dy;
                    if (sx < src.width && sy < src.height) {
                        sum += src.at(sx, sy);
                        ++count;
                    }
                }
            }
            dst.at(x, y) = sum / static_cast<float>(count);
        }
    }
    return dst;
}

// Binomial 1-4-6-4-1 blur with edges repeated.
void blur(Plane& p) {
    static constexpr float k[5] = {1 / 16.0f, 4 / 16.0f, 6 / 16.0f, 4 / 16.0f, 1 / 16.0f};
    std::vector<float> line(static_cast<size_t>(std::max(p.width, p.height)));
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            float s = 0;
            for (int i = 0; i < 5; ++i)
                s += k[i] * p.at(std::clamp(x + i - 2, 0, p.width - 1), y);
            line[x] = s;
        }
        for (int x = 0; x < p.width; ++x)
            p.at(x, y) = line[x];
    }
    for (int x = 0; x < p.width; ++x) {
        for (int y = 0; y < p.height; ++y) {
            float s = 0;
            for (int i = 0; i < 5; ++i)
                s += k[i] * p.at(x, std::clamp(y + i - 2, 0, p.height - 1));
            line[y] = s;
        }
        for (int y = 0; y < p.height; ++y)
            p.at(x, y) = line[y];
    }
}

// Bilinear value of a plane whose pixels each cover `scale` pixels of the
// target, at target pixel (x, y).
float bilinear(const Plane& p, float scale, int x, int y) {
    const float u = std::clamp((x + 0.5f) / scale - 0.5f, 0.0f, static_cast<float>(p.width - 1));
    const float v = std::clamp((y + 0.5f) / scale - 0.5f, 0.0f, static_cast<float>(p.height - 1));
    const int x0 = static_cast<int>(u);
    const int y0 = static_cast<int>(v);
    const int x1 = std::min(x0 + 1, p.width - 1);
    const int y1 = std::min(y0 + 1, p.height - 1);
    const float fx = u - x0;
    const float fy = v - y0;
    return (1 - fy) * ((1 - fx) * p.at(x0, y0) + fx * p.at(x1, y0)) +
           fy * ((1 - fx) * p.at(x0, y1) + fx * p.at(x1, y1));
}

// The light of `src` spread at pyramid scales 2^1 .. 2^levels, each brought
// back to the size of `src`. The pyramid is built on a canvas with a dark
// margin half the image wide, so that light spread beyond the frame leaves
// it, as it does in the camera, instead of piling up at the edges.
std::vector<Plane> spreadComponents(const Plane& src, int levels) {
    const int margin = (std::max(src.width, src.height) + 1) / 2;
    Plane canvas;
    canvas.resize(src.width + 2 * margin, src.height + 2 * margin);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            canvas.at(x + margin, y + margin) = src.at(x, y);

    std::vector<Plane> out;
    Plane level = std::move(canvas);
    for (int j = 1; j <= levels; ++j) {
        level = halve(level);
        Plane blurred = level;
        const float scale = static_cast<float>(1 << j);
        // Once and twice blurred: spreads half an octave apart.
        for (int pass = 0; pass < 2; ++pass) {
            blur(blurred);
            Plane back;
            back.resize(src.width, src.height);
            for (int y = 0; y < src.height; ++y)
                for (int x = 0; x < src.width; ++x)
                    back.at(x, y) = bilinear(blurred, scale, x + margin, y + margin);
            out.push_back(std::move(back));
        }
    }
    return out;
}

std::vector<float> spreadWeights(float exponent, int levels) {
    std::vector<float> w(2 * levels);
    float sum = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        const float octave = 1.0f + 0.5f * static_cast<float>(i);
        w[i] = std::pow(2.0f, octave * (2 - exponent));
        sum += w[i];
    }
    for (float& v : w)
        v /= sum;
    return w;
}

Plane combine(const std::vector<Plane>& parts, const std::vector<float>& weights) {
    Plane out;
    out.resize(parts[0].width, parts[0].height);
    for (size_t j = 0; j < parts.size(); ++j)
        for (size_t i = 0; i < out.v.size(); ++i)
            out.v[i] += weights[j] * parts[j].v[i];
    return out;
}

// Largest amplitude a with a * spread <= observed wherever the spread is felt.
float amplitudeBound(const Plane& observed, const Plane& spread) {
    float peak = 0;
    for (float s : spread.v)
        peak = std::max(peak, s);
    float a = kMaxAmplitude;
    for (size_t i = 0; i < observed.v.size(); ++i) {
        if (spread.v[i] > 1e-6f * peak)
            a = std::min(a, observed.v[i] / spread.v[i]);
    }
    return std::max(a, 0.0f);
}

struct GlareModel {
    float amplitude = 0;
    std::vector<float> weights;
};

GlareModel estimateGlare(const Plane& luminance, int levels) {
    const std::vector<Plane> parts = spreadComponents(luminance, levels);
    GlareModel best;
    double bestEnergy = 0;
    for (float k : kExponents) {
        const std::vector<float> w = spreadWeights(k, levels);
        const Plane spread = combine(parts, w);
        const float a = amplitudeBound(luminance, spread);
        double energy = 0;
        for (float s : spread.v)
            energy += static_cast<double>(a) * s;
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best.amplitude = a;
            best.weights = w;
        }
    }
    if (best.amplitude <= 0)
        return best;
    // Refine: the observed light overstates the scene by the glare itself.
    Plane scene = luminance;
    const Plane first = combine(parts, best.weights);
    for (size_t i = 0; i < scene.v.size(); ++i)
        scene.v[i] = std::max(0.0f, scene.v[i] - best.amplitude * first.v[i]);
    const Plane spread = combine(spreadComponents(scene, levels), best.weights);
    best.amplitude = amplitudeBound(luminance, spread);
    return best;
}

bool fail(ProgressFunction progress) {
    if (progress)
        progress("Flare removal failed", 100);
    return false;
}

bool proceed(ProgressFunction progress, const char* label, int percent) {
    if (!progress || progress(label, percent))
        return true;
    LF_REPORT(kMsgTrace, "User cancelled lens-flare removal");
    return false;
}

} // namespace

bool removeLensFlare(Image& image, ProgressFunction progress) {
    if (!image.type || image.type->sampleFormat != kSampleFloat) {
        LF_REPORT(kMsgParameter, "Lens-flare removal needs a floating-point image");
        return fail(progress);
    }
    if (image.empty() || image.width <= 0 || image.height <= 0) {
        LF_REPORT(kMsgParameter, "Lens-flare removal needs an image with pixels");
        return fail(progress);
    }
    if (!proceed(progress, "Finding flare sources", 0))
        return false;

    const int longest = std::max(image.width, image.height);
    const int factor = (longest + kReducedSide - 1) / kReducedSide;
    std::vector<Plane> channels;
    Plane luminance;
    try {
        if (!reduceImage(image, factor, channels) ||
            !luminance.resize(channels[0].width, channels[0].height)) {
            LF_REPORT(kMsgMemory, "Not enough memory for lens-flare removal");
            return fail(progress);
        }
        const int n = image.type->channels();
        for (size_t i = 0; i < luminance.v.size(); ++i) {
            float p[3];
            for (int c = 0; c < n; ++c)
                p[c] = channels[c].v[i];
            luminance.v[i] = usable(sampleLuminance(*image.type, p));
        }
        if (!proceed(progress, "Finding flare sources", 20))
            return false;

        int levels = 0;
        for (int side = std::max(luminance.width, luminance.height); side > 1;
             side = (side + 1) / 2)
            ++levels;
        if (levels == 0) {
            LF_REPORT(kMsgInfo, "Image too small for lens-flare removal");
            return fail(progress);
        }
        if (!proceed(progress, "Computing flare spread", 30))
            return false;
        const GlareModel model = estimateGlare(luminance, levels);
        if (model.amplitude <= 0) {
            LF_REPORT(kMsgInfo, "No lens flare found");
            return fail(progress);
        }
        if (!proceed(progress, "Removing lens flare", 60))
            return false;

        // Per-channel glare at the reduced scale, then subtracted pixel by pixel.
        std::vector<Plane> glare;
        for (const Plane& c : channels) {
            Plane g = combine(spreadComponents(c, levels), model.weights);
            for (float& v : g.v)
                v *= model.amplitude;
            glare.push_back(std::move(g));
        }
        const float scale = static_cast<float>(factor);
        for (int y = 0; y < image.height; ++y) {
            float* row = image.floatRow(y);
            for (int x = 0; x < image.width; ++x) {
                for (int c = 0; c < n; ++c) {
                    float& v = row[x * n + c];
                    if (!(v > 0) || !std::isfinite(v))
                        continue;
                    v = std::max(v - bilinear(glare[c], scale, x, y), kKeptFraction * v);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        LF_REPORT(kMsgMemory, "Not enough memory for lens-flare removal");
        return fail(progress);
    }
    if (progress)
        progress("Flare removed", 100);
    return true;
}

} // namespace lumenforge
