#include "MergeStream.h"

#include "JpegReader.h"
#include "Message.h"
#include "TiffReader.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <utility>
#include <vector>

namespace lumenforge {

namespace {

// Output rows merged together: enough to keep each decoder busy for a while,
// few enough that the rows of every exposure stay small.
constexpr int kBandRows = 32;

} // namespace

// One exposure being streamed, from a JPEG or a TIFF file.
struct MergedRows::Exposure {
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

namespace {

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

MergedRows::MergedRows(HDRBuilder& builder, const MergeTables& tables, int width, int height,
                       std::function<bool(int)> cancelled)
    : m_builder(builder), m_tables(tables), m_width(width), m_height(height),
      m_cancelled(std::move(cancelled)) {}

MergedRows::~MergedRows() = default;

bool MergedRows::open() {
    if (m_cancelled(0))
        return fail();
    HDRBuilder& b = m_builder;
    const int n = b.nipi;
    const int W = m_width;
    // Darkest first, as the exposures are added to every pixel.
    m_exposures.resize(static_cast<size_t>(n));
    for (int k = n - 1; k >= 0; --k) {
        Exposure& x = m_exposures[static_cast<size_t>(k)];
        x.slot = &b.slots[b.order[k]];
        LF_REPORTF(kMsgTrace, "Adding in exposure %d...", k);
        if (x.slot->width() != W || x.slot->height() != m_height) {
            LF_REPORT(kMsgData, "Exposure resolution mismatch");
            return fail();
        }
        if (!x.open(W, m_height)) {
            LF_REPORT(kMsgResource, "Cannot load image");
            return fail();
        }
        exposureTables(b, m_tables, k, x.tables);
        x.rows.resize(static_cast<size_t>(kBandRows) * 3 * static_cast<size_t>(W));
    }
    m_weightSums.resize(static_cast<size_t>(kBandRows) * 3 * static_cast<size_t>(W));
    m_floor = 1e-6f * m_tables.e[0];
    return true;
}

const uint8_t* MergedRows::fail() {
    m_failed = true;
    m_exposures.clear();
    return nullptr;
}

// Sums the next band of rows, divides by the weights and floors; a sample
// whose weights add up to too little keeps its sum as a hole.
bool MergedRows::mergeBand() {
    const int n = static_cast<int>(m_exposures.size());
    const int W = m_width;
    const int H = m_height;
    const size_t rowSamples = 3 * static_cast<size_t>(W);
    const int y0 = m_merged;
    const int rows = std::min(kBandRows, H - y0);
    for (int r = 0; r < rows; ++r) {
        PendingRow row;
        if (!m_spare.empty()) {
            row = std::move(m_spare.back());
            m_spare.pop_back();
        }
        row.values.assign(rowSamples, 0.0f);
        row.holes.clear();
        row.checked = 0;
        row.final = false;
        m_window.push_back(std::move(row));
    }
    std::fill_n(m_weightSums.begin(), static_cast<size_t>(rows) * rowSamples, 0.0f);
    for (int k = n - 1; k >= 0; --k) {
        Exposure& x = m_exposures[static_cast<size_t>(k)];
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
            addExposureRow(rowPointers[sy - first], W, x.slot->xoff, W, x.tables,
                           pending(y).values.data(),
                           m_weightSums.data() + static_cast<size_t>(y - y0) * rowSamples,
                           nullptr);
        }
    }
    for (int r = 0; r < rows; ++r) {
        PendingRow& row = pending(y0 + r);
        float* o = row.values.data();
        const float* ws = m_weightSums.data() + static_cast<size_t>(r) * rowSamples;
        bool finite = true;
        for (size_t i = 0; i < rowSamples; ++i) {
            const float w = ws[i];
            if (w > kMinWeightSum) {
                o[i] = std::max(o[i] / w, m_floor);
                finite = finite && o[i] <= FLT_MAX;
            } else {
                row.holes.push_back(static_cast<uint32_t>(i));
            }
        }
        if (!finite) {
            LF_REPORT(kMsgData, "HDR image holds values that are not finite");
            return false;
        }
        row.final = row.holes.empty();
    }
    m_merged += rows;
    if (m_merged == H) {
        for (Exposure& x : m_exposures) {
            if (!x.finish()) {
                LF_REPORT(kMsgResource, "Cannot load image");
                return false;
            }
        }
    }
    // The percentages that the whole-image merge gives after each exposure,
    // spread over the rows.
    const long long done = m_merged;
    while (m_nextProgress <= n && done * n >= static_cast<long long>(m_nextProgress) * H) {
        if (m_cancelled(m_nextProgress * 90 / n))
            return false;
        ++m_nextProgress;
    }
    return true;
}

// Holes, left to right within a row: the mean of the final left neighbour and
// the final sample below; the first pixel of a row and the last row keep
// their sums.
bool MergedRows::fillHoles(PendingRow& row, const float* below) {
    float* o = row.values.data();
    bool finite = true;
    for (const uint32_t i : row.holes) {
        if (i > 2 && below)
            o[i] = (o[i - 3] + below[i]) * 0.5f;
        o[i] = std::max(o[i], m_floor);
        finite = finite && o[i] <= FLT_MAX;
    }
    row.final = true;
    if (!finite)
        LF_REPORT(kMsgData, "HDR image holds values that are not finite");
    return finite;
}

// Fills the holes of every merged row whose holes have their samples below
// final, from the bottom up, so that a row finished here can free the one
// above it.
bool MergedRows::resolveRows() {
    for (int y = m_merged - 1; y >= m_first; --y) {
        PendingRow& row = pending(y);
        if (row.final)
            continue;
        if (y == m_height - 1) {
            if (!fillHoles(row, nullptr))
                return false;
            continue;
        }
        if (y + 1 >= m_merged)
            continue;
        const PendingRow& below = pending(y + 1);
        if (!below.final) {
            // A hole below is final only once its own row is filled.
            while (row.checked < row.holes.size()) {
                const uint32_t i = row.holes[row.checked];
                if (i > 2 && std::binary_search(below.holes.begin(), below.holes.end(), i))
                    break;
                ++row.checked;
            }
            if (row.checked < row.holes.size())
                continue;
        }
        if (!fillHoles(row, below.values.data()))
            return false;
    }
    return true;
}

const uint8_t* MergedRows::row(int y) {
    if (m_failed)
        return nullptr;
    if (y != m_next || y >= m_height) {
        LF_REPORTF(kMsgAssert, "Merged row %d asked for out of order", y);
        return fail();
    }
    // Rows above y have been handed out and no hole needs them any more.
    while (m_first < y) {
        m_spare.push_back(std::move(m_window.front()));
        m_window.pop_front();
        ++m_first;
    }
    while (y >= m_merged || !pending(y).final) {
        // The last row is final once merged, and every row above it once the
        // rows below it are: merging on always finishes row y.
        if (m_merged >= m_height || !mergeBand() || !resolveRows())
            return fail();
    }
    if (y == m_height - 1) {
        if (m_cancelled(100))
            return fail();
        LF_REPORT(kMsgTrace, "Done building HDR image");
    }
    ++m_next;
    return reinterpret_cast<const uint8_t*>(pending(y).values.data());
}

bool streamMerge(HDRBuilder& b, const MergeTables& tables, Image& out,
                 const std::function<bool(int)>& cancelled) {
    MergedRows rows(b, tables, out.width, out.height, cancelled);
    if (!rows.open())
        return false;
    const size_t rowBytes = 3 * sizeof(float) * static_cast<size_t>(out.width);
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* row = rows.row(y);
        if (!row)
            return false;
        std::memcpy(out.row(y), row, rowBytes);
    }
    return true;
}

} // namespace lumenforge
