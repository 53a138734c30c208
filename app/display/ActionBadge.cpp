/*
 * Paints the badge shapes in black, then recolours whatever they cover with a SourceIn fill, so
 * antialiased edges keep their partial coverage. shadowOf uses the same fill in black, and
 * drawWithShadow lays that shadow one pixel down before the image.
 */
#include "ActionBadge.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace glimmerbox {

namespace {

// A gear of eight teeth with a hole, filling a 15 x 15 square: our stand-in
// for the platform's action icon.
QPainterPath gear() {
    const QPointF centre(7.5, 7.5);
    const double outer = 7.2;
    const double inner = 5.3;
    const int teeth = 8;
    QPainterPath path;
    // Thirty-two vertices, four per tooth, stepping pi/16 from -pi/32. Steps 0 and 1 of each group
    // sit on the outer radius (the tooth's top) and steps 2 and 3 on the inner radius (the gap).
    for (int i = 0; i < teeth * 4; ++i) {
        const double angle = (i - 0.5) * std::numbers::pi / (teeth * 2);
        const double radius = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
        const QPointF point = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    // Under the odd-even rule this small circle is cut out of the gear as its hole.
    path.addEllipse(centre, 2.3, 2.3);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

} // namespace

QImage actionBadgeImage() {
    QImage badge(30, 15, QImage::Format_ARGB32_Premultiplied);
    badge.fill(Qt::transparent);
    QPainter painter(&badge);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(gear(), Qt::black);
    // The layout triangle (18, 9), (26, 9), (22, 4) in a 15-high image.
    QPainterPath triangle;
    // Image rows grow downward, so each layout y becomes 15 minus it: 9 gives 6 and 4 gives 11.
    triangle.moveTo(18, 6);
    triangle.lineTo(26, 6);
    triangle.lineTo(22, 11);
    triangle.closeSubpath();
    painter.fillPath(triangle, Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(badge.rect(), QColor::fromRgbF(1, 1, 1, 0.5));
    return badge;
}

QImage shadowOf(const QImage& image) {
    QImage shadow = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter shade(&shadow);
    shade.setCompositionMode(QPainter::CompositionMode_SourceIn);
    shade.fillRect(shadow.rect(), QColor::fromRgbF(0, 0, 0, 0.5));
    return shadow;
}

void drawWithShadow(QPainter& painter, const QImage& image, const QRectF& target) {
    drawWithShadow(painter, image, shadowOf(image), target);
}

void drawWithShadow(QPainter& painter, const QImage& image, const QImage& shadow,
                    const QRectF& target) {
    painter.drawImage(target.translated(0, 1), shadow);
    painter.drawImage(target, image);
}

} // namespace glimmerbox
