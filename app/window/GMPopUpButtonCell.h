#pragma once
// How a GMPopUpButton draws itself for a dark background: no border, bezel or
// background, two small white arrows at the right and a bold white title truncated to
// fit. The cell holds no state; it reads the title, enabled state, mode and size from
// the control it draws.
//
// Main thread only. The geometry functions are plain and need no display.

#include <QFont>
#include <QPolygonF>
#include <QRectF>

#include <array>

class QPainter;

namespace glimmerbox {

class GMPopUpButton;

enum class ControlSize { Regular, Small, Mini };

class GMPopUpButtonCell {
public:
    // The arrows (nothing when the control is disabled). Small size is the one this cell
    // is made for: a pull-down control draws no arrows, and regular and mini sizes draw
    // the small ones; each of these cases logs a line at every drawing.
    void drawBorderAndBackgroundWithFrame(QPainter& painter, const QRectF& cellFrame,
                                          const GMPopUpButton& controlView) const;
    // The title, the same whether the control is enabled or not.
    void drawTitleWithFrame(QPainter& painter, const QRectF& cellFrame,
                            const GMPopUpButton& controlView) const;

    static QRectF drawingRectForBounds(const QRectF& bounds);
    // Left of the arrows, with a small margin on both sides.
    static QRectF titleRectForBounds(const QRectF& bounds);
    // The upper arrow points up, the lower one down; each is 5 wide and 4 high, their
    // bases 3 apart, their left corners 8 left of the drawing rectangle's right edge.
    static std::array<QPolygonF, 2> arrowsForDrawingRect(const QRectF& rect);
    // The bold application font, scaled for the control size as the platform's control
    // fonts are (regular 13, small 11, mini 9 points).
    static QFont titleFont(ControlSize size);
};

} // namespace glimmerbox
