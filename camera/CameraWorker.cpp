#include "CameraWorker.h"

#include "CameraPublishing.h"
#include "CameraTexts.h"
#include "MaidClient.h"
#include "ModuleLoader.h"
#include "PublishGate.h"

#include <QThread>
#include <QTimer>

#include <syslog.h>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

// A module's root node and its object record, allocated as the client layer
// allocates its nodes so that its close operations can free the children.
tagRefObj* newModuleNode() {
    auto* node = static_cast<tagRefObj*>(std::calloc(1, sizeof(tagRefObj)));
    if (node == nullptr)
        return nullptr;
    node->object = static_cast<tagNkMAIDObject*>(std::calloc(1, sizeof(tagNkMAIDObject)));
    if (node->object == nullptr) {
        std::free(node);
        return nullptr;
    }
    node->id = MAID_MODULE_NODE_ID;
    node->object->clientReference = node;
    return node;
}

void freeModuleNode(tagRefObj* node) {
    if (node == nullptr)
        return;
    std::free(node->object);
    std::free(node->children);
    std::free(node->capabilities);
    std::free(node);
}

} // namespace

CameraWorker::CameraWorker(NikonControl* control, std::shared_ptr<ShotQueue> shots)
    : m_control(control), m_home(control->QObject::thread()), m_shots(std::move(shots)),
      m_gate(std::make_shared<PublishGate>()) {}

CameraWorker::~CameraWorker() = default;

namespace {
thread_local CameraWorker* t_currentWorker = nullptr;
} // namespace

void CameraWorker::endPublishing() {
    m_gate->end();
}

void CameraWorker::abandon() {
    m_gate->abandon();
}

CameraWorker* CameraWorker::current() {
    return t_currentWorker;
}

bool CameraWorker::publish(const QString& key, const QVariant& value) {
    if (key == QLatin1String("busy"))
        m_busy = value.toBool();
    const std::uint64_t ticket = m_gate->issue();
    std::shared_ptr<PublishGate> gate = m_gate;
    NikonControl* control = m_control;
    SettingsUpdate update{key, value};
    post([control, gate, ticket, update] {
        control->setSettingsValueForKey(update);
        gate->applied(ticket);
    });
    return m_gate->wait(ticket);
}

bool CameraWorker::waitForMainThread() {
    const std::uint64_t ticket = m_gate->issue();
    std::shared_ptr<PublishGate> gate = m_gate;
    post([gate, ticket] { gate->applied(ticket); });
    return m_gate->wait(ticket);
}

bool CameraWorker::deliveryKept() {
    return !m_gate->takeNotKept();
}

void CameraWorker::deliveryNotKept() {
    m_gate->notKept();
}

tagRefObj* CameraWorker::moduleNode(int index) const {
    if (index < 0 || index >= kMaxModules)
        return nullptr;
    return m_cameraDrivers[static_cast<std::size_t>(index)];
}

tagRefObj* CameraWorker::sourceNode() const {
    return maidChildWithID(moduleNode(activeModuleIndex), MAID_SOURCE_ID);
}

void CameraWorker::run() {
    t_currentWorker = this;
    openCameraDrivers();
}

void CameraWorker::exit() {
    QThread::currentThread()->quit();
}

void CameraWorker::finish() {
    closeCameraDrivers();
    t_currentWorker = nullptr;
    // The object is deleted by NikonControl after the thread has ended (or never, when
    // the control has gone meanwhile and left it behind).
    moveToThread(m_home);
}

bool CameraWorker::openModules() {
    for (int i = 0; i < static_cast<int>(moduleCount); ++i) {
        currentModuleIndex = i;
        tagRefObj* node = newModuleNode();
        if (node == nullptr) {
            currentModuleIndex = -1;
            return false;
        }
        if (!maidOpenObject(nullptr, node->object, 0)) {
            freeModuleNode(node);
            currentModuleIndex = -1;
            return false;
        }
        if (!maidEnumerateCapabilities(node->object, &node->capabilityCount, &node->capabilities)) {
            maidCloseObject(node->object);
            freeModuleNode(node);
            currentModuleIndex = -1;
            return false;
        }
        maidInstallCallbacks(node);
        if (maidCapabilitySupports(node, CNkCapModuleMode, MAIDOperationSet))
            maidSetCapability(node->object, CNkCapModuleMode, MAIDDataTypeUnsigned, 1);

        double interval = kDefaultAsyncInterval;
        uint32_t rate = 0;
        if (maidCapabilitySupports(node, CNkCapModuleAsyncRate, MAIDOperationGet) &&
            maidGetCapability(node->object, CNkCapModuleAsyncRate, MAIDDataTypeUnsignedPointer,
                              reinterpret_cast<MAIDData>(&rate)))
            interval = rate / 1000.0;
        moduleAsyncIntervals[i] = interval;
        m_cameraDrivers[static_cast<std::size_t>(i)] = node;
        currentModuleIndex = -1;
        startPolling(i);
    }
    return true;
}

