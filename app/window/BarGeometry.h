#pragma once
// Where the main window's two red bars paint their gradient and their border line, and
// in which colours. Widget coordinates (origin top left, y down), in device-independent
// pixels: the gradient is 24 high and the border one, both across the whole width,
// anchored to the bottom of the view; a view taller than 25 keeps the rest unpainted.

#include <QColor>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace glimmerbox {

inline const QColor kBarGradientBottomColor = QColor::fromRgbF(0.345f, 0.000f, 0.012f);
inline const QColor kBarGradientTopColor = QColor::fromRgbF(1.000f, 0.102f, 0.141f);
inline const QColor kStatusBarBorderColor = QColor::fromRgbF(0.380f, 0.004f, 0.000f);
inline const QColor kSettingsBarBorderColor = QColor::fromRgbF(1.000f, 0.251f, 0.243f);

inline constexpr int kBarGradientHeight = 24;
inline constexpr int kBarHeight = kBarGradientHeight + 1;

struct BarLayout {
    QRectF gradient;
    QRectF border;
};

// The border is the bottom row, the gradient right above it.
BarLayout statusBarLayout(const QSizeF& size);
// The gradient is at the bottom, the border the row above it.
BarLayout settingsBarLayout(const QSizeF& size);

// Fills the gradient (bottom colour at its lower edge, top colour at its upper edge) and
// the border.
void paintBar(QPainter& painter, const BarLayout& layout, const QColor& borderColor);

} // namespace glimmerbox
