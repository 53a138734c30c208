// Camera attach and detach through NikonControl's worker over the simulated
// modules: how long the worker takes to publish every property of a camera to
// the main thread (one waited round trip per property) and to restore the
// no-camera values. Prints the median of several trials.

#include "ModuleLoader.h"
#include "NikonControl.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using bench::median;

// Each trial attaches and then detaches the simulated camera once, so 15 samples go into each
// median.
constexpr int kTrials = 15;

// Pumps the main thread's event loop in slices of up to 5 ms, so queued signals from the worker
// get delivered; returns false after 10 s, and main then exits with 1.
bool runUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Points the module loader at the built bundles unless the environment already names a folder.
    if (qEnvironmentVariableIsEmpty("GLIMMERBOX_BUNDLES_DIR"))
        qputenv("GLIMMERBOX_BUNDLES_DIR", GLIMMERBOX_BENCH_BUNDLES_DIR);
    selectModuleSet(ModuleSet::Simulated);
    QCoreApplication app(argc, argv);
    auto control = NikonControl::create();
    if (!control) {
        std::fprintf(stderr, "the camera modules could not be loaded\n");
        return 1;
    }
    const std::string path = moduleBundlePath(moduleBundlesDirectory(), 0);
    // RTLD_NOLOAD returns a handle only when the bundle at index 0 is already in the process; it
    // loads nothing, a null handle ends the run with the error below, and the reference it adds is
    // released by the dlclose at the end.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto attach = reinterpret_cast<void (*)(const char*, double)>(
        module ? dlsym(module, "SimCamera_Attach") : nullptr);
    auto detach =
        reinterpret_cast<void (*)()>(module ? dlsym(module, "SimCamera_Detach") : nullptr);
    auto rate = reinterpret_cast<void (*)(uint32_t)>(
        module ? dlsym(module, "SimCamera_SetAsyncRate") : nullptr);
    if (!attach || !detach || !rate) {
        std::fprintf(stderr, "%s is not a simulated module\n", path.c_str());
        return 1;
    }
    rate(5);

    QElapsedTimer clock;
    qint64 firstPublish = -1;
    // Records the time of the first nameChanged in a trial; the trial loop sets firstPublish back
    // to -1 before each attach.
    QObject::connect(control.get(), &NikonControl::nameChanged, [&] {
        if (firstPublish < 0)
            firstPublish = clock.nsecsElapsed();
    });

    control->open();
    std::vector<double> attachMs;
    std::vector<double> detachMs;
    for (int trial = 0; trial < kTrials; ++trial) {
        firstPublish = -1;
        clock.start();
        attach("D300", 0.0);
        if (!runUntil([&] { return control->connected(); }))
            return 1;
        // Attach time runs from the first published property to connected, not from the attach
        // call: a first publish at 2 ms and connected at 40 ms give 38 ms.
        attachMs.push_back((clock.nsecsElapsed() - firstPublish) / 1e6);

        clock.start();
        detach();
        // Detach counts as done once both the zoom list and the battery text are back at their
        // no-camera values.
        if (!runUntil([&] {
                return control->liveViewZoomValues().isEmpty() &&
                       control->battery() == QLatin1String("Battery: --");
            }))
            return 1;
        detachMs.push_back(clock.nsecsElapsed() / 1e6);
    }
    control->close();
    control.reset();
    dlclose(module);

    std::printf("camera attach, first property to connected (%d trials): median %.3f ms\n", kTrials,
                median(attachMs));
    std::printf("camera detach, request to last default (%d trials): median %.3f ms\n", kTrials,
                median(detachMs));
    return 0;
}
