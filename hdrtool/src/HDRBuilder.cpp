/*
 * Manages the ExposureSlots of a merge and the per-exposure work that comes before it. A slot
 * takes its header and pixels from an in-memory exposure when one is set, and from a CachedImage
 * otherwise; pixels are counted through loadPixels and unloadPixels and freed when the count
 * returns to zero. sortExposures orders the slots by StoNits into order and rank. computeUsability
 * derives each slot's per-channel limits, histogram points and usability bit map, which
 * measurePatch, the patch searches and alignExposure all read, so it must run for a slot first.
 * gatherPatches adds one exposure column per call to a PatchSet, and alignExposure chains offsets
 * from a neighbour's xoff and yoff.
 */
#include "HDRBuilder.h"

#include "Alignment.h"
#include "Message.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace lumenforge {

namespace {

// Compares sample format and colour space only, so any type sharing both with kPixelRGB24 passes.
bool isRGB24(const PixelType* type) {
    return type && type->sampleFormat == kPixelRGB24.sampleFormat &&
           type->colourSpace == kPixelRGB24.colourSpace;
}

// Pixels the builder may index: 8-bit RGB of the announced size, rows inside
// the buffer.
bool fitsHeader(const Image& image, int width, int height) {
    // A 100 x 50 image needs a rowStride of at least 300 and at least 15000 bytes of pixels.
    return isRGB24(image.type) && image.width == width && image.height == height &&
           image.width > 0 && image.height > 0 && image.rowStride >= 3 * image.width &&
           image.pixels.size() >= static_cast<size_t>(image.rowStride) * image.height;
}

// A float field of a record: false when absent, empty or of another type.
bool floatField(const PhotoRecord& record, int field, float& value) {
    // A field with text is not a number, so only a present field whose text is empty is read as a
    // float.
    if (!record.has(field) || !record.text(field).empty())
        return false;
    value = static_cast<float>(record.number(field));
    return true;
}

// Whether square touches any patch of the set, tested from the last patch to
// the first; squares that share only an edge or a corner touch.
bool touchesPatch(const PatchRect& square, const PatchSet& patches) {
    for (int q = patches.npatches - 1; q >= 0; --q) {
        const PatchRect& r = patches.rect[q];
        // Edges are compared inclusively, so a square whose x0 equals another's x1 counts as
        // touching.
        if (square.x1 >= r.x0 && square.y1 >= r.y0 && r.x1 >= square.x0 && r.y1 >= square.y0)
            return true;
    }
    return false;
}

// The sums of the values and of their squares, per channel, over the square
// of kPatchSize pixels whose top left pixel is (x, y). The patch search runs
// this for most of its tries: the sums stay in registers (one memory add per
// sample was most of the search's time).
void sumSquare(const Image& img, int x, int y, long sum[3], long sumSq[3]) {
    // At most 144 * 255 * 255 per square: an int holds it.
    int s0 = 0, s1 = 0, s2 = 0, q0 = 0, q1 = 0, q2 = 0;
    for (int yy = y; yy < y + kPatchSize; ++yy) {
        const uint8_t* p = img.row(yy) + 3 * x;
        for (int xx = 0; xx < kPatchSize; ++xx, p += 3) {
            const int r = p[0], g = p[1], b = p[2];
            s0 += r;
            s1 += g;
            s2 += b;
            q0 += r * r;
            q1 += g * g;
            q2 += b * b;
        }
    }
    sum[0] = s0;
    sum[1] = s1;
    sum[2] = s2;
    sumSq[0] = q0;
    sumSq[1] = q1;
    sumSq[2] = q2;
}

} // namespace

// ---- ExposureSlot ---------------------------------------------------------

ExposureSlot::ExposureSlot() : image(std::make_unique<CachedImage>()) {}

bool ExposureSlot::hasHeader() const {
    // In every accessor, an in-memory exposure takes precedence over the cached file.
    if (m_memory)
        return true;
    return image && image->isOpen();
}

int ExposureSlot::width() const {
    if (m_memory)
        return m_memory->width;
    return hasHeader() ? image->width() : 0;
}

int ExposureSlot::height() const {
    if (m_memory)
        return m_memory->height;
    return hasHeader() ? image->height() : 0;
}

const PixelType* ExposureSlot::pixelType() const {
    if (m_memory)
        return m_memory->type;
    return hasHeader() ? image->pixelType() : nullptr;
}

