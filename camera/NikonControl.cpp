#include "NikonControl.h"

#include "CameraTexts.h"
#include "CameraWorker.h"
#include "MaidClient.h"
#include "ModuleLoader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QSemaphore>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// How long close() lets a shot in flight go on, and the longest that close() and the
// destructor together wait for the worker. Main thread.
int g_inFlightMs = 1500;
int g_quitMs = 1900;
// How often an open() that found the earlier worker still closing looks again.
constexpr int kOpenRetryMs = 100;

// Read once, when the class is first used, so a change of the setting takes
// effect at the next start.
const char kEnableLegacySupport[] = "EnableLegacySupport";

void fixModuleCountOnce() {
    static const bool once = [] {
        initializeModuleCount(
            QSettings().value(QLatin1String(kEnableLegacySupport), false).toBool());
        return true;
    }();
    (void)once;
}

QStringList twoDigitTexts(int last) {
    QStringList texts;
    texts.reserve(last + 1);
    for (int i = 0; i <= last; ++i)
        texts.append(QString::asprintf("%02d", i));
    return texts;
}

// How setSettingsValueForKey takes the value of each key it accepts.
enum class KeyKind { Flag, Text, StatusText, Values, Selected, Editable };

struct KeyEntry {
    KeyKind kind;
    int setting; // a NikonControl::Setting for the triple kinds; else unused
};

const QHash<QString, KeyEntry>& keyTable() {
    static const QHash<QString, KeyEntry> table = [] {
        QHash<QString, KeyEntry> t;
        t.insert(QStringLiteral("connected"), {KeyKind::Flag, 0});
        t.insert(QStringLiteral("busy"), {KeyKind::Flag, 1});
        t.insert(QStringLiteral("name"), {KeyKind::Text, 0});
        t.insert(QStringLiteral("battery"), {KeyKind::Text, 1});
        t.insert(QStringLiteral("lens"), {KeyKind::StatusText, 0});
        t.insert(QStringLiteral("focalLength"), {KeyKind::StatusText, 1});
        t.insert(QStringLiteral("focusMode"), {KeyKind::StatusText, 2});
        t.insert(QStringLiteral("exposure"), {KeyKind::StatusText, 3});
        static const char* const kSettings[NikonControl::kSettingCount] = {
            "shutter", "aperture",    "exposureComp", "wbmode", "wbspec",   "wbtype",
            "wbtemp",  "sensitivity", "compression",  "size",   "metering", "liveViewZoom"};
        for (int s = 0; s < NikonControl::kSettingCount; ++s) {
            const QString name = QLatin1String(kSettings[s]);
            t.insert(name + QLatin1String("Values"), {KeyKind::Values, s});
            t.insert(name + QLatin1String("Selected"), {KeyKind::Selected, s});
            t.insert(name + QLatin1String("Editable"), {KeyKind::Editable, s});
        }
        return t;
    }();
    return table;
}

// The white-balance mode indices whose detail the wbspec triple shows.
constexpr uint kWbModeColorTemperature = 12;
constexpr uint kWbModeFluorescent = 2;

} // namespace

// The loaded module libraries; released when the object goes.
struct NikonControl::LoadedModules {
    ModuleBundles bundles;
};

// A worker that was still caught inside a module call when its control went: it ends
// on its own, and it keeps its thread and the modules it may still call. Kept
// reachable for the rest of the run, never destroyed (a running QThread cannot be).
struct NikonControl::AbandonedWorker {
    std::unique_ptr<QThread> thread;
    std::unique_ptr<CameraWorker> worker;
    std::unique_ptr<LoadedModules> modules;
};

std::vector<NikonControl::AbandonedWorker*>& NikonControl::abandoned() {
    static auto* workers = new std::vector<AbandonedWorker*>;
    return *workers;
}

std::unique_ptr<NikonControl> NikonControl::create() {
    fixModuleCountOnce();
    qRegisterMetaType<SettingsUpdate>();
    maidModuleEventProc = moduleEventProc;
    maidSourceEventProc = sourceEventProc;
    std::unique_ptr<NikonControl> control(new NikonControl);
    control->m_modules = std::make_unique<LoadedModules>();
    if (!loadBundles(control->m_modules->bundles)) {
        // The loader has logged the failure; the modules loaded before it are
        // released with the object.
        controlInstance = nullptr;
        return nullptr;
    }
    controlInstance = control.get();
    return control;
}

