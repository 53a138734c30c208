// Ghost removal.
//
// Where something moved between the shots (people, leaves, water) the
// exposures disagree about the radiance at a pixel, and the merge shows a
// faint blend of every position. The merge hands over the relative variance
// of the weighted exposure radiances per pixel, which is close to 0 where the
// exposures agree.
//
// 1. Seeds: pixels whose largest channel variance exceeds kGhostVariance
//    (a disagreement of about 25 %) with at least two such 8-neighbours, so
//    lone noisy pixels do not count.
// 2. The seeds are grown by r (the core) and by 2r (the region), r being
//    about 1/150 of the image's shorter side, and the grown map is split into
//    8-connected regions. Regions with fewer than kMinSeeds seeds are dropped.
// 3. Each region takes the one exposure that sees its core best: the most
//    core pixels with every channel inside that exposure's usable range
//    (ties go to the exposure nearest the middle of the bracket).
// 4. The region's pixels are replaced by that exposure's radiance (response
//    table times its exposure scale, through its alignment offsets), blended
//    with the merge by the share of core pixels in a (2r+1)^2 window: 1 over
//    the seeds, falling to 0 at the region's edge. Pixels the exposure does
//    not see well keep the merge. So a moving subject appears once, sharp,
//    as in that one shot; pixels outside every region are not touched.
//
// Deterministic: fixed scan orders, no random numbers.

#include "GhostRemoval.h"

#include "HdrMerge.h"
#include "Message.h"
#include "ResponseSolve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace lumenforge {

namespace {

constexpr float kGhostVariance = 0.05f;
constexpr int kMinSeeds = 4;
constexpr int kMaxRegions = 65535;

// Count of set pixels of a byte mask in the (2r+1)^2 window around each
// pixel; the window is cut at the image's edges.
void boxCount(const std::vector<uint8_t>& mask, int w, int h, int r, std::vector<uint16_t>& out) {
    std::vector<uint16_t> rows(mask.size());
    for (int y = 0; y < h; ++y) {
        const uint8_t* m = &mask[static_cast<size_t>(y) * w];
        uint16_t* o = &rows[static_cast<size_t>(y) * w];
        int sum = 0;
        for (int x = 0; x < std::min(r, w); ++x)
            sum += m[x];
        for (int x = 0; x < w; ++x) {
            if (x + r < w)
                sum += m[x + r];
            if (x - r - 1 >= 0)
                sum -= m[x - r - 1];
            o[x] = static_cast<uint16_t>(sum);
        }
    }
    out.assign(mask.size(), 0);
    std::vector<int> sums(static_cast<size_t>(w), 0);
    for (int y = 0; y < std::min(r, h); ++y)
        for (int x = 0; x < w; ++x)
            sums[x] += rows[static_cast<size_t>(y) * w + x];
    for (int y = 0; y < h; ++y) {
        const uint16_t* add = y + r < h ? &rows[static_cast<size_t>(y + r) * w] : nullptr;
        const uint16_t* drop = y - r - 1 >= 0 ? &rows[static_cast<size_t>(y - r - 1) * w] : nullptr;
        uint16_t* o = &out[static_cast<size_t>(y) * w];
        for (int x = 0; x < w; ++x) {
            if (add)
                sums[x] += add[x];
            if (drop)
                sums[x] -= drop[x];
            o[x] = static_cast<uint16_t>(sums[x]);
        }
    }
}

int windowSpan(int i, int n, int r) {
    return std::min(i + r, n - 1) - std::max(i - r, 0) + 1;
}

// Labels the 8-connected components of mask, 1 .. count; false when there
// are more than kMaxRegions (the rest stay 0).
int labelRegions(const std::vector<uint8_t>& mask, int w, int h, std::vector<uint16_t>& labels) {
    labels.assign(mask.size(), 0);
    std::vector<size_t> stack;
    int count = 0;
    for (size_t start = 0; start < mask.size(); ++start) {
        if (!mask[start] || labels[start])
            continue;
        if (count == kMaxRegions)
            break;
        const uint16_t label = static_cast<uint16_t>(++count);
        labels[start] = label;
        stack.push_back(start);
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            const int x = static_cast<int>(i % w);
            const int y = static_cast<int>(i / w);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    const size_t j = static_cast<size_t>(ny) * w + nx;
                    if (mask[j] && !labels[j]) {
                        labels[j] = label;
                        stack.push_back(j);
                    }
                }
            }
        }
    }
    return count;
}

bool proceed(HDRBuilder& b, const char* label, int percent) {
    if (!b.progress || b.progress(label, percent))
        return true;
    LF_REPORT(kMsgTrace, "User cancelled ghost removal");
    return false;
}

// The exposure pixel of reference pixel (x, y), or null outside it.
const uint8_t* exposurePixel(const ExposureSlot& s, int x, int y) {
    const int sx = x + s.xoff;
    const int sy = y + s.yoff;
    if (sx < 0 || sy < 0 || sx >= s.pixels->width || sy >= s.pixels->height)
        return nullptr;
    return s.pixels->row(sy) + 3 * sx;
}

bool wellExposed(const ExposureSlot& s, const uint8_t* p) {
    for (int c = 0; c < 3; ++c) {
        if (p[c] < s.minUsable[c] || p[c] > s.maxUsable[c])
            return false;
    }
    return true;
}

