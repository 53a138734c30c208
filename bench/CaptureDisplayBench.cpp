// Capture to display in the real main window (offscreen platform) with the simulated
// camera at 24 megapixels (6000 x 4000 JPEG):
// - latency: from the delivery of the complete file (the last transfer block handed
//   to the application delegate on the main thread) to the picture painted in the
//   viewer, saving included;
// - the longest main-thread stall meanwhile: the largest gap between two turns of
//   the main event loop, seen by a 1 ms timer.
// Prints the median of several trials and the worst stall of all.

#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "ImageViewer.h"
#include "MainWindow.h"
#include "UserDefaults.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace glimmerbox;

constexpr int kTrials = 7;

// Notes when a file reaches the delegate, then saves and shows it as the program does.
class TimedDelegate : public ApplicationDelegate {
public:
    using ApplicationDelegate::ApplicationDelegate;
    std::function<void()> onDelivery;
    std::vector<double> saveMilliseconds;
    void controlDidCaptureJPEGImageWithData(NikonControl* control,
                                            const QByteArray& data) override {
        if (onDelivery)
            onDelivery();
        QElapsedTimer saving;
        saving.start();
        ApplicationDelegate::controlDidCaptureJPEGImageWithData(control, data);
        saveMilliseconds.push_back(saving.nsecsElapsed() / 1e6);
    }
};

// The one-minute load average, to judge the figures by.
double loadAverage() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    return load;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("GLIMMERBOX_BUNDLES_DIR", GLIMMERBOX_BENCH_BUNDLES_DIR);
    qputenv("GLIMMERBOX_SIM_CAMERA", "model=D200;module=D200 Module;attach=0;size=6000x4000");
    QTemporaryDir folder;
    qputenv("TMPDIR", QFile::encodeName(folder.path()));
    // The program's temporary folder would go to the user's cache: kept to this run.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CaptureDisplayBench"));

    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    TimedDelegate delegate(defaults);
    defaults.registerDefaults(
        {{QLatin1String(kSaveFolderKey), folder.filePath(QStringLiteral("Pictures"))}});
    NikonControl* control = delegate.control();
    if (!control) {
        std::fprintf(stderr, "camera control could not load the simulated modules\n");
        return 1;
    }
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.resize(1440, 900);
    window.show();
    delegate.applicationDidFinishLaunching();
    if (!waitUntil([&] { return control->connected() && !control->busy(); }, 30000)) {
        std::fprintf(stderr, "the simulated camera did not attach\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    qint64 delivered = -1, painted = -1, lastTurn = 0, longestStall = 0;
    bool measuring = false;
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    turns.setInterval(1);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (measuring)
            longestStall = std::max(longestStall, now - lastTurn);
        lastTurn = now;
    });
    turns.start();
    delegate.onDelivery = [&] {
        delivered = clock.nsecsElapsed();
        lastTurn = delivered;
        longestStall = 0;
        measuring = true;
    };
    QObject::connect(window.imageView(), &ImageViewer::imagePainted, [&] {
        if (measuring && painted < 0) {
            painted = clock.nsecsElapsed();
            longestStall = std::max(longestStall, painted - lastTurn);
            measuring = false;
        }
    });

    std::vector<double> latencies, stalls;
    QSize shown;
    for (int trial = 0; trial < kTrials; ++trial) {
        delivered = painted = -1;
        control->capture();
        if (!waitUntil([&] { return painted >= 0 && !control->busy(); }, 60000)) {
            std::fprintf(stderr, "trial %d: the picture was not shown\n", trial);
            return 1;
        }
        latencies.push_back((painted - delivered) / 1e6);
        stalls.push_back(longestStall / 1e6);
        shown = window.imageView()->pictureSize();
    }
    delegate.applicationWillTerminate();

    std::printf("capture to display, %d x %d JPEG, %d trials, viewer %d x %d, load %.1f\n",
                shown.width(), shown.height(), kTrials, window.imageView()->width(),
                window.imageView()->height(), loadAverage());
    std::printf("  delivery to painted picture: median %.1f ms (goal <= 250 ms)\n",
                bench::median(latencies));
    std::printf("  of which saving the file on the main thread: median %.1f ms\n",
                bench::median(delegate.saveMilliseconds));
    std::printf("  longest main-thread stall: median %.1f ms, worst %.1f ms (goal <= 50 ms)\n",
                bench::median(stalls), *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}
