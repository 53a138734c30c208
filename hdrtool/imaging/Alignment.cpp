#include "Alignment.h"

#include "LargeMemory.h"
#include "Message.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace lumenforge {

namespace {

// Values this close to the threshold are noise-prone and left out of the
// comparison (the exclusion bitmap).
constexpr int kExclusionBand = 4;
// A threshold closer than this to either end of an exposure's usable range
// would mostly split clipped or noisy values.
constexpr int kExtremeMargin = 6;
// Each side of a threshold must hold at least this share of a full-size
// exposure's pixels that are usable (neither clipped nor black) and outside
// the band before a shift is measured on it; fewer say little about position
// and let noise or a few edges pull the search.
constexpr double kMinSideShare = 0.01;
// The window, in pixels each way at the first halved level, through which a
// pair split by share is searched: shifts up to 17 pixels at full size.
constexpr int kShareWindow = 8;
// The pyramid stops before its smaller side would drop below this, and after
// this many halvings. Each level adds one pixel of search range at its own
// scale (the full-size level two), so n halvings find shifts up to
// 2^(n+1) pixels: +-128 at most, well beyond what a hand-held bracket drifts, while coarser levels
// of a few dozen pixels would mostly find false matches.
constexpr int kMinPyramidSide = 16;
constexpr int kMaxPyramidLevels = 6;

// The shifts tried around the doubled shift of the coarser level, nearest
// first: the first 8 (one pixel each way) at the halved levels, all 24 (two
// pixels) at full size. Halving averages 8-bit values, which follow each
// exposure's own response, so at an edge a halved level can come out a pixel
// off, two at full size; a last search of one pixel could not undo that and
// would leave even an unshifted frame a pixel off. Wider searches on the
// halved levels would find false matches in repeating patterns.
constexpr int kSearchSteps[24][2] = {
    {0, -1}, {-1, 0}, {1, 0},  {0, 1}, {-1, -1}, {1, -1}, {-1, 1},  {1, 1},
    {0, -2}, {-2, 0}, {2, 0},  {0, 2}, {-1, -2}, {1, -2}, {-2, -1}, {2, -1},
    {-2, 1}, {2, 1},  {-1, 2}, {1, 2}, {-2, -2}, {2, -2}, {-2, 2},  {2, 2},
};

using Plane = AlignPyramid::Plane;

// Where one channel's samples lie: every `step` bytes along a row, rows
// `stride` bytes apart. The full-size level reads the exposure's green
// samples in place, so that no copy of the whole picture is made.
struct SampleView {
    const uint8_t* first = nullptr;
    size_t stride = 0;
    int step = 1;
    int width = 0;
    int height = 0;

    const uint8_t* row(int y) const { return first + static_cast<size_t>(y) * stride; }
};

SampleView greenOf(const Image& image) {
    return {image.pixels.data() + 1, static_cast<size_t>(image.rowStride), 3, image.width,
            image.height};
}

SampleView viewOf(const Plane& plane) {
    return {plane.values.data(), static_cast<size_t>(plane.width), 1, plane.width, plane.height};
}

// The memory of the halved levels of pyramids that are gone, largest last:
// the pyramids of a bracket are all of one size, and fresh memory for every
// level of every exposure cost more than halving into it. The tool is
// single-threaded.
std::vector<std::vector<uint8_t>> sparePlanes;

void recyclePlanes(std::vector<Plane>& planes) noexcept {
    try {
        for (auto p = planes.rbegin(); p != planes.rend(); ++p) {
            if (p->values.capacity() > 0)
                sparePlanes.push_back(std::move(p->values));
        }
    } catch (const std::bad_alloc&) {
        // The rest is freed instead.
    }
    planes.clear();
}

// Halves both sides by averaging 2x2 blocks; an odd last row or column is
// dropped.
Plane shrink(const SampleView& in) {
    Plane out;
    out.width = in.width / 2;
    out.height = in.height / 2;
    const size_t values = static_cast<size_t>(out.width) * out.height;
    if (!sparePlanes.empty()) {
        out.values = std::move(sparePlanes.back());
        sparePlanes.pop_back();
    }
    reserveLarge(out.values, values);
    // Every value is written below.
    out.values.resize(values);
    const int step = in.step;
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* a = in.row(2 * y);
        const uint8_t* b = in.row(2 * y + 1);
        uint8_t* dst = out.values.data() + static_cast<size_t>(y) * out.width;
        for (int x = 0; x < out.width; ++x) {
            const int i = 2 * x * step;
            dst[x] = static_cast<uint8_t>((a[i] + a[i + step] + b[i] + b[i + step] + 2) / 4);
        }
    }
    return out;
}

