// Accessors of NikonControl's properties.

#include "NikonControl.h"

#include <QThread>
#include <QTimer>

// Turns a Setting into that setting's own values signal. kSettingCount emits nothing. A new
// Setting needs a case here and in the two switches below, or its changes go unannounced.
void NikonControl::emitValuesChanged(Setting setting) {
    switch (setting) {
    case Shutter:
        emit shutterValuesChanged();
        break;
    case Aperture:
        emit apertureValuesChanged();
        break;
    case ExposureComp:
        emit exposureCompValuesChanged();
        break;
    case WbMode:
        emit wbmodeValuesChanged();
        break;
    case WbSpec:
        emit wbspecValuesChanged();
        break;
    case WbType:
        emit wbtypeValuesChanged();
        break;
    case WbTemp:
        emit wbtempValuesChanged();
        break;
    case Sensitivity:
        emit sensitivityValuesChanged();
        break;
    case Compression:
        emit compressionValuesChanged();
        break;
    case Size:
        emit sizeValuesChanged();
        break;
    case Metering:
        emit meteringValuesChanged();
        break;
    case LiveViewZoom:
        emit liveViewZoomValuesChanged();
        break;
    case kSettingCount:
        break;
    }
}

// Same mapping as above, for the selected-index signals that setSelected raises.
void NikonControl::emitSelectedChanged(Setting setting) {
    switch (setting) {
    case Shutter:
        emit shutterSelectedChanged();
        break;
    case Aperture:
        emit apertureSelectedChanged();
        break;
    case ExposureComp:
        emit exposureCompSelectedChanged();
        break;
    case WbMode:
        emit wbmodeSelectedChanged();
        break;
    case WbSpec:
        emit wbspecSelectedChanged();
        break;
    case WbType:
        emit wbtypeSelectedChanged();
        break;
    case WbTemp:
        emit wbtempSelectedChanged();
        break;
    case Sensitivity:
        emit sensitivitySelectedChanged();
        break;
    case Compression:
        emit compressionSelectedChanged();
        break;
    case Size:
        emit sizeSelectedChanged();
        break;
    case Metering:
        emit meteringSelectedChanged();
        break;
    case LiveViewZoom:
        emit liveViewZoomSelectedChanged();
        break;
    case kSettingCount:
        break;
    }
}

// Same mapping again, for the editable signals that setEditable raises.
void NikonControl::emitEditableChanged(Setting setting) {
    switch (setting) {
    case Shutter:
        emit shutterEditableChanged();
        break;
    case Aperture:
        emit apertureEditableChanged();
        break;
    case ExposureComp:
        emit exposureCompEditableChanged();
        break;
    case WbMode:
        emit wbmodeEditableChanged();
        break;
    case WbSpec:
        emit wbspecEditableChanged();
        break;
    case WbType:
        emit wbtypeEditableChanged();
        break;
    case WbTemp:
        emit wbtempEditableChanged();
        break;
    case Sensitivity:
        emit sensitivityEditableChanged();
        break;
    case Compression:
        emit compressionEditableChanged();
        break;
    case Size:
        emit sizeEditableChanged();
        break;
    case Metering:
        emit meteringEditableChanged();
        break;
    case LiveViewZoom:
        emit liveViewZoomEditableChanged();
        break;
    case kSettingCount:
        break;
    }
}

// Emits even when the new list equals the old one, unlike setSelected and setEditable, which
// compare first.
void NikonControl::setValues(Setting setting, const QStringList& values) {
    m_values[setting] = values;
    emitValuesChanged(setting);
}

// Writing the index already held does nothing, so repeated writes of one value give a single
// signal.
void NikonControl::setSelected(Setting setting, uint index) {
    if (m_selected[setting] == index)
        return;
    m_selected[setting] = index;
    emitSelectedChanged(setting);
}

void NikonControl::setEditable(Setting setting, bool editable) {
    if (m_editable[setting] == editable)
        return;
    m_editable[setting] = editable;
    emitEditableChanged(setting);
}

// This and the other text setters below always emit, even when the text is unchanged.
void NikonControl::setName(const QString& text) {
    m_name = text;
    emit nameChanged();
}

void NikonControl::setLens(const QString& text) {
    m_lens = text;
    emit lensChanged();
}

void NikonControl::setFocalLength(const QString& text) {
    m_focalLength = text;
    emit focalLengthChanged();
}

void NikonControl::setFocusMode(const QString& text) {
    m_focusMode = text;
    emit focusModeChanged();
}

void NikonControl::setExposure(const QString& text) {
    m_exposure = text;
    emit exposureChanged();
}

void NikonControl::setBattery(const QString& text) {
    m_battery = text;
    emit batteryChanged();
}

void NikonControl::setStatus(const QString& text) {
    m_status = text;
    emit statusChanged();
}

// m_connected is one of the conditions requestGuard checks before any setting write, shot or
// live-view request goes to the worker.
void NikonControl::setConnected(bool value) {
    if (m_connected == value)
        return;
    m_connected = value;
    emit connectedChanged();
}

