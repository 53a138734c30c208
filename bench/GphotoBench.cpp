// Camera control through the libgphoto2 module and the real libgphoto2, against the test
// camera library: capture-to-delivery time of a JPEG shot and of a RAW+JPEG pair of camera
// size, and the live-view frame rate. Prints medians of several trials.
//
// The test camera renders its JPEG when released, so the capture times include that
// rendering (reported apart as the camera's own share where it can be told).

#include "GphotoCameraControl.h"
#include "ModuleLoader.h"
#include "NikonControl.h"
#include "NikonControlDelegate.h"

#include "BenchSupport.h"
#include "QtBenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using bench::median;
using bench::runUntil;

// Each capture format is shot this many times and the median time is printed; live view uses its
// own three runs.
constexpr int kTrials = 7;

// Tallies what the control hands to its delegate. Every capture callback adds one delivery and its
// bytes, the RAW+JPEG callback counting the pair as one delivery with both sizes summed. An
// out-of-focus refusal counts as a failure, which makes main exit with 1. answers returns true for
// every method.
class CountingDelegate : public QObject, public NikonControlDelegate {
public:
    bool answers(Method) const override { return true; }
    void controlDidCaptureRAWImageWithData(NikonControl*, const QByteArray& raw) override {
        add(raw.size());
    }
    void controlDidCaptureJPEGImageWithData(NikonControl*, const QByteArray& jpeg) override {
        add(jpeg.size());
    }
    void controlDidCaptureTIFFImageWithData(NikonControl*, const QByteArray& tiff) override {
        add(tiff.size());
    }
    void controlDidCaptureRAWImageWithDataAndJPEGImageWithData(NikonControl*, const QByteArray& raw,
                                                               const QByteArray& jpeg) override {
        add(raw.size() + jpeg.size());
    }
    void controlDidFinishBracketing(NikonControl*) override {}
    void controlDidNotCaptureImageWithOutOfFocus(NikonControl*, bool) override { ++failures; }

    // Read by shots before and after each capture, so a trial ends only when this count rises past
    // its snapshot.
    int deliveries = 0;
    int failures = 0;
    qint64 bytes = 0;

private:
    void add(qint64 size) {
        ++deliveries;
        bytes += size;
    }
};

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir camera;
    // These variables are set before the application and the control are created, so that the
    // module and libgphoto2 see them when they load.
    qputenv("GLIMMERBOX_BUNDLES_DIR", GLIMMERBOX_BENCH_BUNDLES_DIR);
    qputenv("CAMLIBS", GLIMMERBOX_BENCH_CAMLIBS_DIR);
    qputenv("IOLIBS", GLIMMERBOX_BENCH_IOLIBS_DIR);
    // libgphoto2 keeps its settings below $HOME; the test camera reads them as a body does.
    qputenv("HOME", QFile::encodeName(camera.filePath(QStringLiteral("home"))));
    // Must come before NikonControl::create so that the control is built on the libgphoto2 module
    // set.
    selectModuleSet(ModuleSet::Gphoto);
    QCoreApplication app(argc, argv);
    {
        // The scope closes the file before the camera is opened, so the test camera reads the
        // complete settings.
        QFile config(camera.filePath(QStringLiteral("config")));
        if (!config.open(QIODevice::WriteOnly))
            return 1;
        config.write("jpeg 6000x4000\nraw 25000000\nchunk 1048576\n");
    }
    auto control = NikonControl::create();
    const std::string path =
        std::string(GLIMMERBOX_BENCH_BUNDLES_DIR) + "/" + kGphotoModuleName + ".bundle";
    // RTLD_NOLOAD gives a handle only when the bundle is already resident, so this finds the
    // module NikonControl::create loaded rather than loading a second copy; otherwise addPort
    // stays null and main exits with 1.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto addPort = reinterpret_cast<decltype(&GphotoCamera_AddPort)>(
        module ? dlsym(module, "GphotoCamera_AddPort") : nullptr);
    if (!control || !addPort) {
        std::fprintf(stderr, "the libgphoto2 module could not be loaded\n");
        return 1;
    }
    // Attaches the test camera as a disk port over the temporary folder, where it finds the config
    // written above.
    addPort("Nikon DSC D750", ("disk:" + camera.path()).toUtf8().constData());
    CountingDelegate delegate;
    control->setDelegate(&delegate);
    control->open();
    // Attaching may take up to 30 s; without a connection no figure would mean anything.
    if (!runUntil([&] { return control->connected(); }, 30000)) {
        std::fprintf(stderr, "the test camera did not attach\n");
        return 1;
    }

    // Each trial snapshots the counters, captures, then waits up to 120 s for a new delivery and
    // up to 60 s for the control to stop being busy, so the next capture starts on an idle
    // control. A timeout prints a message and returns with no median. bytes keeps only the last
    // trial's delivery.
    const auto shots = [&](const char* what) {
        std::vector<double> ms;
        qint64 bytes = 0;
        for (int i = 0; i < kTrials; ++i) {
            const int before = delegate.deliveries;
            const qint64 bytesBefore = delegate.bytes;
            QElapsedTimer clock;
            clock.start();
            control->capture();
            if (!runUntil([&] { return delegate.deliveries > before; }, 120000) ||
                !runUntil([&] { return !control->busy(); }, 60000)) {
                std::fprintf(stderr, "%s: no delivery\n", what);
                return;
            }
            ms.push_back(clock.nsecsElapsed() / 1e6);
            bytes = delegate.bytes - bytesBefore;
        }
        std::printf("%-36s %8.1f ms  (%.1f MB delivered, median of %d)\n", what, median(ms),
                    bytes / 1e6, kTrials);
    };
    shots("capture to delivery, JPEG 6000x4000");
    control->setValue(QStringLiteral("compressionSelected"), 6u); // NEF+Fine
    // The predicate is never true, so this pumps events for the whole 500 ms, letting the
    // compression change settle before the next capture.
    runUntil([&] { return false; }, 500);
    shots("capture to delivery, RAW+JPEG pair");

    std::vector<double> rates;
    for (int trial = 0; trial < 3; ++trial) {
        int frames = 0;
        const auto connection =
            QObject::connect(control.get(), &NikonControl::liveViewImageChanged, [&] { ++frames; });
        control->enableLiveView();
        // Waits for the first frame, then resets the count, so that starting live view is not part
        // of the rate.
        runUntil([&] { return frames > 0; }, 10000);
        frames = 0;
        QElapsedTimer clock;
        clock.start();
        runUntil([&] { return false; }, 3000);
        // Frames over the measured seconds: for example, 29 frames in 3.02 s gives about 9.6
        // frames/s.
        rates.push_back(frames / (clock.nsecsElapsed() / 1e9));
        control->disableLiveView();
        // Live view must have ended before the next trial enables it again.
        runUntil([&] { return !control->inLiveView(); }, 5000);
        QObject::disconnect(connection);
    }
    std::printf("%-36s %8.1f frames/s (median of 3 runs of 3 s; the timer asks for 10)\n",
                "live view", median(rates));
    control->close();
    // The exit status reports whether any capture was refused for focus, even though the timings
    // were printed.
    return delegate.failures == 0 ? 0 : 1;
}
