#include "MergeStream.h"

#include "JpegReader.h"
#include "LargeMemory.h"
#include "Message.h"
#include "TiffReader.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

namespace lumenforge {

namespace {

// Output rows merged together: enough to keep each decoder busy for a while,
// few enough that the rows of every exposure stay small.
constexpr int kBandRows = 32;

// One exposure being streamed, from a JPEG or a TIFF file.
struct StreamedExposure {
    const ExposureSlot* slot = nullptr;
    JpegRowStreamPtr jpeg;
    TiffRowStreamPtr tiff;
    ExposureTables tables;
    std::vector<uint8_t> rows; // kBandRows rows of 3 x width bytes

    bool open(int width, int height) {
        const std::string& path = slot->image->path();
        if (std::strcmp(slot->image->readerName(), "TIFF") == 0)
            tiff = openTiffRowStream(path, width, height);
        else
            jpeg = openJpegRowStream(path, width, height, slot->image->jpegBaselineCopy());
        return jpeg || tiff;
    }
    bool read(int first, uint8_t* const* rowPointers, int count) {
        return jpeg ? readJpegRows(*jpeg, first, rowPointers, count)
                    : readTiffRows(*tiff, first, rowPointers, count);
    }
    bool finish() {
        const bool ok = jpeg ? finishJpegRowStream(*jpeg) : finishTiffRowStream(*tiff);
        jpeg.reset();
        tiff.reset();
        return ok;
    }
};

// Whether the file of slot s can be decoded a band of rows at a time.
bool streamable(const ExposureSlot& s) {
    const char* reader = s.image->readerName();
    if (std::strcmp(reader, "JPEG") == 0)
        return s.image->jpegBaselineCopy() ||
               isBaselineJpeg(s.image->path(), s.width(), s.height());
    if (std::strcmp(reader, "TIFF") == 0)
        return isStreamableTiff(s.image->path(), s.width(), s.height());
    return false;
}

} // namespace

bool canStreamMerge(const HDRBuilder& b) {
    if ((b.request & HDR_GHOSTS) && b.nipi > 1)
        return false;
    for (int i = 0; i < b.nipi; ++i) {
        const ExposureSlot& s = b.slots[i];
        if (s.inMemory() || !s.image || !s.image->isOpen() || !(s.minUsable[0] < s.maxUsable[0]))
            return false;
        const PixelType* type = s.pixelType();
        if (!type || type->sampleFormat != kPixelRGB24.sampleFormat ||
            type->colourSpace != kPixelRGB24.colourSpace)
            return false;
        if (!streamable(s))
            return false;
    }
    return b.nipi > 0;
}

bool streamMerge(HDRBuilder& b, const MergeTables& tables, Image& out,
                 const std::function<bool(int)>& cancelled, bool& finite) {
    const int n = b.nipi;
    const int W = out.width;
    const int H = out.height;
    finite = true;

    // Darkest first, as the exposures are added to every pixel.
    std::vector<StreamedExposure> exposures(static_cast<size_t>(n));
    for (int k = n - 1; k >= 0; --k) {
        StreamedExposure& x = exposures[static_cast<size_t>(k)];
        x.slot = &b.slots[b.order[k]];
        LF_REPORTF(kMsgTrace, "Adding in exposure %d...", k);
        if (x.slot->width() != W || x.slot->height() != H) {
            LF_REPORT(kMsgData, "Exposure resolution mismatch");
            return false;
        }
        if (!x.open(W, H)) {
            LF_REPORT(kMsgResource, "Cannot load image");
            return false;
        }
        exposureTables(b, tables, k, x.tables);
        x.rows.resize(static_cast<size_t>(kBandRows) * 3 * static_cast<size_t>(W));
    }

    const size_t rowSamples = 3 * static_cast<size_t>(W);
    std::vector<float> weightSums;
    reserveLarge(weightSums, static_cast<size_t>(kBandRows) * rowSamples);
    weightSums.resize(static_cast<size_t>(kBandRows) * rowSamples);
    // Samples whose weights add up to no more than kMinWeightSum, filled from
    // the bottom up once every row below them is final.
    const size_t holeWords = (static_cast<size_t>(H) * rowSamples + 63) / 64;
    std::vector<uint64_t> holes;
    reserveLarge(holes, holeWords);
    holes.resize(holeWords);
    const float floor = 1e-6f * tables.e[0];
    int nextProgress = 1; // the next exposure count whose percentage is due

    for (int y0 = 0; y0 < H; y0 += kBandRows) {
        const int rows = std::min(kBandRows, H - y0);
        std::fill_n(weightSums.begin(), static_cast<size_t>(rows) * rowSamples, 0.0f);
        for (int k = n - 1; k >= 0; --k) {
            StreamedExposure& x = exposures[static_cast<size_t>(k)];
            const int yoff = x.slot->yoff;
            const int first = std::max(0, y0 + yoff);
            const int end = std::min(H, y0 + rows + yoff);
            if (first >= end)
                continue;
            uint8_t* rowPointers[kBandRows];
            for (int r = 0; r < end - first; ++r)
                rowPointers[r] = x.rows.data() + static_cast<size_t>(r) * rowSamples;
            if (!x.read(first, rowPointers, end - first)) {
                LF_REPORT(kMsgResource, "Cannot load image");
                return false;
            }
            for (int sy = first; sy < end; ++sy) {
                const int y = sy - yoff;
                addExposureRow(
                    rowPointers[sy - first], W, x.slot->xoff, W, x.tables, out.floatRow(y),
                    weightSums.data() + static_cast<size_t>(y - y0) * rowSamples, nullptr);
            }
        }
        // Rows whose sums are complete: divide by the weights and floor; holes
        // keep their sums until the fill.
        for (int r = 0; r < rows; ++r) {
            const size_t base = static_cast<size_t>(y0 + r) * rowSamples;
            float* o = out.floatRow(y0 + r);
            const float* ws = weightSums.data() + static_cast<size_t>(r) * rowSamples;
            for (size_t i = 0; i < rowSamples; ++i) {
                const float w = ws[i];
                if (w > kMinWeightSum) {
                    o[i] = std::max(o[i] / w, floor);
                    finite = finite && o[i] <= FLT_MAX;
                } else {
                    holes[(base + i) >> 6] |= uint64_t{1} << ((base + i) & 63);
                }
            }
        }
        // The percentages that the whole-image merge gives after each
        // exposure, spread over the rows.
        const long long done = y0 + rows;
        while (nextProgress <= n && done * n >= static_cast<long long>(nextProgress) * H) {
            if (cancelled(nextProgress * 90 / n))
                return false;
            ++nextProgress;
        }
    }
    for (StreamedExposure& x : exposures) {
        if (!x.finish()) {
            LF_REPORT(kMsgResource, "Cannot load image");
            return false;
        }
    }

    // Holes, from the bottom row up and left to right within a row: the mean
    // of the final left neighbour and the final sample below; the first pixel
    // of a row and the last row keep their sums.
    for (int y = H - 1; y >= 0; --y) {
        const size_t base = static_cast<size_t>(y) * rowSamples;
        float* o = out.floatRow(y);
        const float* below = y < H - 1 ? out.floatRow(y + 1) : nullptr;
        size_t i = 0;
        while (i < rowSamples) {
            const size_t bit = base + i;
            const uint64_t word = holes[bit >> 6] >> (bit & 63);
            if (word == 0) {
                i += 64 - (bit & 63);
                continue;
            }
            i += static_cast<size_t>(__builtin_ctzll(word));
            if (i >= rowSamples)
                break;
            if (i > 2 && below)
                o[i] = (o[i - 3] + below[i]) * 0.5f;
            o[i] = std::max(o[i], floor);
            finite = finite && o[i] <= FLT_MAX;
            ++i;
        }
    }
    return true;
}

} // namespace lumenforge
