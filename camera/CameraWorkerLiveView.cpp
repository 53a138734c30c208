// The camera worker's side of live view: switching it on and off, reading one frame
// every 0.1 s into a picture for the main thread, and ending live view when the camera
// gives no picture. Worker thread.

#include "CameraWorker.h"
#include "MaidClient.h"
#include "ModuleLoader.h"

#include <QImage>
#include <QTimer>

#include <cstddef>
#include <cstdlib>

namespace {

constexpr int kLiveViewFrameMs = 100;
// Frames in a row that give no picture (unread, empty or undecodable) before live view is
// ended, about a second of them: a body that cannot give live view in its current mode
// would otherwise be asked ten times a second for ever while the capture commands stay
// locked. A body that is only slow to start its live view gives its first frame sooner.
constexpr int kFailedFramesLimit = 10;
// The largest live-view frame read: far above any camera's compressed preview.
constexpr uint64_t kMaxLiveViewFrameBytes = 64u << 20;

// Header bytes at the start of a frame, by live-view model index 1 to 16.
constexpr uint32_t kLiveViewHeaderSizes[16] = {64,  128, 64, 64,  64,  384, 128, 384,
                                               384, 384, 64, 384, 384, 384, 384, 128};

} // namespace

uint32_t liveViewHeaderSize(int32_t modelIndex) {
    if (modelIndex < 1 || modelIndex > 16)
        return 0;
    return kLiveViewHeaderSizes[modelIndex - 1];
}

void CameraWorker::enableLiveView() {
    if (activeModuleIndex == -1)
        return;
    tagRefObj* source = sourceNode();
    if (maidCapabilitySupports(source, CNkCapLiveViewStatus, MAIDOperationSet) &&
        maidSetCapability(source->object, CNkCapLiveViewStatus, MAIDDataTypeUnsigned, 1)) {
        NikonControl* control = m_control;
        post([control] { control->setInLiveView(true); });
    }
    // Frames are read even when the camera refused (it may give them on request alone);
    // a timer already running is replaced, so there is never more than one.
    stopLiveViewTimer();
    m_failedFrames = 0;
    m_liveViewTimer = new QTimer(this);
    m_liveViewTimer->setInterval(kLiveViewFrameMs);
    connect(m_liveViewTimer, &QTimer::timeout, this, &CameraWorker::liveViewImage);
    m_liveViewTimer->start();
}

void CameraWorker::liveViewImage() {
    if (activeModuleIndex == -1)
        return;
    tagRefObj* source = sourceNode();
    if (!maidCapabilitySupports(source, CNkCapGetLiveViewImage, MAIDOperationGetArray)) {
        frameFailed();
        return;
    }
    tagNkMAIDArray frame{};
    // A frame claiming more than any live-view picture needs is not read at all.
    if (!maidReadArrayCapability(source, CNkCapGetLiveViewImage, &frame, kMaxLiveViewFrameBytes)) {
        frameFailed();
        return;
    }
    const std::size_t header = liveViewHeaderSize(liveViewModelIndex);
    // The bytes the buffer holds: the element count, in bytes, of one-byte elements.
    const std::size_t length = std::size_t{frame.elementCount} * frame.bytesPerElement;
    if (length <= header) {
        // Nothing but (part of) a header: no picture in it.
        std::free(frame.data);
        frameFailed();
        return;
    }
    // Decoded here, so the main thread only swaps the picture.
    QImage image = QImage::fromData(QByteArrayView(static_cast<const char*>(frame.data) + header,
                                                   static_cast<qsizetype>(length - header)));
    std::free(frame.data);
    const bool shown = !image.isNull();
    NikonControl* control = m_control;
    post([control, image = std::move(image)] { control->setLiveViewImage(image); });
    if (shown)
        m_failedFrames = 0;
    else
        frameFailed();
}

void CameraWorker::frameFailed() {
    if (m_liveViewTimer == nullptr || ++m_failedFrames < kFailedFramesLimit)
        return;
    // Ended as disableLiveView() would, and said why; the camera's live view is switched
    // off too, so that it does not stay on behind a panel that shows nothing.
    stopLiveViewTimer();
    tagRefObj* source = sourceNode();
    if (source != nullptr && maidCapabilitySupports(source, CNkCapLiveViewStatus, MAIDOperationSet))
        maidSetCapability(source->object, CNkCapLiveViewStatus, MAIDDataTypeUnsigned, 0);
    NikonControl* control = m_control;
    post([control] { control->liveViewFailed(); });
}

void CameraWorker::disableLiveView() {
    if (activeModuleIndex == -1 || m_liveViewTimer == nullptr)
        return;
    stopLiveViewTimer();
    tagRefObj* source = sourceNode();
    NikonControl* control = m_control;
    const bool ended =
        maidCapabilitySupports(source, CNkCapLiveViewStatus, MAIDOperationSet) &&
        maidSetCapability(source->object, CNkCapLiveViewStatus, MAIDDataTypeUnsigned, 0);
    // One post: whoever hears that live view ended finds its picture already gone.
    post([control, ended] {
        control->setLiveViewImage(QImage());
        if (ended)
            control->setInLiveView(false);
    });
}
