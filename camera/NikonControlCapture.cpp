// NikonControl's requests from the interface: setting changes, shots, series,
// interval shooting and live view, and the deliveries to its delegate. Main thread.

#include "NikonControl.h"

#include "CameraTexts.h"
#include "CameraValueRequest.h"
#include "CameraWorker.h"
#include "MaidInterface.h"
#include "NikonControlDelegate.h"

#include <QHash>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

// The setting keys whose writes go to the camera, with the capability each sets.
// wbspecSelected has none of its own: it follows the white-balance mode.
const QHash<QString, uint32_t>& cameraSettingKeys() {
    static const QHash<QString, uint32_t> keys = {
        {QStringLiteral("shutterSelected"), CNkCapShutterSpeed},
        {QStringLiteral("apertureSelected"), CNkCapAperture},
        {QStringLiteral("exposureCompSelected"), CNkCapExposureComp},
        {QStringLiteral("wbmodeSelected"), CNkCapWBMode},
        {QStringLiteral("wbspecSelected"), 0},
        {QStringLiteral("sensitivitySelected"), CNkCapSensitivity},
        {QStringLiteral("compressionSelected"), CNkCapCompressionLevel},
        {QStringLiteral("sizeSelected"), CNkCapImageSize},
        {QStringLiteral("meteringSelected"), CNkCapMeteringMode},
        {QStringLiteral("liveViewZoomSelected"), CNkCapLiveViewImageZoomRate},
    };
    return keys;
}

constexpr uint kWbModeColorTemperature = 12;
constexpr uint kWbModeFluorescent = 2;

NikonControlDelegate* answering(QObject* delegate, NikonControlDelegate::Method method) {
    auto* target = dynamic_cast<NikonControlDelegate*>(delegate);
    return target != nullptr && target->answers(method) ? target : nullptr;
}

} // namespace

bool NikonControl::requestGuard() const {
    return m_connected && !m_busy && m_thread != nullptr && m_thread->isRunning() &&
           m_worker != nullptr;
}

void NikonControl::setValue(const QString& key, const QVariant& value) {
    const auto found = cameraSettingKeys().constFind(key);
    if (found == cameraSettingKeys().constEnd()) {
        setProperty(key.toLatin1().constData(), value);
        return;
    }
    const uint old = property(key.toLatin1().constData()).toUInt();
    setSettingsValueForKey(SettingsUpdate{key, value});

    uint32_t capability = found.value();
    bool passed = requestGuard();
    if (passed && key == QLatin1String("wbspecSelected")) {
        const uint mode = wbmodeSelected();
        capability = mode == kWbModeColorTemperature ? CNkCapWBTuneColorTemp
                     : mode == kWbModeFluorescent    ? CNkCapWBFluorescentType
                                                     : 0;
        passed = capability != 0;
    }
    if (passed) {
        CameraWorker* worker = m_worker.get();
        const CameraValueRequest request{key, value, capability, old};
        QMetaObject::invokeMethod(
            worker, [worker, request] { worker->setCameraValueForKey(request); },
            Qt::QueuedConnection);
        return;
    }
    // Shown back only after the interface has finished its own write, so it hears
    // the change and the change back as two updates.
    QMetaObject::invokeMethod(
        this,
        [this, key, old] {
            setSettingsValueForKey(SettingsUpdate{key, old});
        },
        Qt::QueuedConnection);
}

void NikonControl::showCaptureQueue() {
    QVariantList entries;
    for (const CaptureOptions& options : m_shotQueue->entries()) {
        QVariantMap entry{{QStringLiteral("delay"), options.delay}};
        if (options.shutter)
            entry.insert(QStringLiteral("shutter"), *options.shutter);
        entries.append(entry);
    }
    setCaptureQueue(entries);
}

void NikonControl::capture() {
    if (!requestGuard())
        return;
    CameraWorker* worker = m_worker.get();
    QMetaObject::invokeMethod(
        worker, [worker] { worker->captureWithOptions(std::nullopt); }, Qt::QueuedConnection);
}

