#pragma once
// The merge of exposures that are all baseline JPEG files (or progressive
// ones through their baseline copies) or 8-bit RGB TIFF files of strips,
// streamed: every exposure is decoded from the top together,
// a band of rows at a time, and each pixel sums its exposures in the same
// order and with the same floats as the merge that holds one whole exposure
// after another, so the result is the same to the bit. Neither whole 8-bit
// exposures nor a weight-sum image are held, nor, when a writer takes the
// rows as they come, the output: memory is a few rows per exposure and the
// rows not yet handed out.

#include "HDRBuilder.h"
#include "ImageRecord.h"
#include "MergeWeights.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace lumenforge {

// True when the merge can stream: every exposure an open baseline colour JPEG
// (or one with a baseline copy) or 8-bit RGB strip TIFF file whose usability limits are computed,
// and no ghost removal requested.
bool canStreamMerge(const HDRBuilder& builder);

// The merged rows of exposures that canStreamMerge accepts, normalised and
// with their holes filled as the whole-image merge does, made a band at a
// time as they are asked for. A hole takes the final sample below it, so a
// row is handed out only once the rows below it that its holes need are
// final: usually within its band, at worst (a column of holes reaching the
// bottom) after the rest of the image. The builder, its exposures and files
// must outlive this object; single-threaded like the rest of the tool.
class MergedRows final : public RowSource {
public:
    // cancelled is asked with the merge's progress percentages: at the start
    // (0), as the bands are merged, and before the last row is handed out
    // (100); true from it stops the merge.
    MergedRows(HDRBuilder& builder, const MergeTables& tables, int width, int height,
               std::function<bool(int percent)> cancelled);
    ~MergedRows() override;
    MergedRows(const MergedRows&) = delete;
    MergedRows& operator=(const MergedRows&) = delete;

    // Opens every exposure's file for decoding. False after a report (or a
    // cancellation).
    bool open();
    // Row y of 3 x width floats. Null after a report when a file cannot be
    // decoded, a value comes out infinite or NaN, or the merge is cancelled;
    // every later call then gives null too.
    const uint8_t* row(int y) override;
    // Whether the merge has failed (after its report).
    bool failed() const { return m_failed; }

private:
    struct Exposure;
    struct PendingRow {
        std::vector<float> values;
        std::vector<uint32_t> holes; // samples whose weights add up to too little, ascending
        size_t checked = 0;          // holes[0, checked) have their sample below final
        bool final = false;
    };

    PendingRow& pending(int y) { return m_window[static_cast<size_t>(y - m_first)]; }
    bool mergeBand();
    bool resolveRows();
    bool fillHoles(PendingRow& row, const float* below);
    const uint8_t* fail();

    HDRBuilder& m_builder;
    MergeTables m_tables;
    int m_width;
    int m_height;
    std::function<bool(int)> m_cancelled;
    std::vector<Exposure> m_exposures; // by sorted position
    std::vector<float> m_weightSums;   // of the band being merged
    std::deque<PendingRow> m_window;   // rows m_first to m_merged - 1
    std::vector<PendingRow> m_spare;   // rows handed out, for reuse
    int m_first = 0;
    int m_merged = 0;
    int m_next = 0; // the row to be asked for next
    int m_nextProgress = 1; // the next exposure count whose percentage is due
    float m_floor = 0;
    bool m_failed = false;
};

// Fills out (allocated, the exposures' size) with the rows of a MergedRows
// over the same arguments. False after a report (or a cancellation).
bool streamMerge(HDRBuilder& builder, const MergeTables& tables, Image& out,
                 const std::function<bool(int percent)>& cancelled);

} // namespace lumenforge
