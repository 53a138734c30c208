// Accessors of NikonControl's properties.

#include "NikonControl.h"

#include <QThread>
#include <QTimer>

namespace {

constexpr void (NikonControl::*kValuesChanged[NikonControl::kSettingCount])() = {
    &NikonControl::shutterValuesChanged,      &NikonControl::apertureValuesChanged,
    &NikonControl::exposureCompValuesChanged, &NikonControl::wbmodeValuesChanged,
    &NikonControl::wbspecValuesChanged,       &NikonControl::wbtypeValuesChanged,
    &NikonControl::wbtempValuesChanged,       &NikonControl::sensitivityValuesChanged,
    &NikonControl::compressionValuesChanged,  &NikonControl::sizeValuesChanged,
    &NikonControl::meteringValuesChanged,     &NikonControl::liveViewZoomValuesChanged,
};
constexpr void (NikonControl::*kSelectedChanged[NikonControl::kSettingCount])() = {
    &NikonControl::shutterSelectedChanged,      &NikonControl::apertureSelectedChanged,
    &NikonControl::exposureCompSelectedChanged, &NikonControl::wbmodeSelectedChanged,
    &NikonControl::wbspecSelectedChanged,       &NikonControl::wbtypeSelectedChanged,
    &NikonControl::wbtempSelectedChanged,       &NikonControl::sensitivitySelectedChanged,
    &NikonControl::compressionSelectedChanged,  &NikonControl::sizeSelectedChanged,
    &NikonControl::meteringSelectedChanged,     &NikonControl::liveViewZoomSelectedChanged,
};
constexpr void (NikonControl::*kEditableChanged[NikonControl::kSettingCount])() = {
    &NikonControl::shutterEditableChanged,      &NikonControl::apertureEditableChanged,
    &NikonControl::exposureCompEditableChanged, &NikonControl::wbmodeEditableChanged,
    &NikonControl::wbspecEditableChanged,       &NikonControl::wbtypeEditableChanged,
    &NikonControl::wbtempEditableChanged,       &NikonControl::sensitivityEditableChanged,
    &NikonControl::compressionEditableChanged,  &NikonControl::sizeEditableChanged,
    &NikonControl::meteringEditableChanged,     &NikonControl::liveViewZoomEditableChanged,
};

} // namespace

void NikonControl::setValues(Setting setting, const QStringList& values) {
    m_values[setting] = values;
    emit(this->*kValuesChanged[setting])();
}

void NikonControl::setSelected(Setting setting, uint index) {
    if (m_selected[setting] == index)
        return;
    m_selected[setting] = index;
    emit(this->*kSelectedChanged[setting])();
}

void NikonControl::setEditable(Setting setting, bool editable) {
    if (m_editable[setting] == editable)
        return;
    m_editable[setting] = editable;
    emit(this->*kEditableChanged[setting])();
}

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

void NikonControl::setConnected(bool value) {
    if (m_connected == value)
        return;
    m_connected = value;
    emit connectedChanged();
}

void NikonControl::setBusy(bool value) {
    if (m_busy == value)
        return;
    m_busy = value;
    emit busyChanged();
}

void NikonControl::setLock(bool value) {
    if (m_lock == value)
        return;
    m_lock = value;
    emit lockChanged();
}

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

void NikonControl::setShutterStep(uint value) {
    if (m_shutterStep == value)
        return;
    m_shutterStep = value;
    emit shutterStepChanged();
}

void NikonControl::setShutterDelay(uint value) {
    if (m_shutterDelay == value)
        return;
    m_shutterDelay = value;
    emit shutterDelayChanged();
}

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

void NikonControl::setBracketingCurrent(uint value) {
    if (m_bracketingCurrent == value)
        return;
    m_bracketingCurrent = value;
    emit bracketingCurrentChanged();
}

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

void NikonControl::setInterval(QTimer* timer) {
    if (m_interval == timer)
        return;
    m_interval = timer;
    emit intervalChanged();
}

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

void NikonControl::setLiveViewImage(const QImage& image) {
    m_liveViewImage = image;
    emit liveViewImageChanged();
}

void NikonControl::setDelegate(QObject* delegate) {
    if (m_delegate == delegate)
        return;
    m_delegate = delegate;
    emit delegateChanged();
}
