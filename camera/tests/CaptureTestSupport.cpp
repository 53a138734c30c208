/*
 * Supporting code for the capture tests. A gtest environment points QSettings at a temporary
 * folder with legacy support on. RecordingDelegate stores each delegate callback with its arrival
 * time, the control's busy flag and its thread. SimFaults finds exported control functions in an
 * already loaded simulated module and calls them. CaptureFixture builds the control, the simulated
 * modules, the entry log and the delegate, then tears them down in a fixed order. The free helpers
 * wait for the worker thread through queued round trips or poll counts.
 */
#include "CaptureTestSupport.h"

#include "CameraWorker.h"
#include "ModuleLoader.h"
#include "NikonControlTestSupport.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Passed to setAsyncRate for every simulated module in CaptureFixture::SetUp.
constexpr uint32_t kFastPolling = 20;

// Settings of these tests live in a folder of their own, with legacy support on, so
// that they neither read nor change the user's.
class LegacySettingsEnvironment : public ::testing::Environment {
public:
    // Both native and INI user paths are redirected, so whichever format QSettings picks lands in
    // the temporary folder. The flag is written there before any test runs.
    void SetUp() override {
        m_dir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir->path());
        QSettings().setValue(QStringLiteral("EnableLegacySupport"), true);
    }
    // Deleting the QTemporaryDir removes the folder and every setting written into it.
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Registered during static initialisation. gtest takes ownership of the environment and runs SetUp
// before all tests.
[[maybe_unused]] ::testing::Environment* const kSettingsEnvironment =
    ::testing::AddGlobalTestEnvironment(new LegacySettingsEnvironment);

} // namespace

// ---- RecordingDelegate ----

RecordingDelegate::RecordingDelegate() {
    m_clock.start();
}

// The reason method also counts as unanswered when the out-of-focus method is. For example,
// unanswered={DidNotCaptureImage} makes both failure methods return false.
bool RecordingDelegate::answers(Method method) const {
    if (method == Method::DidNotCaptureImageWithReason &&
        unanswered.count(Method::DidNotCaptureImage) != 0)
        return false;
    return unanswered.count(method) == 0;
}

// QObject::thread() is the thread this delegate belongs to, so onMainThread is true only for calls
// arriving there. atMs counts from construction.
void RecordingDelegate::add(Call call, NikonControl* control) {
    call.busy = control->busy();
    call.atMs = m_clock.elapsed();
    call.onMainThread = QThread::currentThread() == QObject::thread();
    calls.push_back(std::move(call));
}

void RecordingDelegate::controlDidCaptureRAWImageWithData(NikonControl* control,
                                                          const QByteArray& raw) {
    add({Method::DidCaptureRAWImage, raw, {}}, control);
}

void RecordingDelegate::controlDidCaptureJPEGImageWithData(NikonControl* control,
                                                           const QByteArray& jpeg) {
    add({Method::DidCaptureJPEGImage, jpeg, {}}, control);
}

void RecordingDelegate::controlDidCaptureTIFFImageWithData(NikonControl* control,
                                                           const QByteArray& tiff) {
    add({Method::DidCaptureTIFFImage, tiff, {}}, control);
}

void RecordingDelegate::controlDidCaptureRAWImageWithDataAndJPEGImageWithData(
    NikonControl* control, const QByteArray& raw, const QByteArray& jpeg) {
    add({Method::DidCaptureRAWAndJPEGImage, raw, jpeg}, control);
}

void RecordingDelegate::controlDidFinishBracketing(NikonControl* control) {
    add({Method::DidFinishBracketing, {}, {}}, control);
}

void RecordingDelegate::controlDidNotCaptureImageWithOutOfFocus(NikonControl* control,
                                                                bool outOfFocus) {
    // Both failure methods record DidNotCaptureImage. This one leaves reason empty, so
    // count(CaptureFailure) sees only calls made through the reason method.
    Call call{Method::DidNotCaptureImage, {}, {}};
    call.outOfFocus = outOfFocus;
    add(std::move(call), control);
}

void RecordingDelegate::controlDidNotCaptureImageWithReason(NikonControl* control,
                                                            CaptureFailure reason) {
    Call call{Method::DidNotCaptureImage, {}, {}};
    call.outOfFocus = reason == CaptureFailure::OutOfFocus;
    call.reason = reason;
    add(std::move(call), control);
}

int RecordingDelegate::count(CaptureFailure reason) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const Call& c) { return c.reason == reason; }));
}

int RecordingDelegate::count(Method method) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const Call& c) { return c.method == method; }));
}

