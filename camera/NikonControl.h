#pragma once
// The camera-control object: mirrors the attached camera as observable properties
// (status texts and one setting triple per camera setting) and runs the worker
// thread that owns every call into the camera modules.
//
// Threads: the object lives on the main thread. The status texts, the setting
// triples, `connected` and `busy` are written there only, through
// setSettingsValueForKey(). The worker (CameraWorker) publishes them one at a time
// and waits for each.
//
// Change signals: the text, list, buffer, image and queue properties signal on
// every write, also of an equal value (observers of the status line and of the
// value lists rely on hearing every publish). Flags, numbers and the object
// references signal only when the value changes; a write of the same value is
// silent.

#include "NikonControlDelegate.h"
#include "SettingsUpdate.h"
#include "ShotQueue.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariantList>

#include <atomic>
#include <memory>
#include <vector>

class CameraWorker;

class NikonControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString lens READ lens WRITE setLens NOTIFY lensChanged)
    Q_PROPERTY(QString focalLength READ focalLength WRITE setFocalLength NOTIFY focalLengthChanged)
    Q_PROPERTY(QString focusMode READ focusMode WRITE setFocusMode NOTIFY focusModeChanged)
    Q_PROPERTY(QString exposure READ exposure WRITE setExposure NOTIFY exposureChanged)
    Q_PROPERTY(QString battery READ battery WRITE setBattery NOTIFY batteryChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QStringList shutterValues READ shutterValues WRITE setShutterValues NOTIFY
                   shutterValuesChanged)
    Q_PROPERTY(uint shutterSelected READ shutterSelected WRITE setShutterSelected NOTIFY
                   shutterSelectedChanged)
    Q_PROPERTY(bool shutterEditable READ shutterEditable WRITE setShutterEditable NOTIFY
                   shutterEditableChanged)
    Q_PROPERTY(QStringList apertureValues READ apertureValues WRITE setApertureValues NOTIFY
                   apertureValuesChanged)
    Q_PROPERTY(uint apertureSelected READ apertureSelected WRITE setApertureSelected NOTIFY
                   apertureSelectedChanged)
    Q_PROPERTY(bool apertureEditable READ apertureEditable WRITE setApertureEditable NOTIFY
                   apertureEditableChanged)
    Q_PROPERTY(QStringList exposureCompValues READ exposureCompValues WRITE setExposureCompValues
                   NOTIFY exposureCompValuesChanged)
    Q_PROPERTY(uint exposureCompSelected READ exposureCompSelected WRITE setExposureCompSelected
                   NOTIFY exposureCompSelectedChanged)
    Q_PROPERTY(bool exposureCompEditable READ exposureCompEditable WRITE setExposureCompEditable
                   NOTIFY exposureCompEditableChanged)
    Q_PROPERTY(
        QStringList wbmodeValues READ wbmodeValues WRITE setWbmodeValues NOTIFY wbmodeValuesChanged)
    Q_PROPERTY(uint wbmodeSelected READ wbmodeSelected WRITE setWbmodeSelected NOTIFY
                   wbmodeSelectedChanged)
    Q_PROPERTY(bool wbmodeEditable READ wbmodeEditable WRITE setWbmodeEditable NOTIFY
                   wbmodeEditableChanged)
    Q_PROPERTY(
        QStringList wbspecValues READ wbspecValues WRITE setWbspecValues NOTIFY wbspecValuesChanged)
    Q_PROPERTY(uint wbspecSelected READ wbspecSelected WRITE setWbspecSelected NOTIFY
                   wbspecSelectedChanged)
    Q_PROPERTY(bool wbspecEditable READ wbspecEditable WRITE setWbspecEditable NOTIFY
                   wbspecEditableChanged)
    Q_PROPERTY(
        QStringList wbtypeValues READ wbtypeValues WRITE setWbtypeValues NOTIFY wbtypeValuesChanged)
    Q_PROPERTY(uint wbtypeSelected READ wbtypeSelected WRITE setWbtypeSelected NOTIFY
                   wbtypeSelectedChanged)
    Q_PROPERTY(bool wbtypeEditable READ wbtypeEditable WRITE setWbtypeEditable NOTIFY
                   wbtypeEditableChanged)
    Q_PROPERTY(
        QStringList wbtempValues READ wbtempValues WRITE setWbtempValues NOTIFY wbtempValuesChanged)
    Q_PROPERTY(uint wbtempSelected READ wbtempSelected WRITE setWbtempSelected NOTIFY
                   wbtempSelectedChanged)
    Q_PROPERTY(bool wbtempEditable READ wbtempEditable WRITE setWbtempEditable NOTIFY
                   wbtempEditableChanged)
    Q_PROPERTY(QStringList sensitivityValues READ sensitivityValues WRITE setSensitivityValues
                   NOTIFY sensitivityValuesChanged)
    Q_PROPERTY(uint sensitivitySelected READ sensitivitySelected WRITE setSensitivitySelected NOTIFY
                   sensitivitySelectedChanged)
    Q_PROPERTY(bool sensitivityEditable READ sensitivityEditable WRITE setSensitivityEditable NOTIFY
                   sensitivityEditableChanged)
    Q_PROPERTY(QStringList compressionValues READ compressionValues WRITE setCompressionValues
                   NOTIFY compressionValuesChanged)
    Q_PROPERTY(uint compressionSelected READ compressionSelected WRITE setCompressionSelected NOTIFY
                   compressionSelectedChanged)
    Q_PROPERTY(bool compressionEditable READ compressionEditable WRITE setCompressionEditable NOTIFY
                   compressionEditableChanged)
    Q_PROPERTY(QStringList sizeValues READ sizeValues WRITE setSizeValues NOTIFY sizeValuesChanged)
    Q_PROPERTY(uint sizeSelected READ sizeSelected WRITE setSizeSelected NOTIFY sizeSelectedChanged)
    Q_PROPERTY(bool sizeEditable READ sizeEditable WRITE setSizeEditable NOTIFY sizeEditableChanged)
    Q_PROPERTY(QStringList meteringValues READ meteringValues WRITE setMeteringValues NOTIFY
                   meteringValuesChanged)
    Q_PROPERTY(uint meteringSelected READ meteringSelected WRITE setMeteringSelected NOTIFY
                   meteringSelectedChanged)
    Q_PROPERTY(bool meteringEditable READ meteringEditable WRITE setMeteringEditable NOTIFY
                   meteringEditableChanged)
    Q_PROPERTY(QStringList liveViewZoomValues READ liveViewZoomValues WRITE setLiveViewZoomValues
                   NOTIFY liveViewZoomValuesChanged)
    Q_PROPERTY(uint liveViewZoomSelected READ liveViewZoomSelected WRITE setLiveViewZoomSelected
                   NOTIFY liveViewZoomSelectedChanged)
    Q_PROPERTY(bool liveViewZoomEditable READ liveViewZoomEditable WRITE setLiveViewZoomEditable
                   NOTIFY liveViewZoomEditableChanged)
    Q_PROPERTY(bool connected READ connected WRITE setConnected NOTIFY connectedChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(bool lock READ lock WRITE setLock NOTIFY lockChanged)
    Q_PROPERTY(bool bracketing READ bracketing WRITE setBracketing NOTIFY bracketingChanged)
    Q_PROPERTY(bool rawjpeg READ rawjpeg WRITE setRawjpeg NOTIFY rawjpegChanged)
    Q_PROPERTY(bool canLiveView READ canLiveView WRITE setCanLiveView NOTIFY canLiveViewChanged)
    Q_PROPERTY(bool inLiveView READ inLiveView WRITE setInLiveView NOTIFY inLiveViewChanged)
    Q_PROPERTY(QString liveViewMessage READ liveViewMessage WRITE setLiveViewMessage NOTIFY
                   liveViewMessageChanged)
    Q_PROPERTY(uint shutterMin READ shutterMin WRITE setShutterMin NOTIFY shutterMinChanged)
    Q_PROPERTY(uint shutterMax READ shutterMax WRITE setShutterMax NOTIFY shutterMaxChanged)
    Q_PROPERTY(uint shutterStep READ shutterStep WRITE setShutterStep NOTIFY shutterStepChanged)
    Q_PROPERTY(uint shutterDelay READ shutterDelay WRITE setShutterDelay NOTIFY shutterDelayChanged)
    Q_PROPERTY(
        uint intervalHours READ intervalHours WRITE setIntervalHours NOTIFY intervalHoursChanged)
    Q_PROPERTY(uint intervalMinutes READ intervalMinutes WRITE setIntervalMinutes NOTIFY
                   intervalMinutesChanged)
    Q_PROPERTY(uint intervalSeconds READ intervalSeconds WRITE setIntervalSeconds NOTIFY
                   intervalSecondsChanged)
    Q_PROPERTY(uint bracketingCurrent READ bracketingCurrent WRITE setBracketingCurrent NOTIFY
                   bracketingCurrentChanged)
    Q_PROPERTY(uint bracketingCount READ bracketingCount WRITE setBracketingCount NOTIFY
                   bracketingCountChanged)
    Q_PROPERTY(QStringList hours READ hours WRITE setHours NOTIFY hoursChanged)
    Q_PROPERTY(QStringList minutes READ minutes WRITE setMinutes NOTIFY minutesChanged)
    Q_PROPERTY(QStringList seconds READ seconds WRITE setSeconds NOTIFY secondsChanged)
    Q_PROPERTY(QTimer* interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(QVariantList captureQueue READ captureQueue WRITE setCaptureQueue NOTIFY
                   captureQueueChanged)
    Q_PROPERTY(QByteArray data READ data WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(QByteArray data2 READ data2 WRITE setData2 NOTIFY data2Changed)
    Q_PROPERTY(
        QImage liveViewImage READ liveViewImage WRITE setLiveViewImage NOTIFY liveViewImageChanged)
    Q_PROPERTY(QObject* delegate READ delegate WRITE setDelegate NOTIFY delegateChanged)
    Q_PROPERTY(QThread* thread READ thread NOTIFY threadChanged)

public:
    // The camera settings that have a triple, in the order the worker publishes
    // them (wbspec, which follows the white-balance mirror, is never published).
    enum Setting {
        Shutter,
        Aperture,
        ExposureComp,
        WbMode,
        WbSpec,
        WbType,
        WbTemp,
        Sensitivity,
        Compression,
        Size,
        Metering,
        LiveViewZoom,
        kSettingCount
    };

    // Loads the camera modules (13, or 17 with the "EnableLegacySupport" setting,
    // which is read once per run). Returns null when a module cannot be loaded;
    // the loader has then written "Bundle loading failed!" to the system log and
    // the program goes on without camera control. Main thread only.
    static std::unique_ptr<NikonControl> create();

    // Closes (see close()) and waits for the worker to close the modules, then
    // unloads them. close() and this together hold the main thread for the quit
    // bound at most (2 s): a worker still caught inside a module call then is left
    // running with the modules loaded, and nothing it does later reaches this object.
    ~NikonControl() override;

    // Starts the worker thread; does nothing while it runs. When an earlier worker
    // is still closing the modules, waits for it up to the quit bound; if it has not
    // ended by then, the new worker starts once it has. Main thread.
    void open();
    // Ends shooting, in this order: no new shot is started (shots requested or queued
    // and not yet started are dropped and reported as not taken, with
    // CaptureFailure::NotTaken); the shot or transfer in flight gets up to 1.5 s to
    // end, after which every wait of the worker ends at once; once the worker has
    // taken the exit request (2 s at most from the start), every picture and report
    // it has sent is delivered to the delegate before this returns. The worker closes
    // the modules afterwards. Does nothing without a worker. Main thread.
    void close();

    // The bounds of close(): how long a shot in flight may go on, and the longest
    // that close() and the destructor together wait for the worker. For tests and
    // benchmarks; the defaults are 1500 and 1900 ms (the rest of 2 s is left for the
    // deliveries). Main thread, while no control is closing.
    static void setQuitBounds(int inFlightMs, int totalMs);

    // Applies one update: sets the property named by its key, rebuilds `status`
    // for the four texts it joins, and keeps the wbspec triple mirroring the
    // wbtemp triple (white-balance mode index 12) or the wbtype triple (index 2).
    // Unknown keys are ignored. Main thread only.
    Q_INVOKABLE void setSettingsValueForKey(const SettingsUpdate& update);

    // Read accessors.
    QStringList shutterValues() const { return m_values[Shutter]; }
    uint shutterSelected() const { return m_selected[Shutter]; }
    bool shutterEditable() const { return m_editable[Shutter]; }
    QStringList apertureValues() const { return m_values[Aperture]; }
    uint apertureSelected() const { return m_selected[Aperture]; }
    bool apertureEditable() const { return m_editable[Aperture]; }
    QStringList exposureCompValues() const { return m_values[ExposureComp]; }
    uint exposureCompSelected() const { return m_selected[ExposureComp]; }
    bool exposureCompEditable() const { return m_editable[ExposureComp]; }
    QStringList wbmodeValues() const { return m_values[WbMode]; }
    uint wbmodeSelected() const { return m_selected[WbMode]; }
    bool wbmodeEditable() const { return m_editable[WbMode]; }
    QStringList wbspecValues() const { return m_values[WbSpec]; }
    uint wbspecSelected() const { return m_selected[WbSpec]; }
    bool wbspecEditable() const { return m_editable[WbSpec]; }
    QStringList wbtypeValues() const { return m_values[WbType]; }
    uint wbtypeSelected() const { return m_selected[WbType]; }
    bool wbtypeEditable() const { return m_editable[WbType]; }
    QStringList wbtempValues() const { return m_values[WbTemp]; }
    uint wbtempSelected() const { return m_selected[WbTemp]; }
    bool wbtempEditable() const { return m_editable[WbTemp]; }
    QStringList sensitivityValues() const { return m_values[Sensitivity]; }
    uint sensitivitySelected() const { return m_selected[Sensitivity]; }
    bool sensitivityEditable() const { return m_editable[Sensitivity]; }
    QStringList compressionValues() const { return m_values[Compression]; }
    uint compressionSelected() const { return m_selected[Compression]; }
    bool compressionEditable() const { return m_editable[Compression]; }
    QStringList sizeValues() const { return m_values[Size]; }
    uint sizeSelected() const { return m_selected[Size]; }
    bool sizeEditable() const { return m_editable[Size]; }
    QStringList meteringValues() const { return m_values[Metering]; }
    uint meteringSelected() const { return m_selected[Metering]; }
    bool meteringEditable() const { return m_editable[Metering]; }
    QStringList liveViewZoomValues() const { return m_values[LiveViewZoom]; }
    uint liveViewZoomSelected() const { return m_selected[LiveViewZoom]; }
    bool liveViewZoomEditable() const { return m_editable[LiveViewZoom]; }
    QString name() const { return m_name; }
    QString lens() const { return m_lens; }
    QString focalLength() const { return m_focalLength; }
    QString focusMode() const { return m_focusMode; }
    QString exposure() const { return m_exposure; }
    QString battery() const { return m_battery; }
    QString status() const { return m_status; }
    bool connected() const { return m_connected; }
    bool busy() const { return m_busy; }
    bool lock() const { return m_lock; }
    bool bracketing() const { return m_bracketing; }
    bool rawjpeg() const { return m_rawjpeg; }
    bool canLiveView() const { return m_canLiveView; }
    bool inLiveView() const { return m_inLiveView; }
    // Why live view is not running, in words, for the live-view panel: the attached
    // camera has none, or it ended because the camera gave no picture. Empty when there
    // is nothing to say; cleared by an accepted enableLiveView() and when the camera goes.
    QString liveViewMessage() const { return m_liveViewMessage; }
    uint shutterMin() const { return m_shutterMin; }
    uint shutterMax() const { return m_shutterMax; }
    uint shutterStep() const { return m_shutterStep; }
    uint shutterDelay() const { return m_shutterDelay; }
    uint intervalHours() const { return m_intervalHours; }
    uint intervalMinutes() const { return m_intervalMinutes; }
    uint intervalSeconds() const { return m_intervalSeconds; }
    uint bracketingCurrent() const { return m_bracketingCurrent; }
    uint bracketingCount() const { return m_bracketingCount; }
    QStringList hours() const { return m_hours; }
    QStringList minutes() const { return m_minutes; }
    QStringList seconds() const { return m_seconds; }
    QTimer* interval() const { return m_interval; }
    QVariantList captureQueue() const { return m_captureQueue; }
    QByteArray data() const { return m_data; }
    QByteArray data2() const { return m_data2; }
    QImage liveViewImage() const { return m_liveViewImage; }
    QObject* delegate() const { return m_delegate; }
    // The worker thread while it runs (between open() and close()), else null.
    // This hides QObject::thread(); the object's own thread is QObject::thread().
    QThread* thread() const { return m_thread; }

    // Write accessors. The ones behind published properties are meant for
    // setSettingsValueForKey(); calling them directly skips the mirror and the
    // status rebuild.
    void setShutterValues(const QStringList& values) { setValues(Shutter, values); }
    void setShutterSelected(uint index) { setSelected(Shutter, index); }
    void setShutterEditable(bool editable) { setEditable(Shutter, editable); }
    void setApertureValues(const QStringList& values) { setValues(Aperture, values); }
    void setApertureSelected(uint index) { setSelected(Aperture, index); }
    void setApertureEditable(bool editable) { setEditable(Aperture, editable); }
    void setExposureCompValues(const QStringList& values) { setValues(ExposureComp, values); }
    void setExposureCompSelected(uint index) { setSelected(ExposureComp, index); }
    void setExposureCompEditable(bool editable) { setEditable(ExposureComp, editable); }
    void setWbmodeValues(const QStringList& values) { setValues(WbMode, values); }
    void setWbmodeSelected(uint index) { setSelected(WbMode, index); }
    void setWbmodeEditable(bool editable) { setEditable(WbMode, editable); }
    void setWbspecValues(const QStringList& values) { setValues(WbSpec, values); }
    void setWbspecSelected(uint index) { setSelected(WbSpec, index); }
    void setWbspecEditable(bool editable) { setEditable(WbSpec, editable); }
    void setWbtypeValues(const QStringList& values) { setValues(WbType, values); }
    void setWbtypeSelected(uint index) { setSelected(WbType, index); }
    void setWbtypeEditable(bool editable) { setEditable(WbType, editable); }
    void setWbtempValues(const QStringList& values) { setValues(WbTemp, values); }
    void setWbtempSelected(uint index) { setSelected(WbTemp, index); }
    void setWbtempEditable(bool editable) { setEditable(WbTemp, editable); }
    void setSensitivityValues(const QStringList& values) { setValues(Sensitivity, values); }
    void setSensitivitySelected(uint index) { setSelected(Sensitivity, index); }
    void setSensitivityEditable(bool editable) { setEditable(Sensitivity, editable); }
    void setCompressionValues(const QStringList& values) { setValues(Compression, values); }
    void setCompressionSelected(uint index) { setSelected(Compression, index); }
    void setCompressionEditable(bool editable) { setEditable(Compression, editable); }
    void setSizeValues(const QStringList& values) { setValues(Size, values); }
    void setSizeSelected(uint index) { setSelected(Size, index); }
    void setSizeEditable(bool editable) { setEditable(Size, editable); }
    void setMeteringValues(const QStringList& values) { setValues(Metering, values); }
    void setMeteringSelected(uint index) { setSelected(Metering, index); }
    void setMeteringEditable(bool editable) { setEditable(Metering, editable); }
    void setLiveViewZoomValues(const QStringList& values) { setValues(LiveViewZoom, values); }
    void setLiveViewZoomSelected(uint index) { setSelected(LiveViewZoom, index); }
    void setLiveViewZoomEditable(bool editable) { setEditable(LiveViewZoom, editable); }
    void setName(const QString& text);
    void setLens(const QString& text);
    void setFocalLength(const QString& text);
    void setFocusMode(const QString& text);
    void setExposure(const QString& text);
    void setBattery(const QString& text);
    void setStatus(const QString& text);
    void setConnected(bool value);
    void setBusy(bool value);
    void setLock(bool value);
    void setBracketing(bool value);
    void setRawjpeg(bool value);
    void setCanLiveView(bool value);
    void setInLiveView(bool value);
    void setLiveViewMessage(const QString& text);
    void setShutterMin(uint value);
    void setShutterMax(uint value);
    void setShutterStep(uint value);
    void setShutterDelay(uint value);
    void setIntervalHours(uint value);
    void setIntervalMinutes(uint value);
    void setIntervalSeconds(uint value);
    void setBracketingCurrent(uint value);
    void setBracketingCount(uint value);
    void setHours(const QStringList& texts);
    void setMinutes(const QStringList& texts);
    void setSeconds(const QStringList& texts);
    // Not owned: the timer's parent owns it.
    void setInterval(QTimer* timer);
    void setCaptureQueue(const QVariantList& queue);
    void setData(const QByteArray& bytes);
    void setData2(const QByteArray& bytes);
    void setLiveViewImage(const QImage& image);
    // Not owned; held weakly, so a delegate that goes away reads as null.
    void setDelegate(QObject* delegate);

    // The worker, for the module callbacks that run on its thread. Fixed for the
    // object's life; null only while no worker was ever started.
    CameraWorker* worker() const { return m_worker.get(); }

    // ---- Setting changes, capture and live view (main thread) ----

    // The write of a bound control or of the live-view zoom menu. For the ten
    // setting keys (shutterSelected, apertureSelected, exposureCompSelected,
    // wbmodeSelected, wbspecSelected, sensitivitySelected, compressionSelected,
    // sizeSelected, meteringSelected, liveViewZoomSelected) the new index shows at
    // once and goes to the camera; when it cannot be sent it snaps back on a later
    // pass of the event loop, and when the camera refuses it the worker shows the
    // old index again. Any other key is a plain property write.
    void setValue(const QString& key, const QVariant& value);

    // A camera is connected, no shot or transfer is in progress and the worker
    // runs. Requests that fail it are dropped without a report.
    bool requestGuard() const;

    // One shot at the camera's settings.
    void capture();
    // A series of `count` shots, each started when the previous one completed.
    void captureWithNumberOfShots(uint count);
    // A shutter-speed series from min(shutterMin, shutterMax) to the larger end in
    // steps of shutterStep + 1 (the larger end always shot), shutterDelay half
    // seconds apart.
    void startBracketing();
    // Drops the shots not yet started and ends the bracketing state.
    void stopBracketing();
    // One shot per period of intervalHours/Minutes/Seconds while no shot is in
    // progress or requested, first one period after the start; holds `lock`. While
    // the camera is away the ticks request nothing and shooting waits; it goes on at
    // the first tick after a camera is attached again.
    void startInterval();
    // Requests no further shot and drops the one requested but not yet started; a
    // shot already released still completes and is delivered. Gives up interval
    // shooting's hold on `lock`.
    void stopInterval();

    // Switch the camera's live view on or off. enableLiveView() always takes live
    // view's hold on `lock` and disableLiveView() always gives it up, whether or not
    // the request guard lets the request through; `lock` stays YES while interval
    // shooting holds it too (and the other way round).
    void enableLiveView();
    void disableLiveView();
    // The worker ended live view on its own: the camera gave no picture for several
    // frames in a row. Live view is off, the picture cleared, the capture commands are
    // unlocked (unless interval shooting holds them) and liveViewMessage says why.
    void liveViewFailed();

    // The shots still queued; see ShotQueue for who may touch it.
    ShotQueue& shotQueue() { return *m_shotQueue; }
    // Sets `captureQueue` to the queue's entries as they are now, each a map with
    // "delay" (seconds) and, for a bracketing step, "shutter".
    void showCaptureQueue();
    std::shared_ptr<ShotQueue> sharedShotQueue() const { return m_shotQueue; }

    // Deliveries from the worker: each is forwarded to the delegate when it answers
    // the matching method, else dropped (and the picture counts as not saved).
    void didCaptureRAWImageWithData(const QByteArray& raw);
    void didCaptureJPEGImageWithData(const QByteArray& jpeg);
    void didCaptureTIFFImageWithData(const QByteArray& tiff);
    void didCaptureRAWImageWithDataAndJPEGImageWithData(const QByteArray& raw,
                                                        const QByteArray& jpeg);
    // Called by the delegate from inside one of its image methods: the files it was
    // handed could not be written whole anywhere. A camera that keeps its pictures until
    // the program has them then keeps this one. Main thread.
    void pictureNotSaved();
    void captureFailedWithOutOfFocus(bool outOfFocus);
    // A shot that gave no picture, or less than it should: to the delegate's reason
    // method when it answers it, else as captureFailedWithOutOfFocus().
    void captureFailed(NikonControlDelegate::CaptureFailure reason);
    // The last shot of a bracketing series completed.
    void bracketingFinished();
    // The camera went: every series ends (the worker has emptied the queue) while
    // interval shooting waits for a camera. The delegate hears it once: as
    // CaptureFailure::CameraGone when a shot or its picture was under way (`cutOff`),
    // else as CameraGoneBetweenShots when a series still had shots to take.
    void seriesEndedByCameraGone(bool cutOff, bool seriesLeft);

signals:
    void shutterValuesChanged();
    void shutterSelectedChanged();
    void shutterEditableChanged();
    void apertureValuesChanged();
    void apertureSelectedChanged();
    void apertureEditableChanged();
    void exposureCompValuesChanged();
    void exposureCompSelectedChanged();
    void exposureCompEditableChanged();
    void wbmodeValuesChanged();
    void wbmodeSelectedChanged();
    void wbmodeEditableChanged();
    void wbspecValuesChanged();
    void wbspecSelectedChanged();
    void wbspecEditableChanged();
    void wbtypeValuesChanged();
    void wbtypeSelectedChanged();
    void wbtypeEditableChanged();
    void wbtempValuesChanged();
    void wbtempSelectedChanged();
    void wbtempEditableChanged();
    void sensitivityValuesChanged();
    void sensitivitySelectedChanged();
    void sensitivityEditableChanged();
    void compressionValuesChanged();
    void compressionSelectedChanged();
    void compressionEditableChanged();
    void sizeValuesChanged();
    void sizeSelectedChanged();
    void sizeEditableChanged();
    void meteringValuesChanged();
    void meteringSelectedChanged();
    void meteringEditableChanged();
    void liveViewZoomValuesChanged();
    void liveViewZoomSelectedChanged();
    void liveViewZoomEditableChanged();
    void nameChanged();
    void lensChanged();
    void focalLengthChanged();
    void focusModeChanged();
    void exposureChanged();
    void batteryChanged();
    void statusChanged();
    void connectedChanged();
    void busyChanged();
    void lockChanged();
    void bracketingChanged();
    void rawjpegChanged();
    void canLiveViewChanged();
    void inLiveViewChanged();
    void liveViewMessageChanged();
    void shutterMinChanged();
    void shutterMaxChanged();
    void shutterStepChanged();
    void shutterDelayChanged();
    void intervalHoursChanged();
    void intervalMinutesChanged();
    void intervalSecondsChanged();
    void bracketingCurrentChanged();
    void bracketingCountChanged();
    void hoursChanged();
    void minutesChanged();
    void secondsChanged();
    void intervalChanged();
    void captureQueueChanged();
    void dataChanged();
    void data2Changed();
    void liveViewImageChanged();
    void delegateChanged();
    void threadChanged();

private:
    NikonControl();

    void setValues(Setting setting, const QStringList& values);
    void setSelected(Setting setting, uint index);
    void setEditable(Setting setting, bool editable);
    void emitValuesChanged(Setting setting);
    void emitSelectedChanged(Setting setting);
    void emitEditableChanged(Setting setting);
    void rebuildStatus();
    void mirrorWhiteBalance(const QString& key);

    QString m_name;
    QString m_lens;
    QString m_focalLength;
    QString m_focusMode;
    QString m_exposure;
    QString m_battery;
    QString m_status;
    bool m_connected = false;
    bool m_busy = false;
    bool m_lock = false;
    bool m_bracketing = false;
    bool m_rawjpeg = false;
    bool m_canLiveView = false;
    bool m_inLiveView = false;
    QString m_liveViewMessage;
    uint m_shutterMin = 0;
    uint m_shutterMax = 0;
    uint m_shutterStep = 0;
    uint m_shutterDelay = 0;
    uint m_intervalHours = 0;
    uint m_intervalMinutes = 0;
    uint m_intervalSeconds = 0;
    uint m_bracketingCurrent = 0;
    uint m_bracketingCount = 0;
    QStringList m_hours;
    QStringList m_minutes;
    QStringList m_seconds;
    QStringList m_values[kSettingCount];
    uint m_selected[kSettingCount] = {};
    bool m_editable[kSettingCount] = {};
    QTimer* m_interval = nullptr;
    QVariantList m_captureQueue;
    QByteArray m_data;
    QByteArray m_data2;
    QImage m_liveViewImage;
    QPointer<QObject> m_delegate;
    QThread* m_thread = nullptr; // the `thread` property: null after close()

    // The worker and its thread outlive close(): the thread keeps running until
    // the modules are closed, and the destructor joins it.
    std::unique_ptr<QThread> m_workerThread;
    std::unique_ptr<CameraWorker> m_worker;
    struct LoadedModules;
    std::unique_ptr<LoadedModules> m_modules;
    struct AbandonedWorker;
    static std::vector<AbandonedWorker*>& abandoned();

    void intervalTick();
    // Who holds `lock`: it is YES while any of them does. A direct setLock() write
    // overrides it until the next change of a holder.
    enum LockHolder : unsigned { Interval = 1u, LiveView = 2u };
    void holdLock(LockHolder holder, bool held);
    unsigned m_lockHolders = 0;
    // The interval run in progress, shared with the shots it has requested: a shot
    // still waiting on the worker when stopInterval() clears it is dropped there.
    // Written on the main thread only; read by the worker.
    std::shared_ptr<std::atomic<bool>> m_intervalRun;
    // An interval shot was requested and the worker has not yet taken it. While it
    // is, ticks request nothing more, so shots never pile up behind a slow camera.
    // Main thread.
    bool m_intervalShotPending = false;
    void startWorker();
    void openWhenEnded();
    // Delivers what the worker has sent to this object and not yet been delivered.
    void deliverQueued();
    std::shared_ptr<ShotQueue> m_shotQueue = std::make_shared<ShotQueue>();
    // Set by close(): when the destructor stops waiting for the worker.
    QDeadlineTimer m_quitDeadline;
    // open() found the earlier worker still closing: started when it has ended.
    bool m_openOwed = false;
};