const PhotoRecord& ExposureSlot::record() const {
    if (m_memory)
        return m_memory->record;
    // With neither a memory exposure nor a cached image, a shared empty record is returned, so
    // every field reads as absent.
    static const PhotoRecord kEmpty;
    return image ? image->record() : kEmpty;
}

std::string ExposureSlot::fileName() const {
    std::string name = record().text(PhotoRecord::kFile);
    // Falls back to the cached file's path when the record names no file.
    if (name.empty() && !m_memory && image)
        name = image->path();
    return name;
}

bool ExposureSlot::loadPixels() {
    // Calls after the first only raise the count, and each one must be matched by unloadPixels.
    if (nloaded > 0) {
        ++nloaded;
        return true;
    }
    if (!hasHeader())
        return false;
    std::shared_ptr<const Image> loaded = m_memory ? m_memory->pixels : image->loadPixels();
    // The first load keeps the pixels only when fitsHeader accepts them; otherwise the count stays
    // 0 and false is returned.
    if (!loaded || !fitsHeader(*loaded, width(), height()))
        return false;
    pixels = std::move(loaded);
    nloaded = 1;
    return true;
}

void ExposureSlot::unloadPixels() {
    // Calls at count 0 do nothing; the pixels are dropped when the last holder unloads.
    if (nloaded <= 0)
        return;
    if (--nloaded == 0)
        pixels.reset();
}

void ExposureSlot::setMemoryExposure(MemoryExposure exposure) {
    m_memory = std::make_unique<MemoryExposure>(std::move(exposure));
}

// Empties the slot: pixels, cached image, memory exposure, usability map, offsets and count, with
// minUsable set back to -1.
void ExposureSlot::release() {
    pixels.reset();
    if (image)
        image->release();
    m_memory.reset();
    usable.reset();
    xoff = 0;
    yoff = 0;
    nloaded = 0;
    for (int c = 0; c < 3; ++c)
        minUsable[c] = -1;
}

// ---- HDRBuilder -----------------------------------------------------------

HDRBuilder::HDRBuilder() {
    for (int i = 0; i < kMaxExposures; ++i) {
        order[i] = -1;
        rank[i] = -1;
    }
}

void HDRBuilder::resetSolution(unsigned bits) {
    if (bits & HDR_RESPONSE) {
        for (ResponseCurve& curve : solution.response)
            curve.setIdentity();
    }
    if (bits & HDR_EXPOSURES) {
        for (float& f : solution.expCorr)
            f = 1.0f;
    }
    if (bits & HDR_ALIGN) {
        for (ExposureSlot& s : slots) {
            s.xoff = 0;
            s.yoff = 0;
        }
    }
    // Every reset also clears order[0], which makes the next sortExposures redo the sort; done
    // loses exactly the bits given.
    order[0] = -1;
    rank[0] = -1;
    done &= ~bits;
}