NikonControl::NikonControl()
    : m_name(camera::kNoName), m_lens(camera::kNoLens), m_focalLength(camera::kNoFocalLength),
      m_focusMode(camera::kNoFocusMode), m_exposure(camera::kNoExposure),
      m_battery(camera::kNoBattery),
      m_status(camera::statusLine(m_lens, m_focalLength, m_focusMode, m_exposure)),
      m_hours(twoDigitTexts(24)), m_minutes(twoDigitTexts(60)), m_seconds(twoDigitTexts(60)) {}

NikonControl::~NikonControl() {
    close();
    if (m_workerThread && !m_workerThread->wait(m_quitDeadline)) {
        // The worker is caught inside a module call. Left to end on its own: the
        // thread, the worker and the modules stay (never unloaded under a call), and
        // nothing of the worker reaches this object any more.
        m_worker->abandon();
        abandoned().push_back(new AbandonedWorker{std::move(m_workerThread), std::move(m_worker),
                                                  std::move(m_modules)});
        if (controlInstance == this)
            controlInstance = nullptr;
        return;
    }
    // Whatever the worker sent while it closed the modules.
    deliverQueued();
    m_worker.reset();
    m_workerThread.reset();
    if (controlInstance == this)
        controlInstance = nullptr;
    if (m_modules)
        unloadBundles(m_modules->bundles);
}

void NikonControl::setQuitBounds(int inFlightMs, int totalMs) {
    g_inFlightMs = inFlightMs;
    g_quitMs = totalMs;
}

void NikonControl::open() {
    if (m_thread != nullptr || m_openOwed)
        return;
    if (m_workerThread) {
        // Opened again after close(): the earlier worker first finishes closing the
        // modules (its waits end at once, the program being marked as ending). One
        // that is still caught in a module call is not waited for without bound: the
        // new worker starts when it has ended.
        if (!m_workerThread->wait(QDeadlineTimer(g_quitMs))) {
            m_openOwed = true;
            openWhenEnded();
            return;
        }
        deliverQueued();
        m_worker.reset();
        m_workerThread.reset();
    }
    startWorker();
}

void NikonControl::openWhenEnded() {
    // Looked at now and then rather than waited for; the thread's own end cannot be
    // connected to, as the worker is still inside the handler of that very signal.
    QTimer::singleShot(kOpenRetryMs, this, [this] {
        if (!m_openOwed)
            return;
        if (!m_workerThread->isFinished()) {
            openWhenEnded();
            return;
        }
        m_openOwed = false;
        open();
    });
}

void NikonControl::startWorker() {
    maidSetEnding(false);
    m_shotQueue->reopen();
    m_workerThread = std::make_unique<QThread>();
    m_workerThread->setObjectName(QStringLiteral("NikonControl worker"));
    m_worker = std::make_unique<CameraWorker>(this, m_shotQueue);
    m_worker->moveToThread(m_workerThread.get());
    CameraWorker* worker = m_worker.get();
    // Both run on the worker thread: the modules are opened before its event loop
    // starts and closed after the loop has ended.
    connect(m_workerThread.get(), &QThread::started, worker, &CameraWorker::run,
            Qt::DirectConnection);
    connect(m_workerThread.get(), &QThread::finished, worker, &CameraWorker::finish,
            Qt::DirectConnection);
    m_workerThread->start();
    m_thread = m_workerThread.get();
    emit threadChanged();
}

