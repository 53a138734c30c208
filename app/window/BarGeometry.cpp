/*
 * Derives each bar's gradient and border rectangles from the view size, and paints a bar from
 * them. For a view 25 high, the status bar's gradient spans y 0–24 with its border at 24; the
 * settings bar's border is at 0, with the gradient from 1 to 25.
 */
#include "BarGeometry.h"

#include <QLinearGradient>
#include <QPainter>

namespace glimmerbox {

BarLayout statusBarLayout(const QSizeF& size) {
    const qreal w = size.width();
    const qreal h = size.height();
    return {QRectF(0, h - kBarHeight, w, kBarGradientHeight), QRectF(0, h - 1, w, 1)};
}

BarLayout settingsBarLayout(const QSizeF& size) {
    const qreal w = size.width();
    const qreal h = size.height();
    return {QRectF(0, h - kBarGradientHeight, w, kBarGradientHeight),
            QRectF(0, h - kBarHeight, w, 1)};
}

void paintBar(QPainter& painter, const BarLayout& layout, const QColor& borderColor) {
    // Running from bottom-left (stop 0) to top-left (stop 1), the colour changes only vertically.
    QLinearGradient gradient(layout.gradient.bottomLeft(), layout.gradient.topLeft());
    gradient.setColorAt(0, kBarGradientBottomColor);
    gradient.setColorAt(1, kBarGradientTopColor);
    painter.fillRect(layout.gradient, gradient);
    painter.fillRect(layout.border, borderColor);
}

} // namespace glimmerbox
