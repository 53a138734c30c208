#pragma once
// The merge of a builder's exposures into one linear float RGB image in the
// units of the middle exposure (multiply by resultStoNits for luminance).

#include "HDRBuilder.h"
#include "ImageRecord.h"
#include "MergeStream.h"

#include <memory>

namespace lumenforge {

// Runs solveHDR, then fills table with the relative radiance of every 8-bit
// value of the channel (0 R, 1 G, 2 B) and, when slope is not null, the
// curve's slope there. Below value 19, or below the curve's first value that
// is not positive, both follow the straight line through the origin. False for
// a channel above 2, a failed solve, or a curve not positive even at 255.
bool responseTable(HDRBuilder& builder, float table[256], int channel, float slope[256]);

// Merges the exposures into out, which the caller prepares as linear float RGB
// with the wanted width and height and no pixels. True with out filled; false
// with out's pixels freed, after a report. Loads one exposure's pixels at a
// time. With HDR_GHOSTS requested and more than one exposure it hands a
// relative-variance image to identifyGhosts.
bool buildHDRImage(HDRBuilder& builder, Image* out);

// The merge as buildHDRImage makes it into a linear float RGB image of
// width x height, but as rows made while a writer asks for them, so that the
// whole image is never held; for exposures that the streamed merge takes
// (canStreamMerge, once solved). Null with failed false, nothing reported,
// for other exposures (buildHDRImage merges those); null with failed true
// after a report. The builder must outlive the rows.
std::unique_ptr<MergedRows> openHDRRows(HDRBuilder& builder, int width, int height,
                                        bool& failed);

} // namespace lumenforge
