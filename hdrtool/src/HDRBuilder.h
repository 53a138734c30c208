#pragma once
// The HDR builder: up to 32 exposures of one scene and everything learnt about
// them (order, offsets, usable ranges, response and exposure corrections),
// with the steps that prepare the response solve: sorting by StoNits,
// usability maps and the sample patches. Single-threaded.

#include "Alignment.h"
#include "BitArray.h"
#include "ImageCache.h"
#include "ImageRecord.h"
#include "PhotoRecord.h"
#include "Progress.h"
#include "ResponseCurve.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lumenforge {

// Step bits of HDRBuilder::request and HDRBuilder::done.
enum : unsigned {
    HDR_RESPONSE = 1,
    HDR_EXPOSURES = 2,
    HDR_ALIGN = 4,
    HDR_GHOSTS = 8,
};

inline constexpr int kMaxPatches = 400;
inline constexpr int kPatchSize = 12;
// Patches that each pair of neighbouring exposures should share, and the
// spread (variance over mean of a channel's 8-bit values) allowed to the
// patches added to reach that number. Means of textured patches still
// compare well between two exposures of the same pixels.
inline constexpr int kMinLinkPatches = 20;
inline constexpr double kLinkPatchSpread = 4.0;

struct PatchColor {
    uint8_t r = 0, g = 0, b = 0;
    uint8_t valid = 0;
};

// A patch's square in reference coordinates: x0 <= x < x1, y0 <= y < y1.
struct PatchRect {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Luminance of an 8-bit colour; the weights add up to 255.
inline int patchLuminance(const PatchColor& c) {
    return (54 * c.r + 183 * c.g + 18 * c.b) >> 8;
}

// The sample patches of one solve. A fixed structure (about 58 KB) that lives
// on the solver's stack for one solve; column k holds the measurements in the
// exposure at sorted position k.
struct PatchSet {
    PatchColor color[kMaxPatches][kMaxExposures];
    PatchRect rect[kMaxPatches];
    int npatches = 0;
    int nexp = 0; // exposures measured so far: the column the next one fills
};

// An exposure given in memory rather than opened from a file. Tests and
// in-process callers use it; `pixels` null means the pixels cannot be loaded.
struct MemoryExposure {
    int width = 0;
    int height = 0;
    const PixelType* type = nullptr;
    std::shared_ptr<const Image> pixels;
    PhotoRecord record;
};

class ExposureSlot {
public:
    ExposureSlot();
    ExposureSlot(const ExposureSlot&) = delete;
    ExposureSlot& operator=(const ExposureSlot&) = delete;

    // The input file; the driver opens it, releaseSlot releases it.
    std::unique_ptr<CachedImage> image;
    // Reference pixel (x, y) is this exposure's pixel (x + xoff, y + yoff).
    int xoff = 0;
    int yoff = 0;
    // One bit per pixel, 1 = usable; empty until computeUsability.
    BitArray usable;
    // Copy of the input's StoNits, set by sortExposures.
    float stonits = 0;
    // The exposure at full size as 8-bit RGB while nloaded > 0, else null.
    std::shared_ptr<const Image> pixels;
    // Current users of `pixels`: loaded when it goes from 0 to 1, freed when
    // it returns to 0.
    int nloaded = 0;
    // Per channel R, G, B, computed once by computeUsability; the slot counts
    // as computed when minUsable[0] < maxUsable[0].
    int minUsable[3] = {-1, -1, -1};
    int lowSixth[3] = {0, 0, 0};
    int median[3] = {0, 0, 0};
    int highSixth[3] = {0, 0, 0};
    int maxUsable[3] = {-1, -1, -1};

    // Header of the opened exposure: false when nothing is open.
    bool hasHeader() const;
    int width() const;
    int height() const;
    const PixelType* pixelType() const;
    // The input's record of named fields (StoNits, ExpTime, Aperture, File).
    const PhotoRecord& record() const;
    // Name for messages: the record's "File", else the path.
    std::string fileName() const;