bool HDRBuilder::sortExposures() {
    // An order[0] of -1 means unsorted; otherwise the earlier result is kept.
    if (order[0] >= 0)
        return true;
    for (int i = 0; i < nipi; ++i) {
        float stonits = 0;
        if (!floatField(slots[i].record(), PhotoRecord::kStoNits, stonits)) {
            // Clears order[0] again so a later call retries from the start.
            order[0] = -1;
            LF_REPORTF(kMsgData, "%s: needs exposure calibration", slots[i].fileName().c_str());
            return false;
        }
        slots[i].stonits = stonits;
        // An insertion sort into ascending StoNits in which an equal value goes before those
        // already placed. For slots 0, 1, 2 with StoNits 5, 3, 5, order becomes 1, 2, 0 and rank
        // becomes 2, 0, 1.
        if (i == 0 || stonits > slots[order[i - 1]].stonits) {
            order[i] = i;
            continue;
        }
        int j = i;
        while (j > 0 && slots[order[j - 1]].stonits >= stonits) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    // rank inverts order: rank[slot] is that slot's place in ascending StoNits.
    for (int k = 0; k < nipi; ++k)
        rank[order[k]] = k;
    return true;
}

bool HDRBuilder::computeUsability(int slot) {
    ExposureSlot& s = slots[slot];
    // Limits already computed for this slot are kept, and the histogram and map are not rebuilt.
    if (s.minUsable[0] < s.maxUsable[0])
        return true;
    // The type is checked only when a header exists; without one, loadPixels fails just below.
    if (s.hasHeader() && !isRGB24(s.pixelType())) {
        LF_REPORT(kMsgParameter, "HDR image exposures must be 24-bit RGB");
        return false;
    }
    if (!s.loadPixels())
        return false;

    const Image& img = *s.pixels;
    const int w = img.width;
    const int h = img.height;
    // Neighbouring pixels mostly share their values: counted into two
    // histograms in turn, one count need not wait for the last.
    long long counts[2][3][256] = {};
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = img.row(y);
        int x = 0;
        for (; x + 1 < w; x += 2, p += 6) {
            ++counts[0][0][p[0]];
            ++counts[0][1][p[1]];
            ++counts[0][2][p[2]];
            ++counts[1][0][p[3]];
            ++counts[1][1][p[4]];
            ++counts[1][2][p[5]];
        }
        if (x < w) {
            ++counts[0][0][p[0]];
            ++counts[0][1][p[1]];
            ++counts[0][2][p[2]];
        }
    }
    long long hist[3][256];
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v)
            hist[c][v] = counts[0][c][v] + counts[1][c][v];
    }

    const long long total = static_cast<long long>(w) * h;
    // The count is 0.2% of the pixels, rounded: 1000 x 1000 gives 2000, and under 250 pixels it
    // rounds to 0, so the limit loops take no bins.
    const long long n =
        static_cast<long long>(static_cast<float>(w) * 0.002f * static_cast<float>(h) + 0.5f);
    for (int c = 0; c < 3; ++c) {
        const long long* bins = hist[c];

        // Passes the darkest bins until n pixels are covered, at most 25 of them, then adds a
        // margin of 2. If bins 0 to 2 hold the 2000, taken is 3 and minUsable is 5; the cap keeps
        // minUsable at 27 or below.
        long long left = n;
        int taken = 0;
        while (left > 0 && taken < 25)
            left -= bins[taken++];
        s.minUsable[c] = taken + 2;

        // Works the same way from the bright end, with at most 19 bins and a margin of 4, so
        // maxUsable lies between 232 and 251.
        left = n;
        taken = 0;
        while (left > 0 && taken < 19)
            left -= bins[255 - taken++];
        s.maxUsable[c] = 255 - taken - 4;

        // Walking down from 255 stops at the bin that crosses the half. An image all at 100 gives
        // a median of 100 and a highSixth of 100, and a lowSixth of 101, the bin after the one
        // crossing the low sixth.
        long long m = total / 2;
        int bin = 256;
        while (m > 0)
            m -= bins[--bin];
        s.median[c] = bin;

        long long sixth = total / 6;
        bin = 256;
        while (sixth > 0)
            sixth -= bins[--bin];
        s.highSixth[c] = bin;

        sixth = total / 6;
        taken = 0;
        while (sixth > 0)
            sixth -= bins[taken++];
        s.lowSixth[c] = taken;
    }

    // Per channel, whether each value lies within the limits; the map is
    // written a word of 64 pixels at a time.
    uint8_t inside[3][256];
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v)
            inside[c][v] = v >= s.minUsable[c] && v <= s.maxUsable[c];
    }
    // Bits run in pixel order across the whole image, 64 to a word with the lowest bit first and
    // no padding at row ends, so pixel (x, y) is bit y * w + x.
    s.usable.allocate(w, h, false);
    uint64_t* words = s.usable.words();
    uint64_t word = 0;
    size_t bit = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = img.row(y);
        for (int x = 0; x < w; ++x, p += 3) {
            word |= static_cast<uint64_t>(inside[0][p[0]] & inside[1][p[1]] & inside[2][p[2]])
                    << (bit & 63);
            if ((++bit & 63) == 0) {
                words[(bit >> 6) - 1] = word;
                word = 0;
            }
        }
    }
    // Stores the last, partly filled word; every full word was stored inside the loop.
    if (bit & 63)
        words[bit >> 6] = word;

    // Pairs with the loadPixels above, so the pixels are freed here unless another holder keeps
    // them.
    s.unloadPixels();
    return true;
}

