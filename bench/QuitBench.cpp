// How long quitting holds the main thread: close() and the destruction of NikonControl,
// run back to back as the program runs them at quit, over the simulated modules, in each
// case where a shot, a series, a transfer or a module call is under way. Prints, per case,
// the median and the worst of several trials, and the pictures delivered against those
// the camera took.

#include "MaidInterface.h"
#include "ModuleLoader.h"
#include "NikonControl.h"
#include "NikonControlDelegate.h"

#include "BenchSupport.h"
#include "QtBenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using bench::median;
using bench::runUntil;

// Each case gets five fresh NikonControl instances; the printed median and worst come from these
// five close-and-destroy times.
constexpr int kTrials = 5;
constexpr int kModule = 2; // "Type0003 Module", a D90
// How long the armed entry point sleeps before forwarding the release.
constexpr auto kStall = std::chrono::milliseconds(5000);

// Looks up a symbol in the already loaded bundle of kModule; the RTLD_NOLOAD handle is closed at
// once, so the returned pointer stays usable only while another reference, such as the trial's
// keep handle, holds the bundle.
template <typename Function> Function simFunction(const char* name) {
    const std::string path = moduleBundlePath(moduleBundlesDirectory(), kModule);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto function = reinterpret_cast<Function>(module ? dlsym(module, name) : nullptr);
    if (module)
        dlclose(module);
    return function;
}

// Counts what reaches the delegate.
class CountingDelegate : public QObject, public NikonControlDelegate {
public:
    // Claims every delegate method, so both delivered pictures and failures arrive here and are
    // counted.
    bool answers(Method) const override { return true; }
    void controlDidCaptureJPEGImageWithData(NikonControl*, const QByteArray&) override {
        ++pictures;
    }
    void controlDidNotCaptureImageWithReason(NikonControl*, CaptureFailure) override { ++failures; }
    int pictures = 0;
    int failures = 0;
};

// A module call that does not return for kStall: the first release of a trial.
MAIDEntryPointProc g_module = nullptr;
// Armed by the blocking case; the wrapper clears it with exchange, so only one release per arming
// sleeps. g_stalling is true while that sleep runs, letting the main thread wait for it.
std::atomic<bool> g_stallArmed{false};
std::atomic<bool> g_stalling{false};

// Stands in for the module's entry point during a trial and forwards every call to the saved
// g_module, after sleeping for kStall on the first armed start of an autofocus capture.
int32_t stallingEntry(tagNkMAIDObject* object, uint32_t command, uint32_t param, uint32_t dataType,
                      MAIDData data, MAIDCompletionProc completion, MAIDRef reference) {
    if (command == MAIDCommandStartCapability && param == CNkCapAFCapture &&
        g_stallArmed.exchange(false)) {
        g_stalling = true;
        std::this_thread::sleep_for(kStall);
        g_stalling = false;
    }
    return g_module(object, command, param, dataType, data, completion, reference);
}