    // One more user of `pixels`; loads them when there was none. False, with
    // the count unchanged, when there is no header or the load fails (a
    // failing decoder has reported why).
    bool loadPixels();
    // One user fewer; frees the pixels when it was the last.
    void unloadPixels();

    // Makes the slot's exposure the one given in memory instead of `image`.
    void setMemoryExposure(MemoryExposure exposure);
    bool inMemory() const { return m_memory != nullptr; }
    // Drops the pixels whatever nloaded says, releases the image and the
    // memory exposure; the slot is not used again.
    void release();

private:
    std::unique_ptr<MemoryExposure> m_memory;
};

class HDRBuilder {
public:
    HDRBuilder();
    HDRBuilder(const HDRBuilder&) = delete;
    HDRBuilder& operator=(const HDRBuilder&) = delete;

    ExposureSlot slots[kMaxExposures];
    int nipi = 0; // slots 0 .. nipi - 1 are in use, in command-line order
    // Slot indices by ascending StoNits: order[0] is the longest exposure;
    // order[0] == -1 while not sorted. rank is the inverse of order.
    int order[kMaxExposures];
    int rank[kMaxExposures];
    ResponseSolution solution;
    unsigned done = 0;
    unsigned request = HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN;
    // Called during the solve and the merge; a return of 0 cancels.
    ProgressFunction progress = nullptr;

    // Steps pending: requested and not done.
    unsigned pending() const { return request & ~done; }

    // Resets the parts of the solution named by bits (identity response,
    // corrections 1, offsets 0), clears those bits in done and forgets the
    // order.
    void resetSolution(unsigned bits);
    // Orders the exposures by ascending StoNits once. False, after a report,
    // when an input has no float StoNits.
    bool sortExposures();
    // Usable value limits and usability map of a slot, once. False when the
    // exposure is not 8-bit RGB (reported) or cannot be loaded.
    bool computeUsability(int slot);
    // Mean colour of square (reference coordinates) in the slot's exposure;
    // false when 72 pixels or fewer lie inside or any pixel is unusable.
    bool measurePatch(int slot, PatchColor& color, const PatchRect& square) const;
    // Draws random 12 x 12 squares until one is uniform, usable, apart from
    // every patch and likely enough brighter than maxY. Uses rand().
    bool findNewPatch(int slot, PatchColor& color, PatchRect& square, const PatchSet& patches,
                      int maxY) const;
    // Measures every patch in the slot (the exposure at sorted position
    // patches.nexp), adds new ones and advances nexp. Returns the number added.
    // With prev, the exposure at the sorted position before, new patches are
    // measured in prev too, and more are added until the two share
    // kMinLinkPatches valid patches, as far as the exposures allow.
    int gatherPatches(int slot, PatchSet& patches, int prev = -1);
    // Draws random 12 x 12 squares until one is usable in the slot and in
    // prev (at its offset), apart from every patch, and no more spread than
    // kLinkPatchSpread; fills both measurements. Uses rand().
    bool findLinkPatch(int slot, int prev, PatchColor& color, PatchColor& prevColor,
                       PatchRect& square, const PatchSet& patches) const;
    // Aligns slot against the previous (longer) exposure prev: its offset
    // becomes prev's plus the shift found between the two, where that shift
    // matches the two better than leaving slot at offset 0 or at prev's
    // offset does, else whichever of those two matches better. False when the
    // sizes differ or no shift is found; true without a search (offset 0 or
    // prev's) when too little of the two is recorded by both to align. With `pyramid`,
    // the pyramid of prev is taken from it when it holds that one, and it
    // leaves with slot's, for the next pair.
    bool alignExposure(int slot, int prev, AlignPyramid* pyramid = nullptr);
    // Frees everything the slot holds; it is not used again.
    void releaseSlot(int slot);
};

} // namespace lumenforge
