// A camera that answers every release with 152 (try again), through NikonControl's
// worker over the simulated modules:
// - the worker thread's CPU while it retries, as a share of one core;
// - how long the main thread is held when the program quits during such a storm:
//   close() and the destruction of the control object, each, and the longer of them.
// Prints the median of several trials.

#include "CameraWorker.h"
#include "MaidInterface.h"
#include "ModuleLoader.h"
#include "NikonControl.h"

#include "BenchSupport.h"
#include "QtBenchSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <dlfcn.h>
#include <pthread.h>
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
constexpr int kStormMs = 2000;

template <typename Function> Function simFunction(void* module, const char* name) {
    return reinterpret_cast<Function>(module ? dlsym(module, name) : nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("GLIMMERBOX_BUNDLES_DIR"))
        qputenv("GLIMMERBOX_BUNDLES_DIR", GLIMMERBOX_BENCH_BUNDLES_DIR);
    selectModuleSet(ModuleSet::Simulated);
    QCoreApplication app(argc, argv);

    std::vector<double> workerShare;
    std::vector<double> closeMs;
    std::vector<double> destroyMs;
    std::vector<double> longestMs;
    for (int trial = 0; trial < kTrials; ++trial) {
        auto control = NikonControl::create();
        if (!control) {
            std::fprintf(stderr, "the camera modules could not be loaded\n");
            return 1;
        }
        const std::string path = moduleBundlePath(moduleBundlesDirectory(), kModule);
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto reset = simFunction<void (*)()>(module, "SimCamera_Reset");
        auto attach = simFunction<void (*)(const char*, double)>(module, "SimCamera_Attach");
        auto rate = simFunction<void (*)(uint32_t)>(module, "SimCamera_SetAsyncRate");
        auto inject = simFunction<void (*)(uint32_t, uint32_t, int32_t, uint32_t)>(
            module, "SimCamera_InjectResult");
        if (module)
            dlclose(module);
        if (!reset || !attach || !rate || !inject) {
            std::fprintf(stderr, "%s is not a simulated module\n", path.c_str());
            return 1;
        }
        reset();
        rate(20);
        control->open();
        attach("D90", 0.0);
        if (!runUntil([&] { return control->connected(); }, 20000)) {
            std::fprintf(stderr, "no camera attached\n");
            return 1;
        }
        // The worker's own CPU clock, read on the worker while it is idle.
        clockid_t workerClock{};
        QMetaObject::invokeMethod(
            control->worker(),
            [&workerClock] { pthread_getcpuclockid(pthread_self(), &workerClock); },
            Qt::BlockingQueuedConnection);

        inject(MAIDCommandStartCapability, CNkCapAFCapture, MAIDResultRetry, 0xFFFFFFFFu);
        control->capture();
        if (!runUntil([&] { return control->busy(); }, 20000)) {
            std::fprintf(stderr, "the shot did not start\n");
            return 1;
        }
        const double cpuBefore = cpuMs(workerClock);
        QElapsedTimer wall;
        wall.start();
        // A blocking event loop, so the main thread sleeps while the worker retries.
        QEventLoop loop;
        QTimer::singleShot(kStormMs, &loop, &QEventLoop::quit);
        loop.exec();
        workerShare.push_back((cpuMs(workerClock) - cpuBefore) / (wall.nsecsElapsed() / 1e6));

        QElapsedTimer clock;
        clock.start();
        control->close();
        const double closing = clock.nsecsElapsed() / 1e6;
        clock.restart();
        control.reset();
        const double destroying = clock.nsecsElapsed() / 1e6;
        closeMs.push_back(closing);
        destroyMs.push_back(destroying);
        longestMs.push_back(std::max(closing, destroying));
    }
    std::printf("worker CPU while the camera answers 152: median %.2f %% of a core "
                "(goal < 5 %%)\n",
                median(workerShare) * 100.0);
    std::printf("quitting during the storm: close() median %.1f ms, destruction median %.1f ms; "
                "longest main-thread block median %.1f ms, worst %.1f ms (goal < 2000 ms)\n",
                median(closeMs), median(destroyMs), median(longestMs),
                *std::max_element(longestMs.begin(), longestMs.end()));
    return 0;
}
