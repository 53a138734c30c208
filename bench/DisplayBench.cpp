// The histogram and live-view views at camera sizes:
// - the histogram of a 24-megapixel JPEG: the time on its pool thread (decode
//   of the reduced copy and the count), and the main thread's time to take the
//   result over;
// - a redraw of the RGB overlay (the costliest mode) at 300 x 120;
// - live view from the simulated camera at its 10 frames a second, bound to a
//   shown LiveViewView: the main thread's CPU time per frame, painting and all
//   else it does meanwhile included (an upper bound), against the same run
//   without a view.
// Prints the median of several trials.

#include "HistogramComputation.h"
#include "HistogramView.h"
#include "LiveViewView.h"
#include "NikonControl.h"

#include "BenchSupport.h"
#include "QtBenchSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <time.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using bench::cpuMs;
using bench::median;
using bench::runUntil;
using bench::threadCpuMs;

constexpr int kTrials = 7;
constexpr int kLiveViewSeconds = 5;

// A 6016 x 4000 JPEG with detail everywhere, as a camera writes it.
QString writeCameraSizeJpeg(const QTemporaryDir& dir) {
    QImage image(6016, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 255, (x ^ y) & 255, (y * 3) & 255);
    }
    const QString path = dir.filePath(QStringLiteral("24mp.jpg"));
    image.save(path, "JPEG", 92);
    return path;
}

void histogramOfLargeJpeg(const QTemporaryDir& dir) {
    const QString path = writeCameraSizeJpeg(dir);
    std::vector<double> threadMs;
    uint64_t checksum = 0;
    for (int i = 0; i < kTrials; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto counts = glimmerbox::histogramOfFile(path);
        threadMs.push_back(timer.nsecsElapsed() / 1e6);
        if (counts)
            checksum += counts->l[128];
    }

    glimmerbox::HistogramView view;
    view.resize(300, 120);
    std::vector<double> takeMs;
    for (int i = 0; i < kTrials; ++i) {
        int taken = 0;
        const auto connection =
            QObject::connect(&view, &glimmerbox::HistogramView::countsChanged, [&] { ++taken; });
        view.setImageWithURL(QUrl::fromLocalFile(path));
        QThreadPool::globalInstance()->waitForDone();
        // What is left is the posted result: the main thread's whole share.
        QElapsedTimer timer;
        timer.start();
        while (!taken)
            QCoreApplication::processEvents();
        takeMs.push_back(timer.nsecsElapsed() / 1e6);
        QObject::disconnect(connection);
    }
    std::printf("histogram of a 24 MP JPEG: %.1f ms on its thread, %.3f ms on the main thread "
                "to take the result (checksum %llu)\n",
                median(threadMs), median(takeMs), static_cast<unsigned long long>(checksum));
}

void overlayRedraw() {
    glimmerbox::HistogramView view;
    view.resize(300, 120);
    QImage picture(1024, 683, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x & 255, (x + y) & 255, y & 255));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.png"));
    picture.save(path);
    view.setImageWithURL(QUrl::fromLocalFile(path));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();

    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (int i = 0; i < 50; ++i) {
        target.fill(Qt::black);
        QElapsedTimer timer;
        timer.start();
        view.render(&target);
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("RGB overlay redraw at 300 x 120: %.3f ms (pixel %08x)\n", median(ms),
                target.pixel(150, 110));
}

// Main-thread CPU ms per frame over a live-view run; `withView` binds and
// shows a LiveViewView.
double liveViewRun(bool withView, int& frames) {
    qputenv("GLIMMERBOX_SIM_CAMERA", "model=D7000;module=Type0006 Module;attach=0.1");
    std::unique_ptr<NikonControl> control = NikonControl::create();
    if (!control)
        return -1;
    std::unique_ptr<glimmerbox::LiveViewView> view;
    if (withView) {
        view = std::make_unique<glimmerbox::LiveViewView>();
        view->resize(700, 500);
        view->setTarget(control.get());
        view->bind(QStringLiteral("image"), control.get(), QStringLiteral("liveViewImage"));
        for (const char* name : {"canLiveView", "inLiveView", "liveViewZoomSelected"})
            view->bind(QString::fromLatin1(name), control.get(), QString::fromLatin1(name));
        view->show();
    }
    control->open();
    if (!runUntil([&] { return control->canLiveView(); }))
        return -1;
    control->enableLiveView();
    if (!runUntil([&] { return !control->liveViewImage().isNull(); }))
        return -1;

    frames = 0;
    const auto connection =
        QObject::connect(control.get(), &NikonControl::liveViewImageChanged, [&] { ++frames; });
    const double start = threadCpuMs();
    QEventLoop loop;
    QTimer::singleShot(kLiveViewSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = threadCpuMs() - start;
    QObject::disconnect(connection);
    control->disableLiveView();
    runUntil([&] { return control->liveViewImage().isNull(); }, 5000);
    control->close();
    view.reset();
    return frames ? cpu / frames : -1;
}

void liveView() {
    std::vector<double> bare;
    std::vector<double> viewed;
    int frames = 0;
    for (int i = 0; i < 3; ++i) {
        bare.push_back(liveViewRun(false, frames));
        viewed.push_back(liveViewRun(true, frames));
    }
    std::printf("live view, main-thread CPU per frame: %.3f ms with a shown LiveViewView "
                "(%.1f frames/s), %.3f ms without a view\n",
                median(viewed), frames / double(kLiveViewSeconds), median(bare));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("GLIMMERBOX_BUNDLES_DIR"))
        qputenv("GLIMMERBOX_BUNDLES_DIR", GLIMMERBOX_BENCH_BUNDLES_DIR);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    histogramOfLargeJpeg(dir);
    overlayRedraw();
    liveView();
    return 0;
}