bool HDRBuilder::measurePatch(int slot, PatchColor& color, const PatchRect& square) const {
    const ExposureSlot& s = slots[slot];
    color.valid = 0;
    if (!s.pixels)
        return false;
    const Image& img = *s.pixels;
    // square is in reference coordinates: the slot's offsets move it into this exposure, and the
    // part outside the image is cut away.
    const int xa = std::max(0, square.x0 + s.xoff);
    const int xb = std::min(img.width, square.x1 + s.xoff);
    const int ya = std::max(0, square.y0 + s.yoff);
    const int yb = std::min(img.height, square.y1 + s.yoff);
    if (xb <= xa || yb <= ya)
        return false;
    const int area = (xb - xa) * (yb - ya);
    // A square cut down to 72 pixels or fewer, half of a full 144-pixel square or less, is not
    // measured.
    if (area < 73)
        return false;
    long sum[3] = {0, 0, 0};
    for (int y = ya; y < yb; ++y) {
        const uint8_t* p = img.row(y) + 3 * xa;
        for (int x = xa; x < xb; ++x, p += 3) {
            // A single unusable pixel rejects the whole patch, leaving valid at 0.
            if (!s.usable.test(x, y))
                return false;
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
    }
    color.r = static_cast<uint8_t>((sum[0] + area / 2) / area);
    color.g = static_cast<uint8_t>((sum[1] + area / 2) / area);
    color.b = static_cast<uint8_t>((sum[2] + area / 2) / area);
    color.valid = 1;
    return true;
}

bool HDRBuilder::findNewPatch(int slot, PatchColor& color, PatchRect& square,
                              const PatchSet& patches, int maxY) const {
    const ExposureSlot& s = slots[slot];
    // This exposure's green channel must reach above the brightest patch already measured, which
    // also keeps the modulus of the luminance bar below positive.
    if (s.maxUsable[1] <= maxY || !s.pixels)
        return false;
    const Image& img = *s.pixels;
    const int w = img.width;
    const int h = img.height;
    // Below 24 pixels on a side there is no room for a try (and an image under
    // 12 pixels would make the count negative or draw outside).
    if (w / kPatchSize - 1 <= 0 || h / kPatchSize - 1 <= 0)
        return false;
    // One try for each patch-sized cell, less one cell on each axis.
    const long tries = static_cast<long>(w / kPatchSize - 1) * (h / kPatchSize - 1);
    constexpr int kArea = kPatchSize * kPatchSize;

    for (long t = 0; t < tries; ++t) {
        const int x = std::rand() % (w - kPatchSize);
        const int y = std::rand() % (h - kPatchSize);
        // The square is stored in reference coordinates, so touchesPatch and measurePatch compare
        // every exposure in one frame.
        square.x0 = x - s.xoff;
        square.x1 = square.x0 + kPatchSize;
        square.y0 = y - s.yoff;
        square.y1 = square.y0 + kPatchSize;
        // The square's pixels are far apart in a large image: asked for now,
        // they arrive while the tests below run.
        for (int yy = y; yy < y + kPatchSize; ++yy) {
            const uint8_t* p = img.row(yy) + 3 * x;
            __builtin_prefetch(p);
            __builtin_prefetch(p + 3 * kPatchSize - 1);
        }

        if (touchesPatch(square, patches))
            continue;

        bool usable = true;
        for (int yy = y; yy < y + kPatchSize && usable; ++yy)
            usable = s.usable.allSet(x, yy, kPatchSize);
        if (!usable)
            continue;

        long sum[3];
        long sumSq[3];
        sumSquare(img, x, y, sum, sumSq);
        // A channel summing to zero over the square would make the spread below divide by zero.
        if (sum[0] == 0 || sum[1] == 0 || sum[2] == 0)
            continue;

        color.r = static_cast<uint8_t>((sum[0] + kArea / 2) / kArea);
        color.g = static_cast<uint8_t>((sum[1] + kArea / 2) / kArea);
        color.b = static_cast<uint8_t>((sum[2] + kArea / 2) / kArea);

        const int Y = patchLuminance(color);
        // A random bar between 0 and the headroom above maxY. A patch is kept only when its
        // luminance exceeds maxY by at least the bar, so brighter patches pass more often: with
        // maxY 100 and maxUsable[1] 230, a Y of 165 passes about half the draws.
        const int threshold = std::rand() % (s.maxUsable[1] - maxY);
        if (Y - maxY < threshold)
            continue;

        bool uniform = true;
        for (int c = 0; c < 3; ++c) {
            // sumSq/sum - sum/area equals variance over mean. All 144 pixels at 100 give 100 - 100
            // = 0, and any value above 0.5 rejects the square.
            const double spread = static_cast<double>(sumSq[c]) / static_cast<double>(sum[c]) -
                                  static_cast<double>(sum[c]) / kArea;
            if (spread > 0.5) {
                uniform = false;
                break;
            }
        }
        if (!uniform)
            continue;
        return true;
    }
    return false;
}

bool HDRBuilder::findLinkPatch(int slot, int prev, PatchColor& color, PatchColor& prevColor,
                               PatchRect& square, const PatchSet& patches) const {
    const ExposureSlot& s = slots[slot];
    // Both exposures' pixels must already be loaded; gatherPatches loads them.
    if (!s.pixels || !slots[prev].pixels)
        return false;
    const Image& img = *s.pixels;
    const int w = img.width;
    const int h = img.height;
    if (w / kPatchSize - 1 <= 0 || h / kPatchSize - 1 <= 0)
        return false;
    // Usable squares in both exposures can be rare (the rest of the scene
    // clipped in one or too dark in the other), so the search tries four
    // times as often as for an ordinary patch.
    const long tries = 4L * (w / kPatchSize - 1) * (h / kPatchSize - 1);
    constexpr int kArea = kPatchSize * kPatchSize;

    for (long t = 0; t < tries; ++t) {
        const int x = std::rand() % (w - kPatchSize);
        const int y = std::rand() % (h - kPatchSize);
        square.x0 = x - s.xoff;
        square.x1 = square.x0 + kPatchSize;
        square.y0 = y - s.yoff;
        square.y1 = square.y0 + kPatchSize;
        if (touchesPatch(square, patches))
            continue;
        long sum[3] = {0, 0, 0};
        long sumSq[3] = {0, 0, 0};
        bool usable = true;
        for (int yy = y; yy < y + kPatchSize && usable; ++yy) {
            const uint8_t* p = img.row(yy) + 3 * x;
            for (int xx = x; xx < x + kPatchSize; ++xx, p += 3) {
                // Tests each pixel as it sums and stops at the first unusable one.
                if (!s.usable.test(xx, yy)) {
                    usable = false;
                    break;
                }
                for (int c = 0; c < 3; ++c) {
                    sum[c] += p[c];
                    sumSq[c] += p[c] * p[c];
                }
            }
        }
        if (!usable || sum[0] == 0 || sum[1] == 0 || sum[2] == 0)
            continue;
        bool uniform = true;
        for (int c = 0; c < 3 && uniform; ++c) {
            const double spread = static_cast<double>(sumSq[c]) / static_cast<double>(sum[c]) -
                                  static_cast<double>(sum[c]) / kArea;
            uniform = spread <= kLinkPatchSpread;
        }
        // The square must also measure in prev, and prevColor then holds that exposure's colour.
        // Unlike findNewPatch, no luminance bar is applied.
        if (!uniform || !measurePatch(prev, prevColor, square))
            continue;
        color.r = static_cast<uint8_t>((sum[0] + kArea / 2) / kArea);
        color.g = static_cast<uint8_t>((sum[1] + kArea / 2) / kArea);
        color.b = static_cast<uint8_t>((sum[2] + kArea / 2) / kArea);
        color.valid = 1;
        return true;
    }
    return false;
}

int HDRBuilder::gatherPatches(int slot, PatchSet& patches, int prev) {
    ExposureSlot& s = slots[slot];
    const int k = patches.nexp;
    if (!s.loadPixels())
        return 0;
    // Column k = patches.nexp belongs to this exposure. prev is used only from the second column
    // on and only when its pixels load; otherwise no links are measured.
    if (k == 0 || prev < 0 || !slots[prev].loadPixels())
        prev = -1;

    int nvalid = 0;
    int maxY = 0;
    for (int p = 0; p < patches.npatches; ++p) {
        // Existing squares are re-measured in this exposure and the brightest valid one sets maxY.
        PatchColor& c = patches.color[p][k];
        if (measurePatch(slot, c, patches.rect[p])) {
            ++nvalid;
            maxY = std::max(maxY, patchLuminance(c));
        }
    }

    // Fewer new patches are sought when existing ones already show well here. For example, 30
    // valid with maxY 128 give 50 - min(30, 25) = 25, and 10 valid with maxY 200 give 50 - min(10,
    // 39) = 40.
    const int want = 50 - std::min(nvalid, (50 * maxY) >> 8);
    int added = 0;
    if (patches.npatches < kMaxPatches && want > 0) {
        for (int i = 0; i < want && patches.npatches < kMaxPatches; ++i) {
            const int p = patches.npatches;
            if (!findNewPatch(slot, patches.color[p][k], patches.rect[p], patches, maxY)) {
                LF_REPORT(kMsgWarning, "Trouble finding HDR patches");
                break;
            }
            patches.color[p][k].valid = 1;
            // Earlier columns never measured a square found only now.
            for (int j = 0; j < k; ++j)
                patches.color[p][j].valid = 0;
            // The longer exposure is still at hand: a patch it also shows
            // links the two.
            if (prev >= 0)
                measurePatch(prev, patches.color[p][k - 1], patches.rect[p]);
            ++patches.npatches;
            ++added;
        }
    }

    // The solve learns the ratio of two neighbouring exposures only from
    // patches that both show. Where the patches above are too few for that
    // (a textured scene whose uniform parts each exposure clips but one),
    // less uniform patches that both exposures show are added.
    if (prev >= 0) {
        // Counts squares valid in both this column and the previous one, then adds link patches
        // until there are kMinLinkPatches or the set is full.
        int links = 0;
        for (int p = 0; p < patches.npatches; ++p)
            links += patches.color[p][k].valid && patches.color[p][k - 1].valid;
        while (links < kMinLinkPatches && patches.npatches < kMaxPatches) {
            const int p = patches.npatches;
            if (!findLinkPatch(slot, prev, patches.color[p][k], patches.color[p][k - 1],
                               patches.rect[p], patches))
                break;
            // findLinkPatch fills columns k and k - 1, and every earlier column is marked
            // unmeasured.
            for (int j = 0; j < k - 1; ++j)
                patches.color[p][j].valid = 0;
            ++patches.npatches;
            ++added;
            ++links;
        }
    }

    // Releases the loads taken at the top, prev's only when it was loaded.
    if (prev >= 0)
        slots[prev].unloadPixels();
    s.unloadPixels();
    // A successful call always adds exactly one column, even when no patch was found, so calls
    // must come in the order the columns are meant; a failed load returns 0 before this and adds
    // none.
    ++patches.nexp;
    return added;
}

bool HDRBuilder::alignExposure(int slot, int prev, AlignPyramid* pyramid) {
    ExposureSlot& s = slots[slot];
    ExposureSlot& p = slots[prev];
    // prev is loaded first, and it is released again if this slot's pixels fail to load.
    if (!p.loadPixels())
        return false;
    if (!s.loadPixels()) {
        p.unloadPixels();
        return false;
    }
    // Both limit sets come from the green channel only.
    const AlignLimits prevLimits = {p.minUsable[1], p.lowSixth[1], p.median[1], p.highSixth[1],
                                    p.maxUsable[1]};
    const AlignLimits limits = {s.minUsable[1], s.lowSixth[1], s.median[1], s.highSixth[1],
                                s.maxUsable[1]};
    AlignPyramid own;
    AlignPyramid& reference = pyramid ? *pyramid : own;
    // A pyramid passed in is reused when it matches prev's pixels. Afterwards it holds this
    // exposure's pyramid, so aligning exposures one after another builds each pyramid once.
    if (!reference.isOf(p.pixels.get()))
        reference = AlignPyramid(p.pixels);
    AlignPyramid image(s.pixels);
    // The shift that leaves this exposure where the reference frame has it:
    // the search must beat it to move the exposure.
    const AlignShift stay = {-p.xoff, -p.yoff};
    AlignShift shift;
    const AlignStatus status =
        computeImageOffset(reference, prevLimits, image, limits, stay, shift);
    if (pyramid)
        *pyramid = std::move(image);
    s.unloadPixels();
    p.unloadPixels();
    // The pixels are released before the status is read; on SizeMismatch or NoOffset the offsets
    // stay as they were and false is returned.
    switch (status) {
    case AlignStatus::Ok:
    case AlignStatus::TooExtreme:
        // Too extreme: too little is known to search; the shift is the
        // reference frame's place or the neighbour's, whichever the pixels
        // both record match better.
        s.xoff = p.xoff + shift.dx;
        s.yoff = p.yoff + shift.dy;
        return true;
    case AlignStatus::SizeMismatch:
    case AlignStatus::NoOffset:
        break;
    }
    return false;
}

void HDRBuilder::releaseSlot(int slot) {
    // Indices outside 0 to kMaxExposures - 1 are ignored.
    if (slot >= 0 && slot < kMaxExposures)
        slots[slot].release();
}

} // namespace lumenforge
