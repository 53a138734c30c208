#pragma once
// The merge of exposures that are all baseline JPEG files (or progressive
// ones through their baseline copies) or 8-bit RGB TIFF files of strips,
// streamed: every exposure is decoded from the top together,
// a band of rows at a time, and each pixel sums its exposures in the same
// order and with the same floats as the merge that holds one whole exposure
// after another, so the result is the same to the bit. Neither whole 8-bit
// exposures nor a weight-sum image are held: memory is the output and a few
// rows per exposure.

#include "HDRBuilder.h"
#include "ImageRecord.h"
#include "MergeWeights.h"

#include <functional>

namespace lumenforge {

// True when the merge can stream: every exposure an open baseline colour JPEG
// (or one with a baseline copy) or 8-bit RGB strip TIFF file whose usability limits are computed,
// and no ghost removal requested.
bool canStreamMerge(const HDRBuilder& builder);

// Sums the exposures into out (allocated, zeroed, the exposures' size),
// normalises it and fills its holes as the whole-image merge does. cancelled
// is asked with the merge's progress percentages after the start (0) and before
// the end (100); true from it stops the merge. finite tells whether every
// output value came out finite. False after a report (or a cancellation).
bool streamMerge(HDRBuilder& builder, const MergeTables& tables, Image& out,
                 const std::function<bool(int percent)>& cancelled, bool& finite);

} // namespace lumenforge
