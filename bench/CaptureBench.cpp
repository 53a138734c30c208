// Shots and live view through NikonControl's worker over the simulated modules:
// - capture to delivery of a 50 MB RAW file sent in 1 MB chunks: time from the
//   capture request to the delegate's call on the main thread, the throughput, and
//   the bytes copied between the receive buffer and the delivered data (0 when the
//   delegate gets the very buffer the file was received into);
// - live view: frames per second that reach the main thread and the main thread's
//   CPU time per frame (everything it does while frames arrive, so an upper bound).
// Prints the median of several trials.

#include "CameraWorker.h"
#include "ModuleLoader.h"
#include "NikonControl.h"
#include "NikonControlDelegate.h"

#include "BenchSupport.h"
#include "QtBenchSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using bench::cpuMs;
using bench::median;
using bench::runUntil;
using bench::threadCpuMs;

constexpr int kTrials = 5;
constexpr int kModule = 2; // "Type0003 Module", a D90
constexpr uint32_t kCnkCapCompressionLevel = 0x8110;
constexpr uint32_t kCompressionRaw = 4;
constexpr uint32_t kChunk = 1u << 20;
// 16-bit mosaic: 5120 x 5120 x 2 bytes, about 50 MB.
constexpr uint32_t kWidth = 5120;
constexpr uint32_t kHeight = 5120;
constexpr int kLiveViewSeconds = 5;

class Receiver : public QObject, public NikonControlDelegate {
public:
    bool answers(Method method) const override { return method == Method::DidCaptureRAWImage; }
    void controlDidCaptureRAWImageWithData(NikonControl*, const QByteArray& raw) override {
        received = raw;
        ++count;
    }
    QByteArray received;
    int count = 0;
};

template <typename Function> Function simFunction(void* module, const char* name) {
    return reinterpret_cast<Function>(module ? dlsym(module, name) : nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("GLIMMERBOX_BUNDLES_DIR"))
        qputenv("GLIMMERBOX_BUNDLES_DIR", GLIMMERBOX_BENCH_BUNDLES_DIR);
    selectModuleSet(ModuleSet::Simulated);
    QCoreApplication app(argc, argv);
    auto control = NikonControl::create();
    if (!control) {
        std::fprintf(stderr, "the camera modules could not be loaded\n");
        return 1;
    }
    const std::string path = moduleBundlePath(moduleBundlesDirectory(), kModule);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto attach = simFunction<void (*)(const char*, double)>(module, "SimCamera_Attach");
    auto imageSize = simFunction<void (*)(uint32_t, uint32_t)>(module, "SimCamera_SetImageSize");
    auto chunkSize = simFunction<void (*)(uint32_t)>(module, "SimCamera_SetChunkSize");
    auto changeValue = simFunction<void (*)(uint32_t, uint32_t)>(module, "SimCamera_ChangeValue");
    auto rate = simFunction<void (*)(uint32_t)>(module, "SimCamera_SetAsyncRate");
    if (!attach || !imageSize || !chunkSize || !changeValue || !rate) {
        std::fprintf(stderr, "%s is not a simulated module\n", path.c_str());
        return 1;
    }
    if (module)
        dlclose(module);

    Receiver receiver;
    control->setDelegate(&receiver);
    rate(20);
    imageSize(kWidth, kHeight);
    chunkSize(kChunk);
    control->open();
    attach("D90", 0.0);
    if (!runUntil([&] { return control->connected(); })) {
        std::fprintf(stderr, "no camera attached\n");
        return 1;
    }
    changeValue(kCnkCapCompressionLevel, kCompressionRaw);
    runUntil([&] { return control->compressionSelected() == kCompressionRaw; });

    std::vector<double> deliveryMs;
    qint64 size = 0;
    qint64 copied = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const int before = receiver.count;
        QElapsedTimer clock;
        clock.start();
        control->capture();
        if (!runUntil([&] { return receiver.count > before; })) {
            std::fprintf(stderr, "no RAW delivered\n");
            return 1;
        }
        deliveryMs.push_back(clock.nsecsElapsed() / 1e6);
        size = receiver.received.size();
        if (receiver.received.constData() != control->worker()->acquisition().lastBufferAddress())
            copied += size;
        receiver.received = QByteArray(); // let the file go
        runUntil([&] { return !control->busy(); });
    }
    const double ms = median(deliveryMs);
    std::printf("capture to delivery, %.1f MB RAW in 1 MB chunks: median %.1f ms "
                "(%.0f MB/s including the simulated camera's rendering)\n",
                size / 1e6, ms, size / 1e6 / (ms / 1000.0));
    std::printf("bytes copied between receive buffer and delivery: %lld over %d files\n",
                static_cast<long long>(copied), kTrials);

    // Live view on a camera that delivers 320x212 JPEG frames.
    int frames = 0;
    QObject::connect(control.get(), &NikonControl::liveViewImageChanged, control.get(), [&] {
        if (!control->liveViewImage().isNull())
            ++frames;
    });
    control->enableLiveView();
    runUntil([&] { return frames > 0; });
    frames = 0;
    const double cpuBefore = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    // A blocking event loop, so the main thread sleeps between frames.
    QEventLoop loop;
    QTimer::singleShot(kLiveViewSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpuMs = threadCpuMs() - cpuBefore;
    control->disableLiveView();
    std::printf("live view: %.1f frames/s on the main thread, main-thread CPU %.3f ms per frame\n",
                frames / seconds, frames > 0 ? cpuMs / frames : 0.0);
    control->setDelegate(nullptr);
    return 0;
}