bool findGhosts(HDRBuilder& b, Image& out, const Image& variance) {
    const int w = out.width;
    const int h = out.height;
    const size_t n = static_cast<size_t>(w) * h;
    const int r = std::clamp(std::min(w, h) / 150, 2, 60); // keeps window counts in 16 bits

    std::vector<uint8_t> mask(n);
    for (int y = 0; y < h; ++y) {
        const float* v = variance.floatRow(y);
        for (int x = 0; x < w; ++x) {
            const float m = std::max(v[3 * x], std::max(v[3 * x + 1], v[3 * x + 2]));
            mask[static_cast<size_t>(y) * w + x] = m > kGhostVariance;
        }
    }
    std::vector<uint16_t> counts;
    boxCount(mask, w, h, 1, counts);
    for (size_t i = 0; i < n; ++i)
        mask[i] = mask[i] && counts[i] >= 3; // itself and two neighbours
    std::vector<uint8_t> seeds = mask;

    boxCount(seeds, w, h, 2 * r, counts);
    for (size_t i = 0; i < n; ++i)
        mask[i] = counts[i] > 0;
    std::vector<uint16_t> labels;
    const int regions = labelRegions(mask, w, h, labels);
    if (regions == 0) {
        LF_REPORT(kMsgInfo, "No ghosts found");
        return proceed(b, "Removing ghosts", 100);
    }

    // Core: the seeds grown by r.
    boxCount(seeds, w, h, r, counts);
    std::vector<uint8_t> core(n);
    std::vector<long long> seedCount(static_cast<size_t>(regions) + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        core[i] = counts[i] > 0;
        if (seeds[i])
            ++seedCount[labels[i]];
    }
    seeds.clear();
    seeds.shrink_to_fit();
    if (!proceed(b, "Finding ghosts", 50))
        return false;

    // Score every exposure on every region's core.
    const int nexp = b.nipi;
    std::vector<long long> score(static_cast<size_t>(regions + 1) * nexp, 0);
    for (int k = 0; k < nexp; ++k) {
        const int slot = b.order[k];
        ExposureSlot& s = b.slots[slot];
        if (!b.computeUsability(slot))
            return false;
        if (!s.loadPixels()) {
            LF_REPORT(kMsgResource, "Cannot load image");
            return false;
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (!labels[i] || !core[i])
                    continue;
                const uint8_t* p = exposurePixel(s, x, y);
                if (p && wellExposed(s, p))
                    ++score[static_cast<size_t>(labels[i]) * nexp + k];
            }
        }
        s.unloadPixels();
    }
    std::vector<int> chosen(static_cast<size_t>(regions) + 1, -1);
    int replaced = 0;
    for (int l = 1; l <= regions; ++l) {
        if (seedCount[l] < kMinSeeds)
            continue;
        long long best = 0;
        for (int k = 0; k < nexp; ++k) {
            const long long sc = score[static_cast<size_t>(l) * nexp + k];
            const bool nearer =
                chosen[l] >= 0 && std::abs(2 * k - nexp + 1) < std::abs(2 * chosen[l] - nexp + 1);
            if (sc > best || (sc == best && sc > 0 && nearer)) {
                best = sc;
                chosen[l] = k;
            }
        }
        if (chosen[l] >= 0)
            ++replaced;
    }
    if (!proceed(b, "Removing ghosts", 0))
        return false;

    float table[3][256];
    for (int c = 0; c < 3; ++c) {
        if (!responseTable(b, table[c], c, nullptr))
            return false;
    }
    const float middle = resultStoNits(b, -1);
    const float brightest = resultStoNits(b, b.order[0]);
    if (!(middle > 0) || !(brightest > 0))
        return false;
    const float floor = 1e-6f * brightest / middle;

    boxCount(core, w, h, r, counts);
    for (int k = 0; k < nexp; ++k) {
        if (std::find(chosen.begin(), chosen.end(), k) == chosen.end())
            continue;
        const int slot = b.order[k];
        ExposureSlot& s = b.slots[slot];
        const float scale = resultStoNits(b, slot) / middle;
        if (!s.loadPixels()) {
            LF_REPORT(kMsgResource, "Cannot load image");
            return false;
        }
        for (int y = 0; y < h; ++y) {
            float* o = out.floatRow(y);
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (!labels[i] || chosen[labels[i]] != k || !counts[i])
                    continue;
                const uint8_t* p = exposurePixel(s, x, y);
                if (!p || !wellExposed(s, p))
                    continue;
                const float alpha = static_cast<float>(counts[i]) /
                                    static_cast<float>(windowSpan(x, w, r) * windowSpan(y, h, r));
                for (int c = 0; c < 3; ++c) {
                    const float value = std::max(scale * table[c][p[c]], floor);
                    o[3 * x + c] = (1 - alpha) * o[3 * x + c] + alpha * value;
                }
            }
        }
        s.unloadPixels();
        if (!proceed(b, "Removing ghosts", 10 + 90 * (k + 1) / nexp))
            return false;
    }
    LF_REPORTF(kMsgInfo, "%d ghost regions replaced", replaced);
    return proceed(b, "Removing ghosts", 100);
}

} // namespace

bool identifyGhosts(HDRBuilder& builder, Image& out, const Image& variance) {
    if (!out.type || out.type->sampleFormat != kSampleFloat || out.type->channels() != 3 ||
        variance.width != out.width || variance.height != out.height || !variance.type ||
        variance.type->sampleFormat != kSampleFloat || variance.type->channels() != 3 ||
        out.empty() || variance.empty()) {
        LF_REPORT(kMsgParameter, "Ghost removal needs a float RGB image and its variance");
        return false;
    }
    if (builder.nipi < 2)
        return true;
    if (!proceed(builder, "Finding ghosts", 0))
        return false;
    try {
        return findGhosts(builder, out, variance);
    } catch (const std::bad_alloc&) {
        LF_REPORT(kMsgMemory, "Not enough memory for ghost removal");
        return false;
    }
}

} // namespace lumenforge
