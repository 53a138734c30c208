// An image transfer of a camera module: a picture's files handed to the client's data proc
// block by block, with progress, and ended by the start command's completion. How the
// blocks are read from the camera is each module's own.
#pragma once

#include "MaidInterface.h"

namespace maidmodule {

// The one transfer under way: the data object whose data proc receives the blocks, the
// picture (the item's id) and the completion owed to the client when the transfer ends.
struct Transfer {
    tagNkMAIDObject* dataObject;
    uint32_t pictureId;
    MAIDCompletionProc proc;
    MAIDRef reference;
};

// Hands `length` bytes at `start` of a file of `totalLength` bytes (of MAIDFileDataType
// `fileKind`) to `dataProc`. The record is taken by value: the client may change or drop
// its procs from inside the call.
void sendBlock(MAIDCallbackRecord dataProc, uint32_t fileKind, uint32_t totalLength, uint32_t start,
               uint32_t length, const void* bytes);

// Tells `progressProc`, when there is one, that `done` of `total` bytes of the acquire have
// come.
void reportProgress(MAIDCallbackRecord progressProc, uint32_t done, uint32_t total);

} // namespace maidmodule