// Runs a nested event loop for ms milliseconds so worker signals keep arriving while the case
// waits.
void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct QuitCase {
    const char* name;
    // Starts the shooting and returns once the program is to quit.
    std::function<bool(NikonControl&, CountingDelegate&)> shoot;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("GLIMMERBOX_BUNDLES_DIR"))
        qputenv("GLIMMERBOX_BUNDLES_DIR", GLIMMERBOX_BENCH_BUNDLES_DIR);
    QCoreApplication app(argc, argv);

    // Builds a case that asks for one capture and quits after ms milliseconds, or at once when ms
    // is 0.
    const auto afterCapture = [](int ms) {
        return [ms](NikonControl& control, CountingDelegate&) {
            control.capture();
            if (ms > 0)
                idle(ms);
            return true;
        };
    };
    const std::vector<QuitCase> cases = {
        {"right after a capture", afterCapture(0)},
        {"300 ms after a capture", afterCapture(300)},
        {"700 ms after a capture", afterCapture(700)},
        {"during a 5-shot bracketing series",
         [](NikonControl& control, CountingDelegate& delegate) {
             // A shutter range of 30 to 34, which the case name counts as five shots; waiting for
             // two delivered pictures puts the quit inside the series.
             control.setShutterMin(30);
             control.setShutterMax(34);
             control.startBracketing();
             return runUntil([&] { return delegate.pictures >= 2; }, 20000);
         }},
        {"while a 24 MP JPEG is transferred in 1 MB chunks",
         [](NikonControl& control, CountingDelegate&) {
             // 6000 x 4000 pixels sent in 1,048,576-byte chunks; waiting for the camera's taken
             // count to reach 1 makes the quit come after the shot, while its data may still be on
             // the way.
             simFunction<void (*)(uint32_t, uint32_t)>("SimCamera_SetImageSize")(6000, 4000);
             simFunction<void (*)(uint32_t)>("SimCamera_SetChunkSize")(1u << 20);
             auto taken = simFunction<uint32_t (*)()>("SimCamera_TakenCount");
             control.capture();
             return runUntil([&] { return taken() == 1; }, 20000);
         }},
        {"with 100 shots requested",
         [](NikonControl& control, CountingDelegate&) {
             // Queues 100 captures without letting the event loop run, then quits at once.
             for (int i = 0; i < 100; ++i)
                 control.capture();
             return true;
         }},
        {"during a camera answering 152 to every release",
         [](NikonControl& control, CountingDelegate&) {
             simFunction<void (*)(uint32_t, uint32_t, int32_t, uint32_t)>("SimCamera_InjectResult")(
                 MAIDCommandStartCapability, CNkCapAFCapture, MAIDResultRetry, 0xFFFFFFFFu);
             control.capture();
             idle(300);
             return true;
         }},
        {"while a module call blocks for 5 s",
         [](NikonControl& control, CountingDelegate&) {
             // Quits only after the worker has entered the sleeping call, so close runs while a
             // module call is blocked.
             g_stallArmed = true;
             control.capture();
             return runUntil([] { return g_stalling.load(); }, 20000);
         }},
    };

    for (const QuitCase& c : cases) {
        std::vector<double> blocks;
        int delivered = 0;
        int takenTotal = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
            auto control = NikonControl::create();
            // Resolved in the module just loaded, which stays loaded for the whole trial.
            void* keep = dlopen(moduleBundlePath(moduleBundlesDirectory(), kModule).c_str(),
                                RTLD_NOW | RTLD_NOLOAD);
            auto reset = simFunction<void (*)()>("SimCamera_Reset");
            auto attach = simFunction<void (*)(const char*, double)>("SimCamera_Attach");
            auto rate = simFunction<void (*)(uint32_t)>("SimCamera_SetAsyncRate");
            auto taken = simFunction<uint32_t (*)()>("SimCamera_TakenCount");
            if (!control || !reset || !attach || !rate || !taken) {
                std::fprintf(stderr, "the simulated camera modules could not be loaded\n");
                return 1;
            }
            reset();
            rate(20);
            // The table's entry point is saved and swapped for the wrapper before open, so calls
            // made through this table during the trial reach stallingEntry.
            g_module = moduleEntryPoints[kModule];
            moduleEntryPoints[kModule] = stallingEntry;
            CountingDelegate delegate;
            control->setDelegate(&delegate);
            control->open();
            attach("D90", 0.0);
            if (!runUntil([&] { return control->connected(); }, 20000) ||
                !c.shoot(*control, delegate)) {
                std::fprintf(stderr, "%s: the camera did not shoot\n", c.name);
                return 1;
            }
            QElapsedTimer clock;
            // Only close() and the destruction are timed, in the order the program runs them at
            // quit.
            clock.start();
            control->close();
            control.reset();
            blocks.push_back(clock.nsecsElapsed() / 1e6);
            // Pictures are counted from the delegate and shots from the simulated camera, both
            // summed over all trials of the case.
            delivered += delegate.pictures;
            takenTotal += static_cast<int>(taken());
            // A worker left in the blocked call ends on its own before the next trial.
            while (g_stalling)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Restoring the table matters for the next trial: if it still held stallingEntry when
            // saved again, g_module would point at the wrapper and every call would recurse into
            // itself.
            moduleEntryPoints[kModule] = g_module;
            if (keep)
                dlclose(keep);
        }
        std::printf("quit %s: longest main-thread block median %.1f ms, worst %.1f ms "
                    "(goal <= 2000 ms); pictures delivered %d of %d taken\n",
                    c.name, median(blocks), *std::max_element(blocks.begin(), blocks.end()),
                    delivered, takenTotal);
    }
    return 0;
}
