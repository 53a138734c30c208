// What showing a new picture costs the main thread in the inspector and the file line:
// PropertiesValueTransformer and FileInfoValueTransformer on camera-size JPEG and raw
// files of the simulated camera (24 MP), read afresh on every call as the bindings do.
#include "BenchSupport.h"

#include "FileInfoValueTransformer.h"
#include "PropertiesValueTransformer.h"
#include "SimImages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// 6000 x 4000 is 24,000,000 pixels, the 24 MP the header names.
constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kTrials = 15;

// Succeeds only when the open works and write() reports every byte, so a short write also fails
// and main stops rather than timing a cut-off picture.
bool writeFile(const QString& path, const std::vector<uint8_t>& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
               qint64(bytes.size());
}

// Times each of the kTrials (15) calls on its own and returns their median from bench::median, so
// one slow call does not move the figure.
template <typename Work> double medianMilliseconds(Work work) {
    std::vector<double> times;
    for (int i = 0; i < kTrials; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return bench::median(times);
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets QApplication start without a display; a platform already set in
    // the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const simcamera::Exposure exposure{{1, 125}, {56, 10}, 200, 50.0, "D300"};
    const QString jpeg = folder.filePath(QStringLiteral("DSC_0001.jpg"));
    const QString raw = folder.filePath(QStringLiteral("DSC_0002.nef"));
    if (!folder.isValid() ||
        !writeFile(jpeg, simcamera::renderJpeg(kWidth, kHeight, exposure, 90)) ||
        !writeFile(raw, simcamera::renderRaw(kWidth, kHeight, exposure))) {
        std::fprintf(stderr, "could not write the test pictures\n");
        return 1;
    }

    const glimmerbox::PropertiesValueTransformer properties;
    const glimmerbox::FileInfoValueTransformer fileInfo;
    std::printf("%u x %u pixels, median of %d calls\n", kWidth, kHeight, kTrials);
    for (const QString& path : {jpeg, raw}) {
        // Both counts add up over all kTrials calls; the print divides by kTrials, so with
        // identical calls it shows one call's rows and characters.
        qsizetype rows = 0, characters = 0;
        const double propertiesMs = medianMilliseconds([&] {
            rows += properties.transformedValue(path).value<glimmerbox::PropertyEntryList>().size();
        });
        const double fileInfoMs = medianMilliseconds(
            [&] { characters += fileInfo.transformedValue(path).toString().size(); });
        // MB here is 1048576 bytes, the file's size on disk after writing.
        std::printf("%-14s %6.2f MB  inspector rows %6.2f ms (%lld rows)  file line %6.2f ms (%lld "
                    "chars)\n",
                    qPrintable(QFileInfo(path).fileName()),
                    double(QFileInfo(path).size()) / 1048576.0, propertiesMs,
                    static_cast<long long>(rows / kTrials), fileInfoMs,
                    static_cast<long long>(characters / kTrials));
    }
    return 0;
}
