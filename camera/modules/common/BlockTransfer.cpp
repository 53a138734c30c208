/*
 * Calls a client's data proc and progress proc during an image transfer, and fills in the file
 * record for each block.
 */
#include "BlockTransfer.h"

namespace maidmodule {

void sendBlock(MAIDCallbackRecord dataProc, uint32_t fileKind, uint32_t totalLength, uint32_t start,
               uint32_t length, const void* bytes) {
    // The record is zeroed first, so any field not set here reaches the client as zero.
    tagNkMAIDFileInfo info{};
    info.base.type = MAIDDataInfoTypeFile;
    info.fileDataType = fileKind;
    info.totalLength = totalLength;
    info.start = start;
    info.length = length;
    reinterpret_cast<MAIDDataProc>(dataProc.proc)(dataProc.reference, &info.base, bytes);
}

void reportProgress(MAIDCallbackRecord progressProc, uint32_t done, uint32_t total) {
    // Without a progress proc, the acquire goes on unreported.
    if (!progressProc.proc)
        return;
    reinterpret_cast<MAIDProgressProc>(progressProc.proc)(
        progressProc.reference, MAIDCommandStartCapability, CNkCapImageAcquire, done, total);
}

} // namespace maidmodule
