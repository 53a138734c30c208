#include "MergeWeights.h"

#include <algorithm>
#include <cstddef>

namespace lumenforge {

namespace {

// t^12 by repeated squaring.
float pow12(float t) {
    const float t2 = t * t;
    const float t4 = t2 * t2;
    const float t8 = t4 * t4;
    return t4 * t8;
}

// The weights of one exposure's values in one channel: the radiance over the
// slope, tapered to 0 at the lower start a and at the highest usable value.
void weightTable(float wt[256], const float T[256], const float D[256], int lo, int hi,
                 float neighbourLimit, float scale, bool brightest, bool darkest) {
    int a = lo;
    if (lo <= 24) {
        if (scale * T[37] < neighbourLimit) {
            a = 25;
        } else {
            for (int j = 24; j > lo; --j) {
                if (scale * T[j + 12] < neighbourLimit) {
                    a = j;
                    break;
                }
            }
        }
    }
    const int m = (a + hi) / 2;
    for (int v = 255; v >= 0; --v) {
        float w = T[v] / D[v];
        if (v <= 25)
            w = std::min(w, 0.95f * wt[v + 1]);
        else
            w = std::max(w, 1.05e-4f);
        const bool untapered = (brightest && v <= m) || (darkest && v >= m);
        if (!untapered) {
            const float t = 2.0f * static_cast<float>(v - a) / static_cast<float>(hi - a) - 1.0f;
            w = std::max(0.0f, w * (1.0f - pow12(t)));
        }
        wt[v] = w;
    }
}

} // namespace

void exposureTables(const HDRBuilder& b, const MergeTables& t, int k, ExposureTables& out) {
    const int n = b.nipi;
    const ExposureSlot& s = b.slots[b.order[k]];
    for (int c = 0; c < 3; ++c) {
        float limit = 0;
        if (k >= 1)
            limit = t.e[k - 1] * t.T[c][b.slots[b.order[k - 1]].maxUsable[c] - 12];
        weightTable(out.weight[c], t.T[c], t.D[c], s.minUsable[c], s.maxUsable[c], limit, t.e[k],
                    k == 0, k == n - 1);
        for (int v = 0; v < 256; ++v)
            out.radiance[c][v] = t.e[k] * t.T[c][v];
    }
}

namespace {

// Adds count pixels from p on: the floats and their order are those of the
// merge's definition, only the range checks are left to the caller and the
// variance is decided once per row.
template <bool kVariance>
void addPixels(const uint8_t* p, int count, const ExposureTables& t, float* o, float* ws,
               float* var) {
    const float* w0 = t.weight[0];
    const float* w1 = t.weight[1];
    const float* w2 = t.weight[2];
    const float* r0 = t.radiance[0];
    const float* r1 = t.radiance[1];
    const float* r2 = t.radiance[2];
    for (int i = 0; i < count; ++i, p += 3, o += 3, ws += 3) {
        const float k0 = w0[p[0]];
        const float k1 = w1[p[1]];
        const float k2 = w2[p[2]];
        const float least = 0.05f * std::max(std::max(std::max(0.0f, k0), k1), k2);
        // Channel by channel in named registers: arrays indexed in a loop
        // went through memory, a store and a reload per sample.
        const float K0 = std::max(k0, least);
        const float K1 = std::max(k1, least);
        const float K2 = std::max(k2, least);
        const float L0 = r0[p[0]];
        const float L1 = r1[p[1]];
        const float L2 = r2[p[2]];
        ws[0] += K0;
        ws[1] += K1;
        ws[2] += K2;
        o[0] += K0 * L0;
        o[1] += K1 * L1;
        o[2] += K2 * L2;
        if constexpr (kVariance) {
            var[0] += K0 * L0 * L0;
            var[1] += K1 * L1 * L1;
            var[2] += K2 * L2 * L2;
            var += 3;
        }
    }
}

} // namespace

void addExposureRow(const uint8_t* src, int sourceWidth, int xoff, int width,
                    const ExposureTables& t, float* o, float* ws, float* var) {
    // Output pixels x whose source pixel x + xoff lies inside the row.
    const int first = std::max(0, -xoff);
    const int end = std::min(width, sourceWidth - xoff);
    if (first >= end)
        return;
    const size_t at = 3 * static_cast<size_t>(first);
    const uint8_t* p = src + 3 * (static_cast<ptrdiff_t>(first) + xoff);
    if (var)
        addPixels<true>(p, end - first, t, o + at, ws + at, var + at);
    else
        addPixels<false>(p, end - first, t, o + at, ws + at, nullptr);
}

} // namespace lumenforge