bool CameraWorker::openCameraDrivers() {
    m_opening = true;
    const bool opened = openModules();
    m_opening = false;
    activeModuleIndex = -1;
    // A camera that a module found while the modules were being opened was reported
    // before its event proc was installed, or while later modules were still to be
    // opened (a module whose completions come from a later pump delivers its events
    // inside the opening's waits); such reports were passed over. So each module is
    // now asked once for what it has. A camera reported twice is opened once.
    for (int i = 0; i < static_cast<int>(moduleCount) && i < kMaxModules; ++i) {
        tagRefObj* node = m_cameraDrivers[static_cast<std::size_t>(i)];
        if (node == nullptr || activeModuleIndex != -1)
            continue;
        currentModuleIndex = i;
        maidEnumerateChildren(node->object);
        currentModuleIndex = -1;
    }
    return opened;
}

void CameraWorker::closeCameraDrivers() {
    // An attached camera's live view is switched off before its module closes.
    disableLiveView();
    stopLiveViewTimer();
    activeModuleIndex = -1;
    for (int i = 0; i < static_cast<int>(moduleCount) && i < kMaxModules; ++i) {
        stopPolling(i);
        tagRefObj*& node = m_cameraDrivers[static_cast<std::size_t>(i)];
        if (node == nullptr)
            continue;
        currentModuleIndex = i;
        maidCloseObjectTree(node);
        freeModuleNode(node);
        node = nullptr;
        currentModuleIndex = -1;
    }
}

void CameraWorker::startPolling(int index) {
    stopPolling(index);
    auto* timer = new QTimer(this);
    const double seconds = moduleAsyncIntervals[index];
    timer->setInterval(static_cast<int>(std::lround(seconds * 1000.0)));
    connect(timer, &QTimer::timeout, this, [this, index] { async(index); });
    timer->start();
    m_timers[static_cast<std::size_t>(index)] = timer;
}

void CameraWorker::stopPolling(int index) {
    QTimer*& timer = m_timers[static_cast<std::size_t>(index)];
    if (timer == nullptr)
        return;
    // Deleted later: a module event that stops polling may run inside this very
    // timer's tick.
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}

void CameraWorker::async(int index) {
    tagRefObj* node = moduleNode(index);
    if (node == nullptr)
        return;
    currentModuleIndex = index;
    maidAsync(node->object);
    if (m_attachOwedModule == index)
        retryAttach(index);
    // Pictures left on the camera by an acquisition whose listing failed.
    if (index == activeModuleIndex && m_acquisition.leftovers())
        m_acquisition.acquireLeftovers();
    currentModuleIndex = -1;
}

void CameraWorker::moduleEvent(tagRefObj* node, uint32_t event, MAIDData data) {
    if (m_opening && (event == MAIDEventChildAdded || event == MAIDEventChildRemoved))
        return; // asked for again once every module is open
    switch (event) {
    case MAIDEventCapabilityChanged:
        std::free(node->capabilities);
        node->capabilities = nullptr;
        node->capabilityCount = 0;
        maidEnumerateCapabilities(node->object, &node->capabilityCount, &node->capabilities);
        return;
    case MAIDEventChildAdded: {
        const auto id = static_cast<uint32_t>(data);
        if (maidChildWithID(node, id) != nullptr)
            return; // already open: reported again
        if (!maidOpenChild(node, id))
            return;
        tagRefObj* source = maidChildWithID(node, id);
        if (source == nullptr)
            return;
        if (source->capabilities == nullptr) {
            // The listing gave up (the camera kept changing it): published now, the
            // camera would show as connected with nothing to show or set. It is
            // listed again at the module's next poll.
            m_attachOwedModule = currentModuleIndex;
            m_attachOwedSource = id;
            return;
        }
        finishAttach(source);
        return;
    }
    case MAIDEventChildRemoved:
        if (m_attachOwedModule == currentModuleIndex)
            m_attachOwedModule = -1;
        disconnected(currentModuleIndex);
        camera::publishDefaultProperties(*this);
        maidCloseChild(node, static_cast<uint32_t>(data));
        return;
    default:
        return;
    }
}

void CameraWorker::attachInterrupted(uint32_t event, MAIDData data) {
    syslog(LOG_ERR, "%s", "Camera control ran out of memory while handling a camera event");
    if (event != MAIDEventChildAdded || currentModuleIndex < 0 || activeModuleIndex != -1)
        return;
    m_attachOwedModule = currentModuleIndex;
    m_attachOwedSource = static_cast<uint32_t>(data);
}

void CameraWorker::finishAttach(tagRefObj* source) {
    maidEnumerateChildren(source->object);
    camera::publishCameraProperties(*this, source);
    connected(currentModuleIndex);
}

