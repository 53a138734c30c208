// Shots and image transfers of the simulated module.
#include "SimModule.h"

#include <algorithm>

namespace simcamera {

// ---- Transfers -------------------------------------------------------------------------

void Module::endTransfer(int32_t result) {
    if (!m_transfer)
        return;
    const Transfer t = std::move(*m_transfer);
    m_transfer.reset();
    if (result == MAIDResultOK)
        std::erase_if(m_pictures, [&](const Picture& p) { return p.id == t.pictureId; });
    if (t.proc)
        t.proc(t.dataObject, MAIDCommandStartCapability, CNkCapImageAcquire, MAIDDataTypeNull, 0,
               t.reference, result);
}

void Module::stepTransfer() {
    Transfer& t = *m_transfer;
    if (detachAfterChunks && t.chunksSent >= *detachAfterChunks) {
        detachAfterChunks.reset();
        disconnectCamera();
        return;
    }
    ObjectState* state = find(t.dataObject);
    if (!state || !state->dataProc.proc) {
        endTransfer(MAIDResultUnexpected);
        return;
    }
    const ImageFile& file = t.files[t.fileIndex];
    const size_t total = file.bytes->size();
    size_t end = total;
    const bool lastFile = t.fileIndex + 1 == t.files.size();
    if (lastFile && shortTransferMissing)
        end = total > *shortTransferMissing ? total - *shortTransferMissing : 0;
    if (t.offset >= end) {
        shortTransferMissing.reset();
        endTransfer(MAIDResultUnexpected);
        return;
    }
    const size_t length = std::min<size_t>(std::max<uint32_t>(chunkSize, 1), end - t.offset);
    tagNkMAIDFileInfo info{};
    info.base.type = MAIDDataInfoTypeFile;
    info.fileDataType = file.kind;
    info.totalLength = static_cast<uint32_t>(total);
    if (lastFile && t.overrun > 0)
        info.totalLength = static_cast<uint32_t>(total > t.overrun ? total - t.overrun : 0);
    info.start = static_cast<uint32_t>(t.offset);
    info.length = static_cast<uint32_t>(length);
    const MAIDCallbackRecord dataProc = state->dataProc;
    const MAIDCallbackRecord progress = state->progressProc;
    const auto bytes = file.bytes; // keeps the file alive through the callbacks
    t.offset += length;
    ++t.chunksSent;
    reinterpret_cast<MAIDDataProc>(dataProc.proc)(dataProc.reference, &info.base,
                                                  bytes->data() + info.start);
    if (progress.proc)
        reinterpret_cast<MAIDProgressProc>(progress.proc)(
            progress.reference, MAIDCommandStartCapability, CNkCapImageAcquire,
            info.start + info.length, info.totalLength);
    if (!m_transfer)
        return; // ended from inside a callback
    if (m_transfer->offset >= total) {
        m_transfer->offset = 0;
        if (++m_transfer->fileIndex == m_transfer->files.size())
            endTransfer(MAIDResultOK);
    }
}

int32_t Module::start(tagNkMAIDObject* object, uint32_t capabilityId, MAIDCompletionProc proc,
                      MAIDRef ref) {
    ObjectState* state = find(object);
    if (!state)
        return MAIDResultBadObject;
    const std::optional<tagNkMAIDCapInfo> info = capability(state->kind, capabilityId);
    if (!info || !(info->operations & MAIDOperationStart))
        return MAIDResultNotSupported;
    if (state->kind != MAIDObjectTypeModule && !m_camera)
        return MAIDResultNoSource;
    const auto pending = [&](int32_t result) {
        if (proc)
            m_completions.push_back({object, MAIDCommandStartCapability, capabilityId,
                                     MAIDDataTypeNull, 0, proc, ref, result});
        return MAIDResultPending;
    };
    switch (capabilityId) {
    case CNkCapSourceAutoFocus:
        return pending(MAIDResultOK);
    case CNkCapCapture:
    case CNkCapAFCapture: {
        if (m_camera->shutterIsBulb())
            return MAIDResultNotSupported;
        Picture picture{m_nextPictureId++, m_camera->takePicture()};
        for (const ImageFile& file : picture.files)
            if (file.bytes->empty())
                return MAIDResultUnexpected;
        {
            std::lock_guard<std::mutex> lock(m_takenMutex);
            m_taken.push_back(picture.files);
        }
        m_pictures.push_back(std::move(picture));
        tagNkMAIDObject* source = object;
        queueEvent(source, MAIDEventChildAdded, m_pictures.back().id);
        if (!isCompletionFamily())
            queueEvent(source, MAIDEventCaptureComplete, 0);
        if (exposureMsPerSecond > 0)
            m_exposureEnds = Clock::now() +
                             std::chrono::milliseconds(static_cast<long long>(
                                 m_camera->exposure().exposureTime.value() * exposureMsPerSecond));
        return pending(MAIDResultOK);
    }
    case CNkCapImageAcquire: {
        if (m_transfer)
            return MAIDResultBusy;
        if (!state->dataProc.proc)
            return MAIDResultBadParameter;
        const ObjectState* item = find(state->parent);
        if (!item)
            return MAIDResultBadObject;
        auto picture = std::find_if(m_pictures.begin(), m_pictures.end(),
                                    [&](const Picture& p) { return p.id == item->id; });
        if (picture == m_pictures.end())
            return MAIDResultBadObject;
        Transfer t;
        t.dataObject = object;
        t.pictureId = picture->id;
        t.files = picture->files;
        if (fileKindOverride) {
            for (ImageFile& file : t.files)
                file.kind = *fileKindOverride;
            fileKindOverride.reset();
        }
        if (reverseFiles) {
            std::reverse(t.files.begin(), t.files.end());
            reverseFiles = false;
        }
        if (overrunBytes) {
            t.overrun = *overrunBytes;
            overrunBytes.reset();
        }
        t.proc = proc;
        t.reference = ref;
        m_transfer = std::move(t);
        return MAIDResultPending;
    }
    default:
        return MAIDResultNotSupported;
    }
}

} // namespace simcamera
