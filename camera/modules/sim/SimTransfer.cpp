// Shots and image transfers of the simulated module.
#include "SimModule.h"

#include <algorithm>

namespace simcamera {

// ---- Transfers -------------------------------------------------------------------------

void Module::endTransfer(int32_t result) {
    // Does nothing when no transfer is under way. A transfer that ends OK removes its picture from
    // m_pictures by id before completing. Any other result leaves the picture in place, so it can
    // be acquired again.
    if (!m_transfer)
        return;
    const uint32_t pictureId = m_transfer->pictureId;
    if (result == MAIDResultOK)
        std::erase_if(m_pictures, [&](const Picture& p) { return p.id == pictureId; });
    completeTransfer(result);
}

// Sends one block of the transfer under way per Async call.
void Module::stepTransfer() {
    Blocks& t = m_blocks;
    // This is a one-shot fault. Once the chunk count is reached, it is disarmed and the camera is
    // disconnected instead of a block being sent, so the transfer never finishes normally.
    if (detachAfterChunks && t.chunksSent >= *detachAfterChunks) {
        detachAfterChunks.reset();
        disconnectCamera();
        return;
    }
    // A missing data object, or one without a data callback, ends the transfer as Unexpected
    // before any byte is sent.
    ObjectState* state = find(m_transfer->dataObject);
    if (!state || !state->dataProc.proc) {
        endTransfer(MAIDResultUnexpected);
        return;
    }
    const ImageFile& file = t.files[t.fileIndex];
    const size_t total = file.bytes->size();
    size_t end = total;
    const bool lastFile = t.fileIndex + 1 == t.files.size();
    // The short-transfer fault cuts only the last file. For example, total 5000 with 1000 missing
    // gives end 4000. A missing count of total or more gives end 0, so the very next step fails.
    if (lastFile && shortTransferMissing)
        end = total > *shortTransferMissing ? total - *shortTransferMissing : 0;
    // Only reached with a short-transfer fault. Without one, the final block of every file moves
    // on to the next file below. The fault is cleared so that it hits a single transfer.
    if (t.offset >= end) {
        shortTransferMissing.reset();
        endTransfer(MAIDResultUnexpected);
        return;
    }
    // A chunkSize of 0 is treated as 1. For example, chunkSize 4096, end 10000 and offset 8192
    // give a last block of 1808 bytes.
    const size_t length = std::min<size_t>(std::max<uint32_t>(chunkSize, 1), end - t.offset);
    auto totalLength = static_cast<uint32_t>(total);
    // An overrun announces a smaller total than the bytes actually sent for the last file. For
    // example, total 5000 with overrun 200 reports 4800, while all 5000 bytes still go out.
    if (lastFile && t.overrun > 0)
        totalLength = static_cast<uint32_t>(total > t.overrun ? total - t.overrun : 0);
    const auto start = static_cast<uint32_t>(t.offset);
    // The callback records are copied into locals, and the offset and count are advanced before
    // the callbacks run.
    const MAIDCallbackRecord dataProc = state->dataProc;
    const MAIDCallbackRecord progress = state->progressProc;
    const uint32_t kind = file.kind;
    const auto bytes = file.bytes; // keeps the file alive through the callbacks
    t.offset += length;
    ++t.chunksSent;
    maidmodule::sendBlock(dataProc, kind, totalLength, start, static_cast<uint32_t>(length),
                          bytes->data() + start);
    maidmodule::reportProgress(progress, start + static_cast<uint32_t>(length), totalLength);
    if (!m_transfer)
        return; // ended from inside a callback
    // The check is against total, not end, so a shortened last file never completes here. When a
    // file is done, the next one starts at offset 0, and the last one ends the transfer OK.
    if (m_blocks.offset >= total) {
        m_blocks.offset = 0;
        if (++m_blocks.fileIndex == m_blocks.files.size())
            endTransfer(MAIDResultOK);
    }
}

// Accepted starts return through owe with the caller's completion. Refusals and failures are
// returned at once.
int32_t Module::startCapability(tagNkMAIDObject* object, const ObjectState& state,
                                uint32_t capabilityId, MAIDCompletionProc proc, MAIDRef ref) {
    const auto pending = [&](int32_t result) {
        return owe(object, capabilityId, proc, ref, result);
    };
    switch (capabilityId) {
    case CNkCapSourceAutoFocus:
        return pending(MAIDResultOK);
    case CNkCapCapture:
    case CNkCapAFCapture: {
        // A Bulb shutter is refused before any picture is taken.
        if (m_camera->shutterIsBulb())
            return MAIDResultNotSupported;
        // The id is drawn even when a file comes back empty and the start fails, so ids can skip.
        Picture picture{m_nextPictureId++, m_camera->takePicture()};
        for (const ImageFile& file : picture.files)
            if (file.bytes->empty())
                return MAIDResultUnexpected;
        {
            // m_taken is guarded by m_takenMutex, unlike m_pictures. It keeps every shot's files,
            // even after a transfer removes the picture.
            std::lock_guard<std::mutex> lock(m_takenMutex);
            m_taken.push_back(picture.files);
        }
        m_pictures.push_back(std::move(picture));
        tagNkMAIDObject* source = object;
        // The child-added event carries the new picture's id. Capture-complete is queued here only
        // outside the completion family.
        queueEvent(source, MAIDEventChildAdded, m_pictures.back().id);
        if (!isCompletionFamily())
            queueEvent(source, MAIDEventCaptureComplete, 0);
        // The exposure end is exposure time times exposureMsPerSecond. For example, 30 times 50
        // gives 1500 ms from now. A rate of 0 leaves m_exposureEnds unchanged.
        if (exposureMsPerSecond > 0)
            m_exposureEnds = Clock::now() +
                             std::chrono::milliseconds(static_cast<long long>(
                                 m_camera->exposure().exposureTime.value() * exposureMsPerSecond));
        return pending(MAIDResultOK);
    }
    case CNkCapImageAcquire: {
        // Any result other than Pending is passed back with m_blocks untouched.
        const int32_t result = beginTransfer(object, state, proc, ref);
        if (result != MAIDResultPending)
            return result;
        const auto picture =
            std::find_if(m_pictures.begin(), m_pictures.end(),
                         [&](const Picture& p) { return p.id == m_transfer->pictureId; });
        // The files are copied so that the one-shot kind, order and overrun faults shape this
        // transfer only, then are cleared.
        Blocks blocks;
        blocks.files = picture->files;
        if (fileKindOverride) {
            for (ImageFile& file : blocks.files)
                file.kind = *fileKindOverride;
            fileKindOverride.reset();
        }
        if (reverseFiles) {
            std::reverse(blocks.files.begin(), blocks.files.end());
            reverseFiles = false;
        }
        if (overrunBytes) {
            blocks.overrun = *overrunBytes;
            overrunBytes.reset();
        }
        m_blocks = std::move(blocks);
        return result;
    }
    default:
        return MAIDResultNotSupported;
    }
}

} // namespace simcamera
