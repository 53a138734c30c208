#pragma once
// Receiving a new picture from the camera: the transfer of its files into memory, one
// receive buffer per file, and the hand-over of each complete file, or each complete
// RAW+JPEG pair, to NikonControl's delegate on the main thread.
//
// Worker thread only: acquire() runs inside the module call that reported the picture,
// and the module calls the data and completion procedures from inside the calls that
// acquire() makes. The buffers are this object's until handed over; a handed-over
// buffer is moved out, never copied.

#include "MaidInterface.h"

#include <QByteArray>

#include <atomic>
#include <optional>

class CameraWorker;

class ImageAcquisition {
public:
    explicit ImageAcquisition(CameraWorker& worker);

    // Transfers the first picture that the camera lists.
    void acquire();

    // Where the last receive buffer's bytes were allocated; lets a benchmark show that
    // the delivered data is that buffer. Any thread.
    const void* lastBufferAddress() const { return m_lastBuffer.load(); }

private:
    static int32_t dataProc(MAIDRef reference, const tagNkMAIDDataInfo* info,
                            const void* bytes) noexcept;
    static void completion(tagNkMAIDObject* object, uint32_t command, uint32_t param,
                           uint32_t dataType, MAIDData data, MAIDRef reference,
                           int32_t result) noexcept;
    void receive(const tagNkMAIDDataInfo& info, const void* bytes);
    void route(std::optional<uint32_t> kind);
    void transferEnded(uint32_t command, uint32_t param);

    CameraWorker& m_worker;
    // The file being received; none between files.
    std::optional<QByteArray> m_data;
    // The complete JPEG of a RAW+JPEG picture, held until its RAW completes.
    std::optional<QByteArray> m_data2;
    // The picture being transferred is a RAW+JPEG pair.
    bool m_rawjpeg = false;
    // A chunk ran past its file's announced total: the rest of this transfer is
    // discarded until it ends.
    bool m_overrun = false;
    std::atomic<const void*> m_lastBuffer{nullptr};
};
