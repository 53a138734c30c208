#pragma once
// Placement maths shared by the painted views (histogram and live view). Their
// layouts are given with the origin at the bottom left and y growing upwards;
// these functions convert to Qt's widget coordinates (origin top left) and
// test clicks the way the layouts mean them.
//
// Plain functions on values; no display needed.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

namespace glimmerbox {

// The transform that maps layout coordinates of a view of height `height` to
// widget coordinates: (x, y) -> (x, height - y).
QTransform layoutToWidget(qreal height);

// A layout rectangle as the widget rectangle covering the same pixels.
QRectF widgetRect(const QRectF& layoutRect, qreal height);

// A widget point (as a mouse event gives it) in layout coordinates.
QPointF layoutPoint(const QPointF& widgetPoint, qreal height);

// Whether a layout point lies in a layout rectangle: the left and bottom edges
// belong to it, the right and top edges do not.
bool rectContains(const QRectF& rect, const QPointF& point);

// The action badge of a view of `size`: 30 x 15 at 5 points from the left
// and 5 from the top, in layout coordinates (5, height - 20, 30, 15).
QRectF actionBadgeRect(const QSizeF& size);

} // namespace glimmerbox
