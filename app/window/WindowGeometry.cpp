#include "WindowGeometry.h"

#include <QStringList>

#include <algorithm>
#include <climits>

namespace glimmerbox {

namespace {
// The top-left corner of a rectangle that has no place.
constexpr int kNoPlace = INT_MIN / 2;
} // namespace

QRect placeless(const QSize& size) {
    return QRect(QPoint(kNoPlace, kNoPlace), size);
}

QRect fitWindowGeometry(const QRect& wanted, const QRect& available, const QMargins& frame,
                        const QSize& minimum) {
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = available.size() - extra;
    if (room.width() <= 0 || room.height() <= 0)
        return wanted;
    QSize size = wanted.size();
    if (minimum.isValid())
        size = size.expandedTo(minimum);
    size = size.boundedTo(room).expandedTo(QSize(1, 1));

    QRect framed(QPoint(), size + extra);
    if (wanted.left() == kNoPlace || wanted.top() == kNoPlace) {
        framed.moveCenter(available.center());
    } else {
        framed.moveTopLeft(wanted.topLeft());
        framed.moveLeft(
            std::clamp(framed.left(), available.left(), available.right() - framed.width() + 1));
        framed.moveTop(
            std::clamp(framed.top(), available.top(), available.bottom() - framed.height() + 1));
    }
    return QRect(framed.topLeft(), size);
}

QString geometryText(const QRect& rect) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

QRect geometryFromText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return QRect();
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return QRect();
    }
    const QRect rect(values[0], values[1], values[2], values[3]);
    return rect.width() > 0 && rect.height() > 0 ? rect : QRect();
}

} // namespace glimmerbox
