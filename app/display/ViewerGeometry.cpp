/*
 * Works out where the viewer draws a picture. fittedZoom gives the scale that fits it inside the
 * view, and clampedZoom keeps a zoom within the limits. pictureRect places the scaled picture
 * around a centre given as a fraction of the picture, one axis at a time through placeAxis.
 * centerAfterZoom uses pictureRect to find the new centre that keeps the point under the pointer
 * still when the zoom changes.
 */
#include "ViewerGeometry.h"

#include <algorithm>

namespace glimmerbox {

double fittedZoom(QSizeF view, QSizeF picture) {
    if (view.isEmpty() || picture.isEmpty())
        return 1.0;
    // The smaller ratio wins so that both sides fit: a 1600x800 picture in an 800x600 view gives
    // min(0.5, 0.75) = 0.5.
    return std::min(view.width() / picture.width(), view.height() / picture.height());
}

double clampedZoom(double zoom) {
    return std::clamp(zoom, kMinimumZoom, kMaximumZoom);
}

namespace {

// Offset of the picture's leading edge along one axis.
double placeAxis(double viewLength, double length, double center) {
    if (length <= viewLength)
        return (viewLength - length) / 2.0;
    const double offset = viewLength / 2.0 - center * length;
    // The clamp keeps the view covered. With a view of 100, length 300 and centre 0.5, the offset
    // is 50 - 150 = -100, inside [-200, 0]. With centre 0 the offset of 50 is clamped to 0.
    return std::clamp(offset, viewLength - length, 0.0);
}

} // namespace

QRectF pictureRect(QSizeF view, QSizeF picture, double zoom, QPointF center) {
    const QSizeF size = picture * zoom;
    return {placeAxis(view.width(), size.width(), center.x()),
            placeAxis(view.height(), size.height(), center.y()), size.width(), size.height()};
}

QPointF centerAfterZoom(QSizeF view, QSizeF picture, double oldZoom, double newZoom, QPointF center,
                        QPointF viewPoint) {
    // An empty picture or a non-positive zoom would give a zero size to divide by, so the centre
    // is kept.
    if (picture.isEmpty() || newZoom <= 0.0)
        return center;
    const QRectF before = pictureRect(view, picture, oldZoom, center);
    // The picture point under the pointer, 0..1.
    const QPointF anchor((viewPoint.x() - before.x()) / before.width(),
                         (viewPoint.y() - before.y()) / before.height());
    const QSizeF after = picture * newZoom;
    // Put the anchor back under the pointer: centre = anchor - (pointer - mid) / size.
    const QPointF mid(view.width() / 2.0, view.height() / 2.0);
    // With a view width of 100, pointer 75, anchor 0.5 and new width 200, the centre is 0.5 -
    // 25/200 = 0.375. pictureRect then puts the left edge at -25, so the anchor lands at 75 again.
    return {std::clamp(anchor.x() - (viewPoint.x() - mid.x()) / after.width(), 0.0, 1.0),
            std::clamp(anchor.y() - (viewPoint.y() - mid.y()) / after.height(), 0.0, 1.0)};
}

} // namespace glimmerbox
