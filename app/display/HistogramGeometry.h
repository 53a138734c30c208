#pragma once
// Where the histogram view draws its curves: the vertical scale of a display
// mode and the outline of one series, in layout coordinates (origin at the
// bottom left, see ViewGeometry.h).
//
// Plain functions on values; no display needed.

#include "HistogramComputation.h"

#include <QColor>
#include <QPolygonF>

#include <array>

namespace glimmerbox {

// The display modes; each number is also the tag of its menu item.
enum HistogramMode : unsigned {
    kModeLuminance = 1,
    kModeRgbSum = 2,
    kModeRed = 3,
    kModeGreen = 4,
    kModeBlue = 5,
    kModeRgbOverlay = 6,
};

using LevelSeries = std::array<double, 256>;

LevelSeries levelSeries(const LevelCounts& counts);
// R + G + B of each level.
LevelSeries rgbSumSeries(const HistogramCounts& counts);

// The vertical scale s = height / M of `mode`, M being the peak among the
// levels 1 to 254 of the luminance (mode 1), of the RGB sum (mode 2), or, for
// the colour modes 3 to 6, max(min(mR, mG), min(mG, mB)) of the three channel
// peaks. The levels 0 and 255 never count. 0 when M is 0.
float histogramScale(const HistogramCounts& counts, unsigned mode, qreal height);

// The closed outline of a series: from (-10, -10) up to the first level, the
// 256 levels at x = i * width / 255 and y = c * scale - 1, then out to
// (width + 10, -10). 260 points.
QPolygonF histogramCurve(const LevelSeries& series, float scale, qreal width);

// The fill colours of the single-series modes 1 to 5, bottom and top of the
// view (both at alpha 0.75).
struct GradientColours {
    QColor bottom;
    QColor top;
};
GradientColours modeColours(unsigned mode);

// One region layer of the overlay: its colours and which channels' curves must
// lie above a point (kept) or must not (every other channel).
struct OverlayLayer {
    GradientColours colours;
    bool keepRed;
    bool keepGreen;
    bool keepBlue;
};
// The seven layers in drawing order: red, green, blue, cyan, magenta, yellow,
// white.
const std::array<OverlayLayer, 7>& overlayLayers();

} // namespace glimmerbox
