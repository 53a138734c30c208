#include "JpegHdrWriter.h"

#include "Message.h"

namespace lumenforge {

size_t writeJPEGFile(const char* path, const ImageRecord& image) {
    (void)image;
    LF_REPORTF(kMsgData, "%s: JPEG output is not available yet", path);
    return 0;
}

}  // namespace lumenforge
