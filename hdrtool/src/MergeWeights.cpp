#include "MergeWeights.h"

#include <algorithm>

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

void addExposureRow(const uint8_t* src, int sourceWidth, int xoff, int width,
                    const ExposureTables& t, float* o, float* ws, float* var) {
    for (int x = 0; x < width && x + xoff < sourceWidth; ++x) {
        const int sx = x + xoff;
        if (sx < 0)
            continue;
        const uint8_t* p = src + 3 * sx;
        float K[3];
        float kmax = 0;
        for (int c = 0; c < 3; ++c) {
            K[c] = t.weight[c][p[c]];
            kmax = std::max(kmax, K[c]);
        }
        for (int c = 0; c < 3; ++c) {
            K[c] = std::max(K[c], 0.05f * kmax);
            const float L = t.radiance[c][p[c]];
            ws[3 * x + c] += K[c];
            o[3 * x + c] += K[c] * L;
            if (var)
                var[3 * x + c] += K[c] * L * L;
        }
    }
}

} // namespace lumenforge
