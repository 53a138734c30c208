#pragma once
// The action badge of the painted views (a gear and a small triangle in
// half-transparent white that opens the view's menu) and the drop shadow the
// views put under their controls.
//
// Main thread (painting).

#include <QImage>
#include <QRectF>

class QPainter;

namespace glimmerbox {

// The 30 x 15 badge: a gear in the left 15 x 15, the triangle through the
// layout points (18, 9), (26, 9) and (22, 4), both turned white at alpha 0.5;
// the rest transparent.
QImage actionBadgeImage();

// The shadow of `image`: its shape in black at alpha 0.5.
QImage shadowOf(const QImage& image);

// Draws `image` into the widget rectangle `target` over its own shadow, one
// pixel lower and unblurred; `shadow` is shadowOf(image) when already made.
void drawWithShadow(QPainter& painter, const QImage& image, const QRectF& target);
void drawWithShadow(QPainter& painter, const QImage& image, const QImage& shadow,
                    const QRectF& target);

} // namespace glimmerbox
