/*
 * Turns linear RGB floats into an sRGB image in three passes. reduce() box-averages the source to
 * the bounded size, and the log-average luminance of that copy sets an exposure key. Each pixel's
 * scaled luminance then goes through a curve whose white point is the brightest pixel, and its
 * channels are scaled and sRGB-encoded. Negative, NaN and infinite samples count as zero.
 */
#include "DisplayToneMap.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace glimmerbox {

namespace {

constexpr float kMiddleGrey = 0.18f;
// Keeps the log of black pixels finite.
constexpr double kLogFloor = 1e-6;

float luminance(const float* rgb) {
    return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
}

float cleanSample(float v) {
    return std::isfinite(v) && v > 0.0f ? v : 0.0f;
}

// Clamps to [0, 1] and applies the sRGB curve: linear 0.18 encodes to about 0.461, stored as 118.
uint8_t encodeSrgb(float linear) {
    linear = std::clamp(linear, 0.0f, 1.0f);
    const float encoded =
        linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(encoded * 255.0f));
}

// Box average of `source` to `target`, each target pixel the mean of the
// source pixels whose index maps into it.
std::vector<float> reduce(const LinearRgbView& source, QSize target) {
    const int tw = target.width();
    const int th = target.height();
    std::vector<float> out(static_cast<size_t>(tw) * th * 3, 0.0f);
    std::vector<double> sums(static_cast<size_t>(tw) * 3);
    for (int ty = 0; ty < th; ++ty) {
        // Target row ty averages source rows [ty*H/th, (ty+1)*H/th), at least one. With 3000 rows
        // into 768, row 0 takes rows 0-2 and row 1 rows 3-6.
        const int y0 = static_cast<int>(int64_t(ty) * source.height / th);
        const int y1 = std::max(y0 + 1, static_cast<int>(int64_t(ty + 1) * source.height / th));
        std::fill(sums.begin(), sums.end(), 0.0);
        // Sums band width times band height per column, the divisor of each average.
        std::vector<int> counts(tw, 0);
        for (int y = y0; y < y1; ++y) {
            const float* row = source.pixels + static_cast<size_t>(y) * source.rowFloats;
            for (int tx = 0; tx < tw; ++tx) {
                const int x0 = static_cast<int>(int64_t(tx) * source.width / tw);
                const int x1 =
                    std::max(x0 + 1, static_cast<int>(int64_t(tx + 1) * source.width / tw));
                double* sum = &sums[static_cast<size_t>(tx) * 3];
                for (int x = x0; x < x1; ++x) {
                    const float* p = row + static_cast<size_t>(x) * 3;
                    sum[0] += cleanSample(p[0]);
                    sum[1] += cleanSample(p[1]);
                    sum[2] += cleanSample(p[2]);
                }
                counts[tx] += x1 - x0;
            }
        }
        float* outRow = out.data() + static_cast<size_t>(ty) * tw * 3;
        for (int tx = 0; tx < tw; ++tx) {
            for (int c = 0; c < 3; ++c)
                outRow[tx * 3 + c] = static_cast<float>(sums[tx * 3 + c] / counts[tx]);
        }
    }
    return out;
}

} // namespace

QSize boundedSize(QSize size, int maxSide) {
    if (size.width() <= 0 || size.height() <= 0)
        return QSize();
    const int longer = std::max(size.width(), size.height());
    if (maxSide <= 0 || longer <= maxSide)
        return size;
    // The longer side lands on maxSide and the other is rounded, kept at least 1: 10000 x 1 at
    // 1024 gives 1024 x 1.
    const double scale = double(maxSide) / longer;
    return QSize(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
                 std::max(1, static_cast<int>(std::lround(size.height() * scale))));
}

QImage toneMapForDisplay(const LinearRgbView& source, int maxSide) {
    // Rejects a null buffer, empty sizes and a row stride shorter than one packed row of RGB
    // triples.
    if (!source.pixels || source.width <= 0 || source.height <= 0 ||
        source.rowFloats < 3 * source.width)
        return QImage();
    const QSize target = boundedSize(QSize(source.width, source.height), maxSide);
    const std::vector<float> reduced = reduce(source, target);
    const size_t count = static_cast<size_t>(target.width()) * target.height();

    double logSum = 0.0;
    for (size_t i = 0; i < count; ++i)
        logSum += std::log(kLogFloor + luminance(&reduced[i * 3]));
    // The geometric mean of luminance, floored so black stays finite. The key moves it to middle
    // grey, so a mean of 0.36 gives a key of 0.5.
    const double logAverage = std::exp(logSum / double(count));
    const float key = static_cast<float>(kMiddleGrey / std::max(logAverage, kLogFloor));

    float brightest = 0.0f;
    for (size_t i = 0; i < count; ++i)
        brightest = std::max(brightest, key * luminance(&reduced[i * 3]));
    // A picture without light stays black; one of a single level keeps it.
    const float white2 = std::max(brightest * brightest, 1e-12f);

    QImage image(target, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    for (int y = 0; y < target.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const float* row = reduced.data() + static_cast<size_t>(y) * target.width() * 3;
        for (int x = 0; x < target.width(); ++x) {
            const float* p = row + x * 3;
            const float l = key * luminance(p);
            // With the white point at the brightest scaled luminance w, l = w maps to (w + 1)/(1 +
            // w) = 1, and darker values compress below it.
            const float mapped = l * (1.0f + l / white2) / (1.0f + l);
            // Scaling the raw channels by mapped / l times key gives them luminance `mapped` with
            // their ratios kept; channels above 1 clip in encodeSrgb.
            const float ratio = l > 0.0f ? mapped / l * key : 0.0f;
            line[x] =
                qRgb(encodeSrgb(p[0] * ratio), encodeSrgb(p[1] * ratio), encodeSrgb(p[2] * ratio));
        }
    }
    return image;
}

} // namespace glimmerbox
