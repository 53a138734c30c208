#pragma once
// Receiving new pictures from the camera: the transfer of each picture's files into
// memory, one receive buffer per file, and the hand-over of the picture's files, or its
// RAW+JPEG pair, to NikonControl's delegate on the main thread.
//
// Every picture the camera lists is transferred, oldest first, so each shot delivers its
// own picture and in order. A transfer that fails (ends short, runs past a file's end,
// or the picture cannot be opened) is tried once more at once; a picture that fails
// twice is reported as not captured and never handed to a later shot.
//
// Worker thread only: an acquisition runs inside the module call that reported the
// picture, and the module calls the data and completion procedures from inside the
// calls that the acquisition makes. The buffers are this object's until handed over; a
// handed-over buffer is moved out, never copied.

#include "MaidInterface.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

class CameraWorker;
struct tagRefObj;

class ImageAcquisition {
public:
    explicit ImageAcquisition(CameraWorker& worker);

    // The camera reported picture `id` on `source`: opens it and transfers what the
    // camera lists. Reported during a running acquisition, it is left to that one,
    // which lists the camera again when it is done.
    void pictureAdded(tagRefObj* source, uint32_t id);
    // Pictures may have been left on the camera by an acquisition whose listing failed.
    // A camera that goes before they are fetched takes them with it.
    bool leftovers() const { return m_leftovers; }
    // Transfers them (once; a listing that fails again leaves them to the next
    // picture's acquisition); not the end of any shot.
    void acquireLeftovers();
    // An acquisition is running (from the report of a picture until its transfers end).
    bool active() const { return m_active; }
    // The camera went: what was held for it is dropped.
    void cameraGone();

    // Where the last receive buffer's bytes were allocated; lets a benchmark show that
    // the delivered data is that buffer. Any thread.
    const void* lastBufferAddress() const { return m_lastBuffer.load(); }

private:
    enum class Outcome { Whole, Failed, NoImage };
    struct File {
        std::optional<uint32_t> kind; // none for row data
        QByteArray bytes;
    };

    void run(tagRefObj* source, bool endsShot);
    // Lists the camera's pictures and transfers each; false when the listing failed.
    bool transferListed(tagRefObj* source);
    Outcome transfer(tagRefObj* source, uint32_t id);
    Outcome receiveFrom(tagRefObj* dataObject);
    void deliver(std::vector<File> files, bool pair);

    static int32_t dataProc(MAIDRef reference, const tagNkMAIDDataInfo* info,
                            const void* bytes) noexcept;
    static void completion(tagNkMAIDObject* object, uint32_t command, uint32_t param,
                           uint32_t dataType, MAIDData data, MAIDRef reference,
                           int32_t result) noexcept;
    void receive(const tagNkMAIDDataInfo& info, const void* bytes);
    void transferEnded(int32_t result);

    CameraWorker& m_worker;
    bool m_active = false;
    // A picture was reported during the running acquisition.
    bool m_relist = false;
    bool m_leftovers = false;
    // Pictures that failed twice; listed by the camera, never transferred again.
    std::set<uint32_t> m_givenUp;
    // Pictures dealt with (delivered, given up or without image data), and the one the
    // camera reported last: a listing that names nothing fails while that one is
    // still owed.
    std::set<uint32_t> m_handled;
    uint32_t m_expected = 0;

    // ---- The transfer under way: all of it lives for one attempt ----
    // The file being received; none between files.
    std::optional<QByteArray> m_data;
    // The total length its first chunk announced.
    uint64_t m_total = 0;
    // The files of this picture completed so far, handed over when the transfer ends.
    std::vector<File> m_files;
    // The picture is a RAW+JPEG pair.
    bool m_pairTransfer = false;
    // A chunk ran past its file's announced total: the rest of this transfer is
    // discarded until it ends.
    bool m_overrun = false;
    // The transfer ended with a file cut short.
    bool m_partial = false;
    int32_t m_endResult = MAIDResultUnexpected;
    // Chunks received; the wait for the transfer's end pumps without pause while it moves.
    uint64_t m_progress = 0;
    // An attempt at the picture being transferred ended because the camera went (the
    // module answered it with MAIDResultNoSource): if the picture is lost, the camera's
    // going is why.
    bool m_cameraWent = false;
    std::atomic<const void*> m_lastBuffer{nullptr};
};