void NikonControl::close() {
    m_openOwed = false;
    if (m_thread == nullptr)
        return;
    m_quitDeadline = QDeadlineTimer(g_quitMs);
    m_thread = nullptr;
    emit threadChanged();
    // No new shot: the queue refuses further entries, and the worker drops (and
    // reports) the shot requests still on their way to it.
    const std::size_t dropped = m_shotQueue->close();
    if (m_bracketing)
        setBracketing(false);
    if (m_interval != nullptr)
        m_interval->stop();
    // The worker may be waiting for this thread to apply an update (a camera
    // attaching or a transfer at quit); from now on it posts its updates without
    // waiting, and they are applied below, in order, with the pictures.
    m_worker->endPublishing();
    auto taken = std::make_shared<QSemaphore>();
    CameraWorker* worker = m_worker.get();
    QMetaObject::invokeMethod(
        worker,
        [worker, taken] {
            worker->exit();
            taken->release();
        },
        Qt::QueuedConnection);
    // The shot or transfer in flight is given its bound; then every wait and retry of
    // the worker ends at once, so it takes the request unless a module call holds it.
    if (!taken->tryAcquire(1, g_inFlightMs)) {
        maidSetEnding(true);
        taken->tryAcquire(1, static_cast<int>(std::max<qint64>(m_quitDeadline.remainingTime(), 0)));
    }
    // The modules are closed without waiting for anything.
    maidSetEnding(true);
    for (std::size_t i = 0; i < dropped; ++i)
        captureFailed(NikonControlDelegate::CaptureFailure::NotTaken);
    deliverQueued();
}

void NikonControl::deliverQueued() {
    // Only the calls posted to this object, in the order they were sent: the
    // pictures, failure reports and property updates of the worker. This is not an
    // event loop; nothing else runs.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void NikonControl::setSettingsValueForKey(const SettingsUpdate& update) {
    Q_ASSERT(QThread::currentThread() == QObject::thread());
    const auto found = keyTable().constFind(update.key);
    if (found == keyTable().constEnd())
        return;
    const KeyEntry entry = found.value();
    const QVariant& value = update.value;
    switch (entry.kind) {
    case KeyKind::Flag:
        if (entry.setting == 0)
            setConnected(value.toBool());
        else
            setBusy(value.toBool());
        return;
    case KeyKind::Text:
        if (entry.setting == 0)
            setName(value.toString());
        else
            setBattery(value.toString());
        return;
    case KeyKind::StatusText:
        switch (entry.setting) {
        case 0:
            setLens(value.toString());
            break;
        case 1:
            setFocalLength(value.toString());
            break;
        case 2:
            setFocusMode(value.toString());
            break;
        default:
            setExposure(value.toString());
            break;
        }
        rebuildStatus();
        return;
    case KeyKind::Values:
        setValues(static_cast<Setting>(entry.setting), value.toStringList());
        break;
    case KeyKind::Selected:
        setSelected(static_cast<Setting>(entry.setting), value.toUInt());
        break;
    case KeyKind::Editable:
        setEditable(static_cast<Setting>(entry.setting), value.toBool());
        break;
    }
    mirrorWhiteBalance(update.key);
}

void NikonControl::rebuildStatus() {
    setStatus(camera::statusLine(m_lens, m_focalLength, m_focusMode, m_exposure));
}

void NikonControl::mirrorWhiteBalance(const QString& key) {
    const uint mode = m_selected[WbMode];
    const Setting detail = mode == kWbModeColorTemperature ? WbTemp
                           : mode == kWbModeFluorescent    ? WbType
                                                           : kSettingCount;
    if (key == QLatin1String("wbmodeSelected")) {
        if (detail == kSettingCount) {
            setValues(WbSpec, QStringList());
            setSelected(WbSpec, 0);
            setEditable(WbSpec, false);
        } else {
            // The lists are implicitly shared: wbspecValues holds the same list as
            // its source, never a dangling one.
            setValues(WbSpec, m_values[detail]);
            setSelected(WbSpec, m_selected[detail]);
            setEditable(WbSpec, m_editable[detail]);
        }
        return;
    }
    if (detail == kSettingCount)
        return;

    const QString detailName =
        detail == WbTemp ? QStringLiteral("wbtemp") : QStringLiteral("wbtype");
    Setting from;
    Setting to;
    QString member;
    if (key.startsWith(detailName)) {
        from = detail;
        to = WbSpec;
        member = key.mid(detailName.size());
    } else if (key.startsWith(QLatin1String("wbspec"))) {
        from = WbSpec;
        to = detail;
        member = key.mid(6);
    } else {
        return;
    }
    if (member == QLatin1String("Values"))
        setValues(to, m_values[from]);
    else if (member == QLatin1String("Selected"))
        setSelected(to, m_selected[from]);
    else if (member == QLatin1String("Editable"))
        setEditable(to, m_editable[from]);
}