// Failures and bracketing ends are left out, and arrival order is kept.
std::vector<RecordingDelegate::Call> RecordingDelegate::images() const {
    std::vector<Call> result;
    for (const Call& c : calls) {
        if (c.method == Method::DidCaptureRAWImage || c.method == Method::DidCaptureJPEGImage ||
            c.method == Method::DidCaptureTIFFImage ||
            c.method == Method::DidCaptureRAWAndJPEGImage)
            result.push_back(c);
    }
    return result;
}

// ---- SimFaults ----

SimFaults::SimFaults(int module) {
    // RTLD_NOLOAD returns a handle only if the loader already has the bundle loaded. Nothing is
    // loaded here, and the dlclose drops just this extra reference.
    const std::string path = moduleBundlePath(moduleBundlesDirectory(), module);
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (m_handle != nullptr)
        dlclose(m_handle); // the loader keeps it loaded; only the handle is needed
}

// A missing handle or symbol gives null plus a non-fatal failure naming the symbol. Every caller
// then skips the call, and the counters return 0.
void* SimFaults::symbol(const char* name) const {
    void* found = m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
    EXPECT_NE(found, nullptr) << name;
    return found;
}

template <typename Function> Function as(void* symbol) {
    return reinterpret_cast<Function>(symbol);
}

void SimFaults::setChunkSize(uint32_t bytes) const {
    if (auto f = as<void (*)(uint32_t)>(symbol("SimCamera_SetChunkSize")))
        f(bytes);
}

void SimFaults::setImageSize(uint32_t width, uint32_t height) const {
    if (auto f = as<void (*)(uint32_t, uint32_t)>(symbol("SimCamera_SetImageSize")))
        f(width, height);
}

void SimFaults::injectShortTransfer(uint32_t missing) const {
    if (auto f = as<void (*)(uint32_t)>(symbol("SimCamera_InjectShortTransfer")))
        f(missing);
}

void SimFaults::injectOverrun(uint32_t extraBytes) const {
    if (auto f = as<void (*)(uint32_t)>(symbol("SimCamera_InjectOverrun")))
        f(extraBytes);
}

void SimFaults::injectFileKind(uint32_t kind) const {
    if (auto f = as<void (*)(uint32_t)>(symbol("SimCamera_InjectFileKind")))
        f(kind);
}

void SimFaults::injectReversedFiles() const {
    if (auto f = as<void (*)()>(symbol("SimCamera_InjectReversedFiles")))
        f();
}

void SimFaults::injectDetachDuringTransfer(uint32_t chunks) const {
    if (auto f = as<void (*)(uint32_t)>(symbol("SimCamera_InjectDetachDuringTransfer")))
        f(chunks);
}

void SimFaults::setCapabilityOperations(uint32_t objectType, uint32_t capability,
                                        uint32_t operations) const {
    if (auto f =
            as<void (*)(uint32_t, uint32_t, uint32_t)>(symbol("SimCamera_SetCapabilityOperations")))
        f(objectType, capability, operations);
}

void SimFaults::removeCapability(uint32_t objectType, uint32_t capability) const {
    if (auto f = as<void (*)(uint32_t, uint32_t)>(symbol("SimCamera_RemoveCapability")))
        f(objectType, capability);
}

void SimFaults::setDeferredCompletions(bool deferred) const {
    // The bool goes across as int 1 or 0.
    if (auto f = as<void (*)(int)>(symbol("SimCamera_SetDeferredCompletions")))
        f(deferred ? 1 : 0);
}

void SimFaults::injectCapabilityChurn(uint32_t times) const {
    if (auto f = as<void (*)(uint32_t)>(symbol("SimCamera_InjectCapabilityChurn")))
        f(times);
}

uint32_t SimFaults::takenCount() const {
    auto f = as<uint32_t (*)()>(symbol("SimCamera_TakenCount"));
    return f ? f() : 0;
}

