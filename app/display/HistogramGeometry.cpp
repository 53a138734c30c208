/*
 * Turns histogram counts into drawing inputs: per-channel or summed series of doubles, a vertical
 * scale that maps the chosen mode's peak to the view height, the closed outline polygon the view
 * fills, and the fixed gradient colours of each mode and overlay layer.
 */
#include "HistogramGeometry.h"

#include <algorithm>
#include <cmath>

namespace glimmerbox {

namespace {

double peak(const LevelSeries& series) {
    // Skips the first and last level, so a mass of clipped pure black or white does not flatten
    // the rest of the curve; the series always has 256 entries, so the range is never empty.
    return *std::max_element(series.begin() + 1, series.end() - 1);
}

QColor rgb(double r, double g, double b) {
    return QColor::fromRgbF(float(r), float(g), float(b), 0.75f);
}

} // namespace

LevelSeries levelSeries(const LevelCounts& counts) {
    LevelSeries series;
    std::copy(counts.begin(), counts.end(), series.begin());
    return series;
}

LevelSeries rgbSumSeries(const HistogramCounts& counts) {
    LevelSeries series;
    for (size_t i = 0; i < series.size(); ++i)
        series[i] = double(counts.r[i]) + double(counts.g[i]) + double(counts.b[i]);
    return series;
}

float histogramScale(const HistogramCounts& counts, unsigned mode, qreal height) {
    double m = 0;
    if (mode == kModeLuminance) {
        m = peak(levelSeries(counts.l));
    } else if (mode == kModeRgbSum) {
        m = peak(rgbSumSeries(counts));
    } else {
        const double mR = peak(levelSeries(counts.r));
        const double mG = peak(levelSeries(counts.g));
        const double mB = peak(levelSeries(counts.b));
        // Example: channel peaks 10, 40 and 25 give max(min(10, 40), min(40, 25)) = max(10, 25) =
        // 25.
        m = std::max(std::min(mR, mG), std::min(mG, mB));
    }
    const float s = float(height) / float(m);
    // A peak of 0 gives infinity, or NaN when the height is also 0; both become 0, which puts
    // every level at y = -1.
    return std::isinf(s) || std::isnan(s) ? 0.0f : s;
}

QPolygonF histogramCurve(const LevelSeries& series, float scale, qreal width) {
    const auto y = [scale](double c) { return qreal(float(c) * scale - 1.0f); };
    QPolygonF curve;
    curve.reserve(260);
    // The side points at x = -10 and width + 10 and the bottom at y = -10 lie outside the view, so
    // only the top edge of the outline is seen.
    curve << QPointF(-10, -10) << QPointF(-10, y(series[0]));
    for (int i = 0; i < 256; ++i)
        curve << QPointF(i * width / 255.0, y(series[i]));
    curve << QPointF(width + 10, y(series[255])) << QPointF(width + 10, -10);
    return curve;
}

GradientColours modeColours(unsigned mode) {
    switch (mode) {
    case kModeLuminance:
        return {rgb(0.5, 0.5, 0.5), rgb(1, 1, 1)};
    case kModeRgbSum:
        return {rgb(0.25, 0.25, 0.25), rgb(0.75, 0.75, 0.75)};
    case kModeRed:
        return {rgb(0.5, 0, 0), rgb(1, 0, 0)};
    case kModeGreen:
        return {rgb(0, 0.5, 0), rgb(0, 1, 0)};
    case kModeBlue:
        return {rgb(0, 0, 0.5), rgb(0, 0, 1)};
    default:
        return {};
    }
}

const std::array<OverlayLayer, 7>& overlayLayers() {
    static const std::array<OverlayLayer, 7> layers = {{
        {{rgb(0.5, 0, 0), rgb(1, 0, 0)}, true, false, false},
        {{rgb(0, 0.5, 0), rgb(0, 1, 0)}, false, true, false},
        {{rgb(0, 0, 0.5), rgb(0, 0, 1)}, false, false, true},
        {{rgb(0, 0.5, 0.5), rgb(0, 1, 1)}, false, true, true},
        {{rgb(0.5, 0, 0.5), rgb(1, 0, 1)}, true, false, true},
        {{rgb(0.5, 0.5, 0), rgb(1, 1, 0)}, true, true, false},
        {{rgb(0.5, 0.5, 0.5), rgb(1, 1, 1)}, true, true, true},
    }};
    return layers;
}

} // namespace glimmerbox
