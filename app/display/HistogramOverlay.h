#pragma once
// The RGB overlay of the histogram view composited in one pass: the seven
// region layers (HistogramGeometry.h), each a vertical gradient kept inside
// the curves of its channels (destination-in with their masks) and cut out of
// the others' (destination-out), drawn over one another (source-over). The
// arithmetic is that of those operators on premultiplied colour, done per pixel
// instead of through seven offscreen layers, which would cost several times
// the budget of a redraw.
//
// Plain computation on images; any thread.

#include <QImage>

namespace glimmerbox {

// `masks` are the red, green and blue curve masks of one size, in
// QImage::Format_Alpha8 (coverage in the alpha); `height` is the view's height
// in layout units (the gradients run over it, first colour at the bottom) and
// the masks' device pixel ratio maps pixels to those units. Returns the
// composited layers in Format_ARGB32_Premultiplied with the masks' size and
// ratio, transparent where no curve lies.
QImage compositeOverlay(const QImage (&masks)[3], qreal height);

} // namespace glimmerbox