QByteArray SimFaults::rendered(uint32_t shot, uint32_t file) const {
    auto f = as<uint32_t (*)(uint32_t, uint32_t, void*, uint32_t)>(symbol("SimCamera_TakenFile"));
    if (f == nullptr)
        return {};
    // Two calls are made. The first, with a null buffer of size 0, returns the length, and the
    // second fills the buffer. A length of 0 gives an empty array.
    QByteArray bytes(static_cast<qsizetype>(f(shot, file, nullptr, 0)), Qt::Uninitialized);
    f(shot, file, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

uint32_t SimFaults::openObjectCount() const {
    auto f = as<uint32_t (*)()>(symbol("SimCamera_OpenObjectCount"));
    return f ? f() : 0;
}

uint32_t SimFaults::pictureCount() const {
    auto f = as<uint32_t (*)()>(symbol("SimCamera_PictureCount"));
    return f ? f() : 0;
}

// ---- CaptureFixture ----

void CaptureFixture::SetUp() {
    // Any ASSERT here stops SetUp. moduleCount must exceed kModuleD70, which only happens with
    // legacy support on.
    control = NikonControl::create();
    ASSERT_NE(control, nullptr) << "the camera modules of the build could not be loaded";
    ASSERT_GT(moduleCount, static_cast<uint32_t>(kModuleD70)) << "legacy modules not loaded";
    sim = std::make_unique<SimulatedModules>();
    for (int i = 0; i < sim->count(); ++i)
        sim->setAsyncRate(i, kFastPolling);
    log = std::make_unique<EntryLog>();
    delegate = std::make_unique<RecordingDelegate>();
    // The delegate is set before open() so that no report from the worker is missed.
    control->setDelegate(delegate.get());
    control->open();
}

void CaptureFixture::TearDown() {
    // A test's fault hook captures the test's locals: none of it may run once the test
    // body has returned, as closing the control below calls the modules again.
    EntryLog::setFault(nullptr);
    // The log and the simulated modules are released only after the control, so the worker never
    // calls into them once they are gone.
    control.reset(); // joins the worker before the entry points are put back
    log.reset();
    sim.reset();
    delegate.reset();
}

void CaptureFixture::attach(int module, const char* model) {
    sim->attach(module, model);
    ASSERT_TRUE(waitUntil([&] { return control->connected(); }))
        << "no camera reported on module " << module;
}

bool CaptureFixture::waitUntilIdle(int timeoutMs) {
    return waitUntil([&] { return !control->busy(); }, timeoutMs);
}

namespace {
// Works on a copy of the log's calls. A start, set or get counts when its param equals the
// capability.
int countCalls(const EntryLog& log, uint32_t command, uint32_t capability) {
    const std::vector<EntryCall> calls = log.calls();
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const EntryCall& c) {
        return c.command == command && c.param == capability;
    }));
}
} // namespace

int CaptureFixture::starts(uint32_t capability) const {
    return countCalls(*log, MAIDCommandStartCapability, capability);
}

int CaptureFixture::sets(uint32_t capability) const {
    return countCalls(*log, MAIDCommandSetCapability, capability);
}

int CaptureFixture::reads(uint32_t capability) const {
    return countCalls(*log, MAIDCommandGetCapability, capability);
}

bool CaptureFixture::pollsPass(int module, int count) {
    return ::pollsPass(*log, module, count);
}

// The target is relative to the polls seen so far. For example, 7 polls with count 3 waits for 10.
// A timeout returns false without flushing events.
bool pollsPass(const EntryLog& log, int module, int count) {
    const int target = log.polls(module) + count;
    if (!waitUntil([&] { return log.polls(module) >= target; }))
        return false;
    // Published before the last poll began, so already posted here.
    QCoreApplication::sendPostedEvents();
    return true;
}

namespace {
// Runs `marker` on the worker; it is handed a reply to post back to this thread when what it
// waits for there has happened. Posted to this thread after everything the worker posted
// before it, the reply arrives after all of that too. It goes to the application object,
// which outlives a control that a failed wait leaves behind.
template <typename Marker> bool roundTrip(const NikonControl& control, Marker marker) {
    // The flag is shared, so a reply arriving after a timed-out wait still writes to live memory.
    const auto done = std::make_shared<std::atomic<bool>>(false);
    const auto reply = [done] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done] { done->store(true); }, Qt::QueuedConnection);
    };
    // Queued to the worker object, the marker runs on the worker's thread after everything queued
    // there earlier.
    QMetaObject::invokeMethod(
        control.worker(), [marker, reply] { marker(reply); }, Qt::QueuedConnection);
    return waitUntil([&] { return done->load(); });
}
} // namespace

bool workerCaughtUp(const NikonControl& control) {
    return roundTrip(control, [](const auto& reply) { reply(); });
}

bool workerTimerPasses(const NikonControl& control, int ms) {
    CameraWorker* worker = control.worker();
    return roundTrip(control, [worker, ms](const auto& reply) {
        // The reply runs on the worker when the timer fires, then posts back to this thread.
        QTimer::singleShot(ms, Qt::PreciseTimer, worker, reply);
    });
}

// A JPEG starts with the FF D8 marker and ends with FF D9, and anything of 4 bytes or fewer is
// rejected.
bool isJpeg(const QByteArray& bytes) {
    return bytes.size() > 4 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 &&
           uchar(bytes[bytes.size() - 2]) == 0xFF && uchar(bytes[bytes.size() - 1]) == 0xD9;
}

bool isTiffStructured(const QByteArray& bytes) {
    // These are the little-endian ("II") and big-endian ("MM") TIFF headers.
    return bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4));
}