// A threshold bitmap and its exclusion bitmap at one pyramid level. Bit x of
// a row is bit x % 64 of word x / 64; bits past the width are always 0. A
// pixel is compared only when it is outside the band around the threshold
// and inside the exposure's usable range: clipped and black values follow the
// scene no longer, and would tie a mostly clipped exposure to wherever its
// clipped areas happen to overlap.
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

// The bitmaps of one search, kept from one search to the next: fresh memory
// for them at every level of every pair cost more than making them. The tool
// is single-threaded; a search takes them for its length and leaves them for
// the next.
BitmapPair spareBitmaps[2];

// Makes b (whose memory is reused) the bitmaps of plane at threshold.
void makeBitmaps(const SampleView& plane, int threshold, BitmapPair& b) {
    b.width = plane.width;
    b.height = plane.height;
    b.wordsPerRow = (plane.width + 63) / 64;
    const size_t words = static_cast<size_t>(b.wordsPerRow) * plane.height;
    reserveLarge(b.above, words);
    reserveLarge(b.outside, words);
    // Every word is written below.
    b.above.resize(words);
    b.outside.resize(words);
    // |v - threshold| > band, as one unsigned comparison.
    const unsigned bandLow = static_cast<unsigned>(threshold - kExclusionBand);
    const unsigned bandWidth = 2 * kExclusionBand;
    for (int y = 0; y < plane.height; ++y) {
        const uint8_t* src = plane.row(y);
        const int step = plane.step;
        uint64_t* above = b.above.data() + static_cast<size_t>(y) * b.wordsPerRow;
        uint64_t* outside = b.outside.data() + static_cast<size_t>(y) * b.wordsPerRow;
        for (int w = 0; w < b.wordsPerRow; ++w) {
            const int start = 64 * w;
            const int count = std::min(64, plane.width - start);
            uint64_t a = 0;
            uint64_t o = 0;
            for (int i = 0; i < count; ++i) {
                const int v = src[(start + i) * step];
                a |= static_cast<uint64_t>(v > threshold) << i;
                o |= static_cast<uint64_t>(static_cast<unsigned>(v) - bandLow > bandWidth) << i;
            }
            above[w] = a;
            outside[w] = o;
        }
    }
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
// both lie outside their exclusion bands. Built twice, the processor's own
// population count taken where it has one.
__attribute__((target_clones("popcnt", "default"))) ShiftScore
score(const BitmapPair& ref, const BitmapPair& img, int dx, int dy) {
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

bool usableThreshold(int t, const AlignLimits& limits) {
    return t - limits.minUsable >= kExtremeMargin && limits.maxUsable - t >= kExtremeMargin;
}

bool isRGB24(const Image& image) {
    return image.type && image.type->sampleFormat == kSample8 && image.type->channels() == 3 &&
           !image.empty() && image.width > 0 && image.height > 0 &&
           static_cast<size_t>(image.rowStride) * image.height <= image.pixels.size() &&
           image.rowStride >= 3 * image.width;
}

// Pixels of a full-size exposure that a threshold leaves on each side,
// outside the band and inside the usable range: what makeBitmaps compares.
struct Sides {
    uint64_t below = 0;
    uint64_t above = 0;
};

Sides sidesOf(const AlignPyramid::Histogram& hist, int threshold, const AlignLimits& limits) {
    Sides s;
    for (int v = std::max(0, limits.minUsable); v <= std::min(255, limits.maxUsable); ++v) {
        if (v < threshold - kExclusionBand)
            s.below += hist[static_cast<size_t>(v)];
        else if (v > threshold + kExclusionBand)
            s.above += hist[static_cast<size_t>(v)];
    }
    return s;
}

struct Thresholds {
    int reference = -1;
    int image = -1;
};

// The thresholds at which both exposures split the scene at the same share of
// their pixels, each well inside its usable range, chosen where the fewest
// pixels that both record lie on the smaller side. A mostly clipped exposure
// keeps its median and sixths in the clip, but the part it does record still
// places it. None when no share lies inside both ranges.
Thresholds sharedRankThresholds(const AlignPyramid& reference, const AlignLimits& referenceLimits,
                                const AlignPyramid& image, const AlignLimits& imageLimits) {
    const AlignPyramid::Histogram& refHist = reference.histogram();
    const AlignPyramid::Histogram& imgHist = image.histogram();
    const int refLowest = std::max(0, referenceLimits.minUsable + kExtremeMargin);
    const int refHighest = std::min(255, referenceLimits.maxUsable - kExtremeMargin);
    const int imgLowest = std::max(0, imageLimits.minUsable + kExtremeMargin);
    const int imgHighest = std::min(255, imageLimits.maxUsable - kExtremeMargin);
    uint64_t refBelow[256];
    uint64_t imgBelow[256];
    uint64_t r = 0;
    uint64_t i = 0;
    for (size_t v = 0; v < 256; ++v) {
        refBelow[v] = r += refHist[v];
        imgBelow[v] = i += imgHist[v];
    }
    Thresholds best;
    uint64_t bestSide = 0;
    int t = imgLowest;
    for (int tr = refLowest; tr <= refHighest; ++tr) {
        const uint64_t share = refBelow[tr];
        if (imgLowest > imgHighest || share < imgBelow[imgLowest] || share > imgBelow[imgHighest])
            continue;
        while (imgBelow[t] < share)
            ++t;
        const Sides a = sidesOf(refHist, tr, referenceLimits);
        const Sides b = sidesOf(imgHist, t, imageLimits);
        const uint64_t side = std::min({a.below, a.above, b.below, b.above});
        if (side > bestSide) {
            bestSide = side;
            best = {tr, t};
        }
    }
    return best;
}

} // namespace

AlignPyramid::~AlignPyramid() {
    recyclePlanes(m_halved);
}

AlignPyramid& AlignPyramid::operator=(AlignPyramid&& other) noexcept {
    if (this != &other) {
        recyclePlanes(m_halved);
        m_exposure = std::move(other.m_exposure);
        m_histogram = other.m_histogram;
        m_halved = std::move(other.m_halved);
    }
    return *this;
}

AlignPyramid::AlignPyramid(std::shared_ptr<const Image> exposure) {
    if (!exposure || !isRGB24(*exposure))
        return;
    m_exposure = std::move(exposure);
    const SampleView full = greenOf(*m_exposure);
    for (int y = 0; y < full.height; ++y) {
        const uint8_t* row = full.row(y);
        for (int x = 0; x < full.width; ++x)
            ++m_histogram[row[x * full.step]];
    }
    while (levels() <= kMaxPyramidLevels) {
        const SampleView last = m_halved.empty() ? full : viewOf(m_halved.back());
        if (std::min(last.width, last.height) / 2 < kMinPyramidSide)
            break;
        m_halved.push_back(shrink(last));
    }
}

AlignStatus computeImageOffset(const AlignPyramid& reference, const AlignLimits& referenceLimits,
                               const AlignPyramid& image, const AlignLimits& imageLimits,
                               AlignShift baseline, AlignShift& shift) {
    shift = baseline;
    if (!reference.empty() && !image.empty() &&
        (reference.exposure().width != image.exposure().width ||
         reference.exposure().height != image.exposure().height)) {
        LF_REPORT(kMsgData, "Exposure resolution mismatch");
        return AlignStatus::SizeMismatch;
    }
    if (reference.empty() || image.empty() || reference.levels() != image.levels()) {
        LF_REPORT(kMsgData, "Cannot compute image offset");
        return AlignStatus::NoOffset;
    }

    // Both bitmaps must split the scene at the same percentile. The median is
    // best; when it sits at an end of either exposure's usable range, or
    // leaves too few usable pixels on a side, the brighter or darker sixth is
    // used instead, and then the share of pixels that both exposures record
    // best. The first threshold inside both ranges is kept for the weaker
    // choice below when none leaves enough pixels.
    const uint64_t pixels = static_cast<uint64_t>(reference.exposure().width) *
                            static_cast<uint64_t>(reference.exposure().height);
    const uint64_t enoughPixels =
        std::max<uint64_t>(1, static_cast<uint64_t>(kMinSideShare * static_cast<double>(pixels)));
    auto informative = [&](const Thresholds& t, uint64_t least) {
        const Sides r = sidesOf(reference.histogram(), t.reference, referenceLimits);
        const Sides i = sidesOf(image.histogram(), t.image, imageLimits);
        return std::min({r.below, r.above, i.below, i.above}) >= least;
    };
    const Thresholds candidates[4] = {
        {referenceLimits.median, imageLimits.median},
        {referenceLimits.highSixth, imageLimits.highSixth},
        {referenceLimits.lowSixth, imageLimits.lowSixth},
        sharedRankThresholds(reference, referenceLimits, image, imageLimits)};
    Thresholds chosen;
    Thresholds firstUsable;
    bool byShare = false;
    for (const Thresholds& c : candidates) {
        if (c.reference < 0 || !usableThreshold(c.reference, referenceLimits) ||
            !usableThreshold(c.image, imageLimits))
            continue;
        if (firstUsable.reference < 0)
            firstUsable = c;
        if (informative(c, enoughPixels)) {
            chosen = c;
            byShare = &c == &candidates[3];
            break;
        }
    }
    if (firstUsable.reference < 0) {
        LF_REPORT(kMsgWarning, "Exposure too extreme for alignment");
        return AlignStatus::TooExtreme;
    }
    auto view = [](const AlignPyramid& pyramid, int level) {
        return level == 0 ? greenOf(pyramid.exposure()) : viewOf(pyramid.halved(level));
    };

    const bool measurable = chosen.reference >= 0;
    if (!measurable) {
        chosen = firstUsable;
        if (!informative(chosen, 1)) {
            LF_REPORT(kMsgData, "Cannot compute image offset");
            return AlignStatus::NoOffset;
        }
        // Too little of the pair is recorded by both to search for a shift;
        // the exposure keeps the baseline or its neighbour's place (a
        // relative shift of 0), whichever matches the pixels both record
        // better.
        LF_REPORT(kMsgWarning, "Exposure too extreme for alignment");
        BitmapPair& ref = spareBitmaps[0];
        BitmapPair& img = spareBitmaps[1];
        makeBitmaps(view(reference, 0), chosen.reference, ref);
        makeBitmaps(view(image, 0), chosen.image, img);
        if (better(score(ref, img, 0, 0), score(ref, img, baseline.dx, baseline.dy)))
            shift = {};
        return AlignStatus::TooExtreme;
    }

    // A threshold chosen by share splits an exposure whose recorded part is
    // small, often one region against a clipped rest; halving averages that
    // region's edge with the clip differently in each exposure, so the
    // coarsest levels pull the search off by a pixel or two. Such a pair is
    // searched through a window at the first halved level instead.
    const int top = byShare ? std::min(1, reference.levels() - 1) : reference.levels() - 1;
    int sx = 0;
    int sy = 0;
    BitmapPair& ref = spareBitmaps[0];
    BitmapPair& img = spareBitmaps[1];
    for (int level = top; level >= 0; --level) {
        makeBitmaps(view(reference, level), chosen.reference, ref);
        makeBitmaps(view(image, level), chosen.image, img);
        sx *= 2;
        sy *= 2;
        // The centre first and the nearest candidates next, so that on a tie
        // the smaller correction keeps its place.
        ShiftScore best = score(ref, img, sx, sy);
        int bestX = sx;
        int bestY = sy;
        auto tryShift = [&](int x, int y) {
            const ShiftScore s = score(ref, img, x, y);
            if (better(s, best)) {
                best = s;
                bestX = x;
                bestY = y;
            }
        };
        if (byShare && level == top && level > 0) {
            // Nearest first, so that on a tie the smaller shift stays.
            for (int r = 1; r <= kShareWindow; ++r) {
                for (int y = -r; y <= r; ++y) {
                    for (int x = -r; x <= r; ++x) {
                        if (std::max(std::abs(x), std::abs(y)) == r)
                            tryShift(x, y);
                    }
                }
            }
        } else {
            const int steps = level == 0 ? 24 : 8;
            for (int k = 0; k < steps; ++k)
                tryShift(sx + kSearchSteps[k][0], sy + kSearchSteps[k][1]);
        }
        if (level == 0) {
            // The coarse levels can lead the search astray (repeating
            // patterns, flat areas, thresholds that split two exposures a
            // little differently); the shift found is kept only when it is
            // plainly better at full size than the baseline, and than the
            // neighbour's place (a relative shift of 0), which otherwise
            // stays when it beats the baseline.
            ShiftScore kept = score(ref, img, baseline.dx, baseline.dy);
            AlignShift keptShift = baseline;
            const ShiftScore neighbour = score(ref, img, 0, 0);
            if (better(neighbour, kept)) {
                kept = neighbour;
                keptShift = {};
            }
            if (!better(best, kept)) {
                best = kept;
                bestX = keptShift.dx;
                bestY = keptShift.dy;
            }
            if (best.compared == 0) {
                LF_REPORT(kMsgData, "Cannot compute image offset");
                return AlignStatus::NoOffset;
            }
        }
        sx = bestX;
        sy = bestY;
    }
    shift = {sx, sy};
    return AlignStatus::Ok;
}

AlignStatus computeImageOffset(const Image& reference, const AlignLimits& referenceLimits,
                               const Image& image, const AlignLimits& imageLimits, int& dx,
                               int& dy) {
    // Non-owning handles: the pyramids live only for this call.
    const AlignPyramid ref(
        std::shared_ptr<const Image>(std::shared_ptr<const Image>(), &reference));
    const AlignPyramid img(std::shared_ptr<const Image>(std::shared_ptr<const Image>(), &image));
    AlignShift shift;
    const AlignStatus status =
        computeImageOffset(ref, referenceLimits, img, imageLimits, AlignShift{}, shift);
    dx = shift.dx;
    dy = shift.dy;
    return status;
}

} // namespace lumenforge
