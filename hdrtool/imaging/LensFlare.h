#pragma once
// Lens-flare removal of a merged floating-point image, in place.

#include "ImageRecord.h"
#include "Progress.h"

namespace lumenforge {

// True when flare was removed. Refuses an image that is not floating point
// (false, with a message of kind parameter). Reports progress with the labels
// "Finding flare sources", "Computing flare spread", "Removing lens flare",
// then "Flare removed" or "Flare removal failed".
bool removeLensFlare(Image& image, ProgressFunction progress);

}  // namespace lumenforge
