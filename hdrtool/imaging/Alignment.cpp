#include "Alignment.h"

#include "Message.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace lumenforge {

namespace {

// Values this close to the threshold are noise-prone and left out of the
// comparison (the exclusion bitmap).
constexpr int kExclusionBand = 4;
// A threshold closer than this to either end of an exposure's usable range
// would mostly split clipped or noisy values.
constexpr int kExtremeMargin = 6;
// The pyramid stops before its smaller side would drop below this, and after
// this many halvings. Each level adds one pixel of search range at its own
// scale, so n halvings find shifts up to 2^(n+1) - 1 pixels: +-127 at most,
// well beyond what a hand-held bracket drifts, while coarser levels of a
// few dozen pixels would mostly find false matches.
constexpr int kMinPyramidSide = 16;
constexpr int kMaxPyramidLevels = 6;

// One channel of 8 bits, tightly packed.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> values;
};

Plane greenPlane(const Image& image) {
    Plane plane;
    plane.width = image.width;
    plane.height = image.height;
    plane.values.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* src = image.row(y) + 1;
        uint8_t* dst = plane.values.data() + static_cast<size_t>(y) * image.width;
        for (int x = 0; x < image.width; ++x)
            dst[x] = src[3 * x];
    }
    return plane;
}

// Halves both sides by averaging 2x2 blocks; an odd last row or column is
// dropped.
Plane shrink(const Plane& in) {
    Plane out;
    out.width = in.width / 2;
    out.height = in.height / 2;
    out.values.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* a = in.values.data() + static_cast<size_t>(2 * y) * in.width;
        const uint8_t* b = a + in.width;
        uint8_t* dst = out.values.data() + static_cast<size_t>(y) * out.width;
        for (int x = 0; x < out.width; ++x)
            dst[x] =
                static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
    }
    return out;
}

// A threshold bitmap and its exclusion bitmap at one pyramid level. Bit x of
// a row is bit x % 64 of word x / 64; bits past the width are always 0.
struct BitmapPair {
    int width = 0;
    int height = 0;
    int wordsPerRow = 0;
    std::vector<uint64_t> above;   // value > threshold
    std::vector<uint64_t> outside; // |value - threshold| > band

    const uint64_t* aboveRow(int y) const {
        return above.data() + static_cast<size_t>(y) * wordsPerRow;
    }
    const uint64_t* outsideRow(int y) const {
        return outside.data() + static_cast<size_t>(y) * wordsPerRow;
    }
};

BitmapPair makeBitmaps(const Plane& plane, int threshold) {
    BitmapPair b;
    b.width = plane.width;
    b.height = plane.height;
    b.wordsPerRow = (plane.width + 63) / 64;
    const size_t words = static_cast<size_t>(b.wordsPerRow) * plane.height;
    b.above.assign(words, 0);
    b.outside.assign(words, 0);
    for (int y = 0; y < plane.height; ++y) {
        const uint8_t* src = plane.values.data() + static_cast<size_t>(y) * plane.width;
        uint64_t* above = b.above.data() + static_cast<size_t>(y) * b.wordsPerRow;
        uint64_t* outside = b.outside.data() + static_cast<size_t>(y) * b.wordsPerRow;
        for (int x = 0; x < plane.width; ++x) {
            const int v = src[x];
            const uint64_t bit = uint64_t{1} << (x & 63);
            if (v > threshold)
                above[x >> 6] |= bit;
            if (v > threshold + kExclusionBand || v < threshold - kExclusionBand)
                outside[x >> 6] |= bit;
        }
    }
    return b;
}

// Word i of a row read dx bits further on: bit j of the result is bit
// 64 * i + j + dx of the row, 0 outside it.
uint64_t shiftedWord(const uint64_t* row, int words, int i, int dx) {
    const int bitPos = 64 * i + dx;
    const int q = bitPos >= 0 ? bitPos / 64 : -((-bitPos + 63) / 64);
    const int r = bitPos - 64 * q;
    auto word = [&](int k) -> uint64_t { return k >= 0 && k < words ? row[k] : 0; };
    if (r == 0)
        return word(q);
    return (word(q) >> r) | (word(q + 1) << (64 - r));
}

struct ShiftScore {
    uint64_t differences = 0;
    uint64_t compared = 0;
};

// Compares reference pixel (x, y) with image pixel (x + dx, y + dy) wherever
// both lie outside their exclusion bands.
ShiftScore score(const BitmapPair& ref, const BitmapPair& img, int dx, int dy) {
    ShiftScore s;
    for (int y = 0; y < ref.height; ++y) {
        const int sy = y + dy;
        if (sy < 0 || sy >= img.height)
            continue;
        const uint64_t* ra = ref.aboveRow(y);
        const uint64_t* ro = ref.outsideRow(y);
        const uint64_t* ia = img.aboveRow(sy);
        const uint64_t* io = img.outsideRow(sy);
        for (int i = 0; i < ref.wordsPerRow; ++i) {
            const uint64_t both = ro[i] & shiftedWord(io, img.wordsPerRow, i, dx);
            if (!both)
                continue;
            const uint64_t diff = (ra[i] ^ shiftedWord(ia, img.wordsPerRow, i, dx)) & both;
            s.differences += static_cast<uint64_t>(std::popcount(diff));
            s.compared += static_cast<uint64_t>(std::popcount(both));
        }
    }
    return s;
}

