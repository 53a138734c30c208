/*
 * Converts between the bottom-left layout origin and Qt's top-left widget origin by flipping y
 * against the view height, e.g. layout rectangle (5, 80, 30, 15) in a view 100 high becomes widget
 * (5, 5, 30, 15), since 100 - 80 - 15 = 5.
 */
#include "ViewGeometry.h"

namespace glimmerbox {

QTransform layoutToWidget(qreal height) {
    return QTransform(1, 0, 0, -1, 0, height);
}

QRectF widgetRect(const QRectF& layoutRect, qreal height) {
    return QRectF(layoutRect.x(), height - layoutRect.y() - layoutRect.height(), layoutRect.width(),
                  layoutRect.height());
}

QPointF layoutPoint(const QPointF& widgetPoint, qreal height) {
    return QPointF(widgetPoint.x(), height - widgetPoint.y());
}

bool rectContains(const QRectF& rect, const QPointF& point) {
    return point.x() >= rect.left() && point.x() < rect.left() + rect.width() &&
           point.y() >= rect.top() && point.y() < rect.top() + rect.height();
}

QRectF actionBadgeRect(const QSizeF& size) {
    return QRectF(5, size.height() - 20, 30, 15);
}

} // namespace glimmerbox
