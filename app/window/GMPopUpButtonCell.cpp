/*
 * Geometry and painting for GMPopUpButton: the drawing rectangle is the bounds, the title
 * rectangle leaves room for the arrows, and two triangles sit at the right. The control's
 * paintEvent calls the arrow drawing, then the title drawing, with its whole rect. Both read size,
 * mode, enabled state and title back from the control.
 */
#include "GMPopUpButtonCell.h"

#include "GMPopUpButton.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QtDebug>

namespace glimmerbox {

namespace {
constexpr qreal kArrowInset = 8; // from the right edge to the arrows' left corners
// Space on each side of the title.
constexpr qreal kTitleMargin = 4;
} // namespace

QRectF GMPopUpButtonCell::drawingRectForBounds(const QRectF& bounds) {
    return bounds;
}

QRectF GMPopUpButtonCell::titleRectForBounds(const QRectF& bounds) {
    const QRectF rect = drawingRectForBounds(bounds);
    // The title ends 12 left of the right edge: at x 0 and width 100 it spans 4 to 88. The max
    // below keeps a very narrow control's rect from turning inside out.
    const qreal right = rect.right() - kArrowInset - kTitleMargin;
    return QRectF(QPointF(rect.left() + kTitleMargin, rect.top()),
                  QPointF(std::max(rect.left() + kTitleMargin, right), rect.bottom()));
}

std::array<QPolygonF, 2> GMPopUpButtonCell::arrowsForDrawingRect(const QRectF& rect) {
    // m is the vertical middle. With y 0 and height 20, m is 10: the upper triangle's base is at 9
    // and its tip at 5, the lower one's base at 12 and its tip at 16.
    const qreal m = rect.y() + rect.height() / 2;
    const qreal a = rect.x() + rect.width() - kArrowInset;
    return {QPolygonF({QPointF(a, m - 1), QPointF(a + 5, m - 1), QPointF(a + 2.5, m - 5)}),
            QPolygonF({QPointF(a, m + 2), QPointF(a + 5, m + 2), QPointF(a + 2.5, m + 6)})};
}

QFont GMPopUpButtonCell::titleFont(ControlSize size) {
    QFont font = QApplication::font();
    // A font sized in pixels reports a point size of -1, so 13 points is assumed then. A 13-point
    // font gives 11 for Small and 9 for Mini; a 10-point one gives about 8.46 and 6.92.
    const qreal regular = font.pointSizeF() > 0 ? font.pointSizeF() : 13;
    switch (size) {
    case ControlSize::Regular:
        font.setPointSizeF(regular);
        break;
    case ControlSize::Small:
        font.setPointSizeF(regular * 11 / 13);
        break;
    case ControlSize::Mini:
        font.setPointSizeF(regular * 9 / 13);
        break;
    }
    font.setBold(true);
    return font;
}

void GMPopUpButtonCell::drawBorderAndBackgroundWithFrame(QPainter& painter, const QRectF& cellFrame,
                                                         const GMPopUpButton& controlView) const {
    // A disabled control draws no arrows, but drawTitleWithFrame still draws its title.
    if (!controlView.isEnabled())
        return;
    const QRectF rect = drawingRectForBounds(cellFrame);
    if (controlView.pullsDown()) {
        // The return comes before the arrows are painted, so pull-down mode draws none.
        qWarning("GMPopUpButtonCell: Pull-down menu mode not implemented!");
        return;
    }
    // Regular and Mini only warn and then fall through to the small arrows below.
    switch (controlView.controlSize()) {
    case ControlSize::Small:
        break;
    case ControlSize::Regular:
        qWarning("GMPopUpButtonCell: NSRegularControlSize not implemented!");
        break;
    case ControlSize::Mini:
        qWarning("GMPopUpButtonCell: NSMiniControlSize not implemented!");
        break;
    }
    // save and restore keep the antialiasing, pen and brush from carrying into the title drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (const QPolygonF& arrow : arrowsForDrawingRect(rect))
        painter.drawPolygon(arrow);
    painter.restore();
}

void GMPopUpButtonCell::drawTitleWithFrame(QPainter& painter, const QRectF& cellFrame,
                                           const GMPopUpButton& controlView) const {
    const QRectF rect = titleRectForBounds(cellFrame);
    const QFont font = titleFont(controlView.controlSize());
    // Elided to the title rect's width, so a long title ends in an ellipsis instead of running
    // under the arrows.
    const QString title =
        QFontMetricsF(font).elidedText(controlView.title(), Qt::ElideRight, rect.width());
    painter.save();
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    painter.restore();
}

} // namespace glimmerbox
