#pragma once
// Where the viewer draws its picture for a given view size: fitted to the view while it
// resizes automatically, else at a zoom factor around a chosen centre. Plain maths, so
// tests call it without a display.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace glimmerbox {

inline constexpr double kMinimumZoom = 0.02;
inline constexpr double kMaximumZoom = 16.0;
// One wheel notch or one key press multiplies or divides the zoom by this.
inline constexpr double kZoomStep = 1.25;

// The factor that fits `picture` (in the file's pixels) into `view`; 1 for empty sizes.
double fittedZoom(QSizeF view, QSizeF picture);

// `zoom` limited to [kMinimumZoom, kMaximumZoom].
double clampedZoom(double zoom);

// The rectangle (in view coordinates) that the picture of `picture` pixels covers at
// `zoom`, with the picture point `center` (0..1 on each axis) at the view's centre. A
// side smaller than the view is centred; a larger one never uncovers the view's edge.
QRectF pictureRect(QSizeF view, QSizeF picture, double zoom, QPointF center);

// The centre that keeps the picture point under `viewPoint` in place when the zoom
// changes from `oldZoom` to `newZoom` (the wheel zooms around the pointer).
QPointF centerAfterZoom(QSizeF view, QSizeF picture, double oldZoom, double newZoom, QPointF center,
                        QPointF viewPoint);

} // namespace glimmerbox
