/*
 * Builds the four level histograms of a picture: histogramOfImage resamples an image so its longer
 * side is 1024, histogramOfFile takes the display decoder's reduced copy, and both hand the pixels
 * to countLevels, which converts them to premultiplied 8-bit ARGB and tallies each channel and a
 * weighted luminance.
 */
#include "HistogramComputation.h"

#include "DisplayImageDecoder.h"

namespace glimmerbox {

namespace {
constexpr int kMeasuredSide = 1024;
}

QSize histogramImageSize(QSize imageSize) {
    if (imageSize.width() <= 0 || imageSize.height() <= 0)
        return QSize();
    const double aspect = double(imageSize.width()) / double(imageSize.height());
    // Example: 3000 x 2000 gives aspect 1.5 and 1024 x 682 (1024 / 1.5 = 682.67, truncated); 2000
    // x 3000 gives 682 x 1024 by the second branch, and a square also takes that branch as 1024 x
    // 1024.
    if (imageSize.width() > imageSize.height())
        return QSize(kMeasuredSide, std::max(1, static_cast<int>(kMeasuredSide / aspect)));
    return QSize(std::max(1, static_cast<int>(aspect * kMeasuredSide)), kMeasuredSide);
}

HistogramCounts countLevels(const QImage& image) {
    HistogramCounts counts;
    const QImage argb = image.format() == QImage::Format_ARGB32_Premultiplied
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const uint32_t r = qRed(line[x]);
            const uint32_t g = qGreen(line[x]);
            const uint32_t b = qBlue(line[x]);
            // The weights sum to 100, so the index stays at most 255: white gives 25500 / 100 =
            // 255.
            ++counts.l[(30 * r + 59 * g + 11 * b) / 100];
            ++counts.r[r];
            ++counts.g[g];
            ++counts.b[b];
        }
    }
    return counts;
}

std::optional<HistogramCounts> histogramOfImage(const QImage& image) {
    const QSize size = histogramImageSize(image.size());
    if (image.isNull() || size.isEmpty())
        return std::nullopt;
    // Nearest-pixel sampling: each measured pixel is a level the picture has.
    const QImage measured = image.size() == size
                                ? image
                                : image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (measured.isNull())
        return std::nullopt;
    return countLevels(measured);
}

std::optional<HistogramCounts> histogramOfFile(const QString& path) {
    const DisplayImage decoded = decodeDisplayImage(path, kDisplayDecodeMaxSide);
    if (decoded.image.isNull())
        return std::nullopt;
    return countLevels(decoded.image);
}

} // namespace glimmerbox
