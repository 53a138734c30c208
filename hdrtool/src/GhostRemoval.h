#pragma once
// Ghost removal: finds regions where the exposures of a merge disagree (things
// that moved between shots) and corrects the merged image there.

#include "HDRBuilder.h"
#include "ImageRecord.h"

namespace lumenforge {

// Called by buildHDRImage when HDR_GHOSTS is requested and there is more than
// one exposure, after normalising and before the merge returns.
//
// out: the merged linear float RGB image (kPixelRGBFloat), relative radiance
//   in the units of the middle exposure (times resultStoNits = cd/m2); it is
//   corrected in place.
// variance: same width, height, format and row stride as out; per pixel and
//   channel the relative variance of the weighted exposure radiances there,
//   sum(K L^2) / (sum(K) out^2) - 1 (dimensionless, 0 for a pixel no exposure
//   weighed in or where all exposures agree; large where they disagree).
// builder: its slots (pixels loaded and freed by the nloaded rule, xoff/yoff
//   offsets into each exposure, usability maps and limits already computed),
//   the solved response through responseTable and the corrections through
//   resultStoNits (both run solveHDR, which has nothing left to do by then),
//   and its progress callback with the labels "Finding ghosts" and
//   "Removing ghosts"; a progress return of 0 cancels.
//
// Reports its own messages. Returns false when it fails or is cancelled; the
// merge then fails and frees out.
bool identifyGhosts(HDRBuilder& builder, Image& out, const Image& variance);

} // namespace lumenforge
