/*
 * Pure placement arithmetic for LiveViewView in layout coordinates, so painting and click testing
 * share one set of rectangles.
 */
#include "LiveViewGeometry.h"

#include "ViewGeometry.h"

#include <cmath>

#include <algorithm>

namespace glimmerbox {

QRectF liveViewFrameRect(const QSizeF& view, const QSizeF& frame) {
    // A frame with no area would divide by zero below, so it maps to an empty rectangle at the
    // view's centre.
    if (frame.width() <= 0 || frame.height() <= 0)
        return QRectF(view.width() / 2, view.height() / 2, 0, 0);
    // E.g. view 800 x 400 and frame 640 x 480: s = min(1.25, 0.833) = 0.833, so the size is 533.3
    // x 400, placed at (133.3, 0).
    const qreal scale = std::min(view.width() / frame.width(), view.height() / frame.height());
    const QSizeF size = frame * scale;
    return QRectF((view.width() - size.width()) / 2, (view.height() - size.height()) / 2,
                  size.width(), size.height());
}

std::array<QLineF, 6> liveViewGridLines(const QRectF& frame) {
    std::array<QLineF, 6> lines;
    const double quarters[3] = {0.25, 0.5, 0.75};
    for (int i = 0; i < 3; ++i) {
        // The half offset puts a 1-wide line on a pixel's centre, e.g. 133.3 + 0.25 x 533.3 =
        // 266.7 gives x = 266.5.
        const qreal x = std::floor(frame.x() + quarters[i] * frame.width()) + 0.5;
        lines[i] = QLineF(x, frame.y(), x, frame.y() + frame.height());
        const qreal y = std::floor(frame.y() + quarters[i] * frame.height()) + 0.5;
        lines[3 + i] = QLineF(frame.x(), y, frame.x() + frame.width(), y);
    }
    return lines;
}

QRectF startStopRect(const QSizeF& view) {
    return QRectF(view.width() - 20, view.height() - 20, 20, 20);
}

QRectF placardTextRect(const QSizeF& view, const QSizeF& text) {
    return QRectF((view.width() - text.width()) / 2, (view.height() - text.height()) / 2,
                  text.width(), text.height());
}

QRectF placardFrameRect(const QRectF& textRect) {
    return textRect.adjusted(-50, 0, 50, 0);
}

QRectF placardMessageRect(const QSizeF& view, const QRectF& frameRect) {
    const qreal height = frameRect.y() - 12 - 10;
    const qreal width = view.width() - 40;
    if (height <= 0 || width <= 0)
        return QRectF();
    return QRectF(20, 10, width, height);
}

LiveViewHit liveViewHit(const QSizeF& view, const QPointF& point, bool canLiveView) {
    if (rectContains(actionBadgeRect(view), point))
        return LiveViewHit::Badge;
    if (canLiveView && rectContains(startStopRect(view), point))
        return LiveViewHit::StartStop;
    return LiveViewHit::None;
}

} // namespace glimmerbox
