#pragma once
// Where the main window opens: the size it asks for, or where it stood when the
// program last ended, made to fit the part of the screen that windows may use.
//
// Plain functions on values; no display needed.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

namespace glimmerbox {

// Where a window goes inside `available`: its frame's top-left corner (as QWidget::pos()
// gives it) and its own size (without the window manager's `frame`). `wanted` is
// shrunk until it fits with the frame around it and moved inside, keeping its place
// when it has one and fits; a `wanted` without a place (see placeless) is centred.
// `minimum` is kept unless the screen is smaller still.
QRect fitWindowGeometry(const QRect& wanted, const QRect& available, const QMargins& frame,
                        const QSize& minimum = QSize());

// Where a panel of `size` (its own size; at least `minimum` unless the screen is smaller)
// opens for the main window whose frame is `mainFrame`: beside it, on the `right` side
// or else the left, top edges aligned, where `available` has room; otherwise over the
// main window's `viewerArea` (screen coordinates, between its menu and bars above and
// its bars below) at that side's edge, shrunk to fit there, so the menu and the bars stay
// in sight. Returns the frame's top-left corner and the panel's own size.
QRect panelGeometry(QSize size, const QRect& mainFrame, const QRect& viewerArea,
                    const QRect& available, const QMargins& frame, bool right,
                    const QSize& minimum = QSize());

// `size` (a window's own size) shrunk until it fits `available` with the window
// manager's `frame` around it, and at least one pixel each way.
QSize sizeWithinScreen(QSize size, const QRect& available, const QMargins& frame);

// A size with no place yet: fitWindowGeometry centres it.
QRect placeless(const QSize& size);

// The stored form of a place (frame corner and own size), "x,y,width,height", and back; an empty or
// damaged text gives an invalid rectangle.
QString geometryText(const QRect& rect);
QRect geometryFromText(const QString& text);

} // namespace glimmerbox