void NikonControl::captureWithNumberOfShots(uint count) {
    if (!requestGuard())
        return;
    for (uint i = 0; i < count; ++i)
        m_shotQueue->append(CaptureOptions{std::nullopt, 0.0});
    const std::optional<CaptureOptions> first = m_shotQueue->takeFirst();
    showCaptureQueue();
    if (!first)
        return;
    CameraWorker* worker = m_worker.get();
    QMetaObject::invokeMethod(
        worker, [worker, options = *first] { worker->captureWithOptions(options); },
        Qt::QueuedConnection);
}

void NikonControl::startBracketing() {
    if (!requestGuard())
        return;
    m_shotQueue->setBracketing(true);
    setBracketing(true);
    const uint lo = std::min(m_shutterMin, m_shutterMax);
    const uint hi = std::max(m_shutterMin, m_shutterMax);
    // 64-bit so that a step near the top of the range cannot wrap around.
    const quint64 step = quint64(m_shutterStep) + 1;
    const double delay = m_shutterDelay * 0.5;
    for (quint64 s = lo; s < hi; s += step)
        m_shotQueue->append(CaptureOptions{static_cast<uint>(s), delay});
    m_shotQueue->append(CaptureOptions{hi, delay});
    setBracketingCurrent(0);
    setBracketingCount(static_cast<uint>(m_shotQueue->size()));
    const std::optional<CaptureOptions> first = m_shotQueue->takeFirst();
    showCaptureQueue();
    CameraWorker* worker = m_worker.get();
    QMetaObject::invokeMethod(
        worker, [worker, options = *first] { worker->captureWithOptions(options); },
        Qt::QueuedConnection);
}

void NikonControl::stopBracketing() {
    if (m_bracketing && m_thread != nullptr && m_thread->isRunning() && m_worker) {
        CameraWorker* worker = m_worker.get();
        QMetaObject::invokeMethod(
            worker, [worker] { worker->clearCaptureQueue(); }, Qt::QueuedConnection);
    }
    m_shotQueue->setBracketing(false);
    setBracketing(false);
}

void NikonControl::startInterval() {
    holdLock(LockHolder::Interval, true);
    if (m_intervalRun)
        m_intervalRun->store(false);
    m_intervalRun = std::make_shared<std::atomic<bool>>(true);
    m_intervalShotPending = false;
    const quint32 seconds = m_intervalHours * 3600u + m_intervalMinutes * 60u + m_intervalSeconds;
    const qint64 ms = std::min<qint64>(qint64(seconds) * 1000, INT_MAX);
    auto* timer = new QTimer(this);
    timer->setInterval(static_cast<int>(ms));
    connect(timer, &QTimer::timeout, this, &NikonControl::intervalTick);
    timer->start();
    QTimer* replaced = m_interval;
    setInterval(timer);
    delete replaced;
}

void NikonControl::stopInterval() {
    if (m_interval != nullptr)
        m_interval->stop();
    if (m_intervalRun)
        m_intervalRun->store(false);
    m_intervalShotPending = false;
    holdLock(LockHolder::Interval, false);
}

void NikonControl::intervalTick() {
    // A tick while a shot is in progress, or still on its way to the worker, is lost,
    // not queued: `busy` turns YES only once the worker has begun the shot, and a
    // short period would otherwise pile requests up behind it. Without a camera the
    // worker ignores the request.
    if (m_busy || m_intervalShotPending || !m_worker || m_thread == nullptr || !m_intervalRun)
        return;
    m_intervalShotPending = true;
    CameraWorker* worker = m_worker.get();
    QMetaObject::invokeMethod(
        worker,
        [this, worker, run = m_intervalRun] {
            if (run->load())
                worker->captureWithOptions(std::nullopt);
            // The shot has published busy by now (or failed, or was dropped): ticks
            // may ask again once that has been seen.
            worker->post([this, run] {
                if (run == m_intervalRun)
                    m_intervalShotPending = false;
            });
        },
        Qt::QueuedConnection);
}

void NikonControl::enableLiveView() {
    holdLock(LockHolder::LiveView, true);
    if (!requestGuard())
        return;
    if (!m_liveViewMessage.isEmpty())
        setLiveViewMessage(QString());
    CameraWorker* worker = m_worker.get();
    QMetaObject::invokeMethod(
        worker, [worker] { worker->enableLiveView(); }, Qt::QueuedConnection);
}