// m_busy blocks requestGuard and makes intervalTick drop its tick. A repeated false emits nothing.
void NikonControl::setBusy(bool value) {
    if (m_busy == value)
        return;
    m_busy = value;
    emit busyChanged();
}

// holdLock passes true while interval shooting or live view still holds its bit, so the lock falls
// only when both have let go.
void NikonControl::setLock(bool value) {
    if (m_lock == value)
        return;
    m_lock = value;
    emit lockChanged();
}

// stopBracketing clears the worker's queue only while m_bracketing is true.
void NikonControl::setBracketing(bool value) {
    if (m_bracketing == value)
        return;
    m_bracketing = value;
    emit bracketingChanged();
}

void NikonControl::setRawjpeg(bool value) {
    if (m_rawjpeg == value)
        return;
    m_rawjpeg = value;
    emit rawjpegChanged();
}

void NikonControl::setCanLiveView(bool value) {
    if (m_canLiveView == value)
        return;
    m_canLiveView = value;
    emit canLiveViewChanged();
}

void NikonControl::setInLiveView(bool value) {
    if (m_inLiveView == value)
        return;
    m_inLiveView = value;
    emit inLiveViewChanged();
}

// Always emits, which is why enableLiveView clears the message only when it is not already empty.
void NikonControl::setLiveViewMessage(const QString& text) {
    m_liveViewMessage = text;
    emit liveViewMessageChanged();
}

// startBracketing takes the smaller and larger of min and max, so either may hold the larger
// value.
void NikonControl::setShutterMin(uint value) {
    if (m_shutterMin == value)
        return;
    m_shutterMin = value;
    emit shutterMinChanged();
}

void NikonControl::setShutterMax(uint value) {
    if (m_shutterMax == value)
        return;
    m_shutterMax = value;
    emit shutterMaxChanged();
}

// startBracketing advances by step + 1. For example, min 2, max 7 and step 1 queue 2, 4, 6 and
// then 7, since the top value is always appended last.
void NikonControl::setShutterStep(uint value) {
    if (m_shutterStep == value)
        return;
    m_shutterStep = value;
    emit shutterStepChanged();
}

// startBracketing halves this into each queued shot's delay. For example, 3 gives 1.5.
void NikonControl::setShutterDelay(uint value) {
    if (m_shutterDelay == value)
        return;
    m_shutterDelay = value;
    emit shutterDelayChanged();
}

// Hours, minutes and seconds take effect only at the next startInterval. There, 1 h 2 m 3 s give
// 3723 s, or 3,723,000 ms, clamped to INT_MAX.
void NikonControl::setIntervalHours(uint value) {
    if (m_intervalHours == value)
        return;
    m_intervalHours = value;
    emit intervalHoursChanged();
}

void NikonControl::setIntervalMinutes(uint value) {
    if (m_intervalMinutes == value)
        return;
    m_intervalMinutes = value;
    emit intervalMinutesChanged();
}

void NikonControl::setIntervalSeconds(uint value) {
    if (m_intervalSeconds == value)
        return;
    m_intervalSeconds = value;
    emit intervalSecondsChanged();
}

// startBracketing resets this to 0 before the first shot of each series.
void NikonControl::setBracketingCurrent(uint value) {
    if (m_bracketingCurrent == value)
        return;
    m_bracketingCurrent = value;
    emit bracketingCurrentChanged();
}

// startBracketing sets this from the queue size after every shot is appended and before the first
// is taken, so it counts the whole series.
void NikonControl::setBracketingCount(uint value) {
    if (m_bracketingCount == value)
        return;
    m_bracketingCount = value;
    emit bracketingCountChanged();
}

void NikonControl::setHours(const QStringList& texts) {
    m_hours = texts;
    emit hoursChanged();
}

void NikonControl::setMinutes(const QStringList& texts) {
    m_minutes = texts;
    emit minutesChanged();
}

void NikonControl::setSeconds(const QStringList& texts) {
    m_seconds = texts;
    emit secondsChanged();
}

// startInterval calls this with a new timer and only then deletes the replaced one, so m_interval
// never points at a deleted timer.
void NikonControl::setInterval(QTimer* timer) {
    if (m_interval == timer)
        return;
    m_interval = timer;
    emit intervalChanged();
}

// showCaptureQueue fills this with one map per waiting shot: a delay, and a shutter only when the
// shot has one.
void NikonControl::setCaptureQueue(const QVariantList& queue) {
    m_captureQueue = queue;
    emit captureQueueChanged();
}

void NikonControl::setData(const QByteArray& bytes) {
    m_data = bytes;
    emit dataChanged();
}

void NikonControl::setData2(const QByteArray& bytes) {
    m_data2 = bytes;
    emit data2Changed();
}

// liveViewFailed passes a null QImage here to blank the picture.
void NikonControl::setLiveViewImage(const QImage& image) {
    m_liveViewImage = image;
    emit liveViewImageChanged();
}

// At each delivery the delegate is cast to NikonControlDelegate. An object that is not one, or a
// null delegate, makes picture deliveries fall through to pictureNotSaved and failure reports go
// unsent.
void NikonControl::setDelegate(QObject* delegate) {
    if (m_delegate == delegate)
        return;
    m_delegate = delegate;
    emit delegateChanged();
}