// True when a has the lower share of differences; a shift that compares
// nothing never wins.
bool better(const ShiftScore& a, const ShiftScore& b) {
    if (a.compared == 0)
        return false;
    if (b.compared == 0)
        return true;
    return a.differences * b.compared < b.differences * a.compared;
}

// Pixels on each side of the threshold that are outside the band; a bitmap
// without both says nothing about position.
bool carriesInformation(const BitmapPair& b) {
    bool anyAbove = false;
    bool anyBelow = false;
    for (size_t i = 0; i < b.outside.size() && !(anyAbove && anyBelow); ++i) {
        anyAbove = anyAbove || (b.outside[i] & b.above[i]) != 0;
        anyBelow = anyBelow || (b.outside[i] & ~b.above[i]) != 0;
    }
    return anyAbove && anyBelow;
}

bool usableThreshold(int t, const AlignLimits& limits) {
    return t - limits.minUsable >= kExtremeMargin && limits.maxUsable - t >= kExtremeMargin;
}

bool isRGB24(const Image& image) {
    return image.type && image.type->sampleFormat == kSample8 && image.type->channels() == 3 &&
           !image.empty() && image.width > 0 && image.height > 0 &&
           static_cast<size_t>(image.rowStride) * image.height <= image.pixels.size() &&
           image.rowStride >= 3 * image.width;
}

} // namespace

AlignStatus computeImageOffset(const Image& reference, const AlignLimits& referenceLimits,
                               const Image& image, const AlignLimits& imageLimits, int& dx,
                               int& dy) {
    dx = 0;
    dy = 0;
    if (reference.width != image.width || reference.height != image.height) {
        LF_REPORT(kMsgData, "Exposure resolution mismatch");
        return AlignStatus::SizeMismatch;
    }
    if (!isRGB24(reference) || !isRGB24(image)) {
        LF_REPORT(kMsgData, "Cannot compute image offset");
        return AlignStatus::NoOffset;
    }

    // Both bitmaps must split the scene at the same percentile. The median is
    // best; when it sits at an end of either exposure's usable range the
    // brighter or darker sixth is used instead, as long as that one lies well
    // inside both ranges.
    int refThreshold = -1;
    int imgThreshold = -1;
    const int candidates[3][2] = {{referenceLimits.median, imageLimits.median},
                                  {referenceLimits.highSixth, imageLimits.highSixth},
                                  {referenceLimits.lowSixth, imageLimits.lowSixth}};
    for (const auto& c : candidates) {
        if (usableThreshold(c[0], referenceLimits) && usableThreshold(c[1], imageLimits)) {
            refThreshold = c[0];
            imgThreshold = c[1];
            break;
        }
    }
    if (refThreshold < 0) {
        LF_REPORT(kMsgWarning, "Exposure too extreme for alignment");
        return AlignStatus::TooExtreme;
    }

    std::vector<Plane> refLevels;
    std::vector<Plane> imgLevels;
    refLevels.push_back(greenPlane(reference));
    imgLevels.push_back(greenPlane(image));
    while (static_cast<int>(refLevels.size()) <= kMaxPyramidLevels &&
           std::min(refLevels.back().width, refLevels.back().height) / 2 >= kMinPyramidSide) {
        refLevels.push_back(shrink(refLevels.back()));
        imgLevels.push_back(shrink(imgLevels.back()));
    }

    int sx = 0;
    int sy = 0;
    for (int level = static_cast<int>(refLevels.size()) - 1; level >= 0; --level) {
        const BitmapPair ref = makeBitmaps(refLevels[level], refThreshold);
        const BitmapPair img = makeBitmaps(imgLevels[level], imgThreshold);
        refLevels[level] = Plane();
        imgLevels[level] = Plane();
        if (level == 0 && (!carriesInformation(ref) || !carriesInformation(img))) {
            LF_REPORT(kMsgData, "Cannot compute image offset");
            return AlignStatus::NoOffset;
        }
        sx *= 2;
        sy *= 2;
        // The centre first, so that it keeps its place on a tie.
        ShiftScore best = score(ref, img, sx, sy);
        int bestX = sx;
        int bestY = sy;
        for (int j = -1; j <= 1; ++j) {
            for (int i = -1; i <= 1; ++i) {
                if (i == 0 && j == 0)
                    continue;
                const ShiftScore s = score(ref, img, sx + i, sy + j);
                if (better(s, best)) {
                    best = s;
                    bestX = sx + i;
                    bestY = sy + j;
                }
            }
        }
        if (level == 0 && best.compared == 0) {
            LF_REPORT(kMsgData, "Cannot compute image offset");
            return AlignStatus::NoOffset;
        }
        sx = bestX;
        sy = bestY;
    }
    dx = sx;
    dy = sy;
    return AlignStatus::Ok;
}

} // namespace lumenforge