void NikonControl::disableLiveView() {
    if (requestGuard()) {
        CameraWorker* worker = m_worker.get();
        QMetaObject::invokeMethod(
            worker, [worker] { worker->disableLiveView(); }, Qt::QueuedConnection);
    }
    holdLock(LockHolder::LiveView, false);
}

// Interval shooting and live view each hold the lock of their own: the end of one
// leaves the capture commands locked while the other still runs.
void NikonControl::holdLock(LockHolder holder, bool held) {
    if (held)
        m_lockHolders |= holder;
    else
        m_lockHolders &= ~holder;
    setLock(m_lockHolders != 0);
}

void NikonControl::liveViewFailed() {
    setLiveViewImage(QImage());
    setInLiveView(false);
    // Interval shooting, when it runs, keeps its own hold on the lock.
    holdLock(LockHolder::LiveView, false);
    setLiveViewMessage(camera::kLiveViewFailed);
}

void NikonControl::didCaptureRAWImageWithData(const QByteArray& raw) {
    if (auto* d = answering(m_delegate, NikonControlDelegate::Method::DidCaptureRAWImage))
        d->controlDidCaptureRAWImageWithData(this, raw);
    else
        pictureNotSaved();
}

void NikonControl::didCaptureJPEGImageWithData(const QByteArray& jpeg) {
    if (auto* d = answering(m_delegate, NikonControlDelegate::Method::DidCaptureJPEGImage))
        d->controlDidCaptureJPEGImageWithData(this, jpeg);
    else
        pictureNotSaved();
}

void NikonControl::didCaptureTIFFImageWithData(const QByteArray& tiff) {
    if (auto* d = answering(m_delegate, NikonControlDelegate::Method::DidCaptureTIFFImage))
        d->controlDidCaptureTIFFImageWithData(this, tiff);
    else
        pictureNotSaved();
}

void NikonControl::didCaptureRAWImageWithDataAndJPEGImageWithData(const QByteArray& raw,
                                                                  const QByteArray& jpeg) {
    if (auto* d = answering(m_delegate, NikonControlDelegate::Method::DidCaptureRAWAndJPEGImage))
        d->controlDidCaptureRAWImageWithDataAndJPEGImageWithData(this, raw, jpeg);
    else
        pictureNotSaved();
}

void NikonControl::pictureNotSaved() {
    if (m_worker)
        m_worker->deliveryNotKept();
}

void NikonControl::captureFailedWithOutOfFocus(bool outOfFocus) {
    captureFailed(outOfFocus ? NikonControlDelegate::CaptureFailure::OutOfFocus
                             : NikonControlDelegate::CaptureFailure::NotReleased);
}

void NikonControl::captureFailed(NikonControlDelegate::CaptureFailure reason) {
    // The reason method is optional: a delegate that does not answer it hears every
    // failure through the out-of-focus method.
    if (auto* d =
            answering(m_delegate, NikonControlDelegate::Method::DidNotCaptureImageWithReason)) {
        d->controlDidNotCaptureImageWithReason(this, reason);
        return;
    }
    if (auto* d = answering(m_delegate, NikonControlDelegate::Method::DidNotCaptureImage))
        d->controlDidNotCaptureImageWithOutOfFocus(
            this, reason == NikonControlDelegate::CaptureFailure::OutOfFocus);
}

void NikonControl::seriesEndedByCameraGone(bool cutOff, bool seriesLeft) {
    // Interval shooting goes on: its ticks find no camera and take nothing until one
    // is attached again.
    m_shotQueue->endBracketing();
    setBracketing(false);
    if (cutOff)
        captureFailed(NikonControlDelegate::CaptureFailure::CameraGone);
    else if (seriesLeft)
        captureFailed(NikonControlDelegate::CaptureFailure::CameraGoneBetweenShots);
}

void NikonControl::bracketingFinished() {
    setBracketing(false);
    if (auto* d = answering(m_delegate, NikonControlDelegate::Method::DidFinishBracketing))
        d->controlDidFinishBracketing(this);
}