void CameraWorker::retryAttach(int index) {
    tagRefObj* source = maidChildWithID(moduleNode(index), m_attachOwedSource);
    if (source == nullptr) {
        m_attachOwedModule = -1;
        return;
    }
    std::free(source->capabilities);
    source->capabilities = nullptr;
    source->capabilityCount = 0;
    if (!maidEnumerateCapabilities(source->object, &source->capabilityCount,
                                   &source->capabilities) ||
        source->capabilities == nullptr)
        return; // tried again at the next poll
    m_attachOwedModule = -1;
    // Without capabilities no callback could be installed when the camera was opened.
    maidInstallCallbacks(source);
    finishAttach(source);
}

void CameraWorker::connected(int index) {
    activeModuleIndex = currentModuleIndex;
    tagRefObj* source = sourceNode();
    std::optional<uint32_t> type;
    uint32_t code = 0;
    if (maidCapabilitySupports(source, CNkCapCameraType, MAIDOperationGet) &&
        maidGetCapability(source->object, CNkCapCameraType, MAIDDataTypeUnsignedPointer,
                          reinterpret_cast<MAIDData>(&code)))
        type = code;
    liveViewModelIndex = camera::liveViewModelIndex(activeModuleIndex, type, liveViewModelIndex);

    for (int i = 0; i < static_cast<int>(moduleCount) && i < kMaxModules; ++i) {
        if (i != index)
            stopPolling(i);
    }
    publish(QStringLiteral("connected"), true);
    const bool canLiveView =
        maidCapabilitySupports(source, CNkCapGetLiveViewImage, MAIDOperationGet);
    NikonControl* control = m_control;
    post([control, canLiveView] {
        control->setCanLiveView(canLiveView);
        // The message is empty here: the camera's going cleared it.
        if (!canLiveView)
            control->setLiveViewMessage(camera::kNoLiveView);
    });
}

void CameraWorker::stopLiveViewTimer() {
    if (m_liveViewTimer == nullptr)
        return;
    m_liveViewTimer->stop();
    m_liveViewTimer->deleteLater();
    m_liveViewTimer = nullptr;
}

void CameraWorker::disconnected(int index) {
    // The camera is gone, so its live view is not switched off.
    stopLiveViewTimer();
    NikonControl* control = m_control;
    post([control] {
        control->setInLiveView(false);
        control->setLiveViewImage(QImage());
        control->setCanLiveView(false);
        control->setLiveViewMessage(QString());
    });
    publish(QStringLiteral("connected"), false);
    // A shot or transfer cut off by the camera going away never completes. Left
    // YES, busy would refuse every later capture, even from a camera attached
    // again, until the program restarts; so the interrupted shot ends here as a
    // failed one would. Every series ends with it: left queued, its steps would be
    // fired by the next shot of a camera attached again. What was lost is told
    // apart: a shot or picture under way (pictures that a failed listing left to fetch
    // among them), or only the shots a series had still to take. A picture whose
    // transfer the going cut off has been reported already.
    const bool cutOff = !m_goneReported &&
                        ((m_shot != 0 && !m_nextShotWaiting) || m_acquisition.active() ||
                         m_acquisition.leftovers() || m_finishOwed || m_completionOwed ||
                         (m_shot != 0 && m_seriesPictures < m_seriesReleased));
    const bool seriesLeft = !m_goneReported && (m_nextShotWaiting || m_shots->size() > 0 ||
                                                m_shots->bracketing());
    m_goneReported = false;
    m_shots->clear();
    m_shots->endBracketing();
    m_finishOwed = false;
    m_shot = 0;
    m_nextShotWaiting = false;
    m_completionOwed = false;
    post([control, cutOff, seriesLeft] {
        control->showCaptureQueue();
        control->seriesEndedByCameraGone(cutOff, seriesLeft);
    });
    m_acquisition.cameraGone();
    if (m_busy)
        publish(QStringLiteral("busy"), false);
    for (int i = 0; i < static_cast<int>(moduleCount) && i < kMaxModules; ++i) {
        if (i != index && m_cameraDrivers[static_cast<std::size_t>(i)] != nullptr)
            startPolling(i);
    }
    liveViewModelIndex = -1;
    activeModuleIndex = -1;
}

void moduleEventProc(MAIDRef reference, uint32_t event, MAIDData data) noexcept {
    auto* context = static_cast<MAIDProcContext*>(reference);
    if (context == nullptr || context->control == nullptr || context->node == nullptr)
        return;
    CameraWorker* worker = CameraWorker::current();
    if (worker == nullptr)
        return;
    try {
        worker->moduleEvent(context->node, event, data);
    } catch (...) {
        // Out of memory: the event is lost, the module goes on. A camera whose
        // publishing was cut off is published again at its module's next poll.
        worker->attachInterrupted(event, data);
    }
}
