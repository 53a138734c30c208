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

// A size with no place yet: fitWindowGeometry centres it.
QRect placeless(const QSize& size);

// The stored form of a place (frame corner and own size), "x,y,width,height", and back; an empty or
// damaged text gives an invalid rectangle.
QString geometryText(const QRect& rect);
QRect geometryFromText(const QString& text);

} // namespace glimmerbox
