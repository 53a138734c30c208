#include "LensFlare.h"

#include "Message.h"

namespace lumenforge {

bool removeLensFlare(Image& image, ProgressFunction progress) {
    (void)image;
    if (progress)
        progress("Flare removal failed", 100);
    LF_REPORT(kMsgParameter, "Lens-flare removal is not available yet");
    return false;
}

}  // namespace lumenforge
