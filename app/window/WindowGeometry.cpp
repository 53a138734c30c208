/*
 * Pure placement math for windows and panels: sizes are grown to a minimum, capped to the screen
 * less the window manager frame, then centred or clamped by their frame corner; panels try both
 * sides of the main window before covering its viewer area. Each result pairs the frame's top-left
 * with the window's own size.
 */
#include "WindowGeometry.h"

#include <QStringList>

#include <algorithm>
#include <climits>

namespace glimmerbox {

namespace {
// The top-left corner of a rectangle that has no place.
constexpr int kNoPlace = INT_MIN / 2;
} // namespace

// INT_MIN / 2 lies far off any real screen, and leaves headroom so shifting it by a frame's width
// stays inside int.
QRect placeless(const QSize& size) {
    return QRect(QPoint(kNoPlace, kNoPlace), size);
}

QRect fitWindowGeometry(const QRect& wanted, const QRect& available, const QMargins& frame,
                        const QSize& minimum) {
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = available.size() - extra;
    // When the frame alone fills the screen there is no room to fit into, so wanted comes back
    // unchanged.
    if (room.width() <= 0 || room.height() <= 0)
        return wanted;
    QSize size = wanted.size();
    if (minimum.isValid())
        size = size.expandedTo(minimum);
    // The minimum comes before the screen cap, so the screen wins: minimum 800x600 with room
    // 700x500 gives 700x500.
    size = size.boundedTo(room).expandedTo(QSize(1, 1));

    QRect framed(QPoint(), size + extra);
    if (wanted.left() == kNoPlace || wanted.top() == kNoPlace) {
        framed.moveCenter(available.center());
    } else {
        framed.moveTopLeft(wanted.topLeft());
        // The upper bound puts the frame's right edge on available.right(); as size was capped to
        // room, it never falls below available.left(), which std::clamp requires.
        framed.moveLeft(
            std::clamp(framed.left(), available.left(), available.right() - framed.width() + 1));
        framed.moveTop(
            std::clamp(framed.top(), available.top(), available.bottom() - framed.height() + 1));
    }
    return QRect(framed.topLeft(), size);
}

QSize sizeWithinScreen(QSize size, const QRect& available, const QMargins& frame) {
    const QSize room =
        available.size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    if (room.width() > 0 && room.height() > 0)
        size = size.boundedTo(room);
    return size.expandedTo(QSize(1, 1));
}

QRect panelGeometry(QSize size, const QRect& mainFrame, const QRect& viewerArea,
                    const QRect& available, const QMargins& frame, bool right,
                    const QSize& minimum) {
    constexpr int kGap = 8;
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = available.size() - extra;
    size = sizeWithinScreen(size, available, frame);
    QRect framed(QPoint(), size + extra);

    // Beside the window, its top edge with the window's, moved down no further than the
    // screen needs.
    for (const bool toTheRight : {right, !right}) {
        QRect beside = framed;
        if (toTheRight)
            beside.moveLeft(mainFrame.right() + 1 + kGap);
        else
            beside.moveRight(mainFrame.left() - 1 - kGap);
        // The std::max keeps the clamp's bounds ordered when the frame is taller than the screen.
        beside.moveTop(
            std::clamp(mainFrame.top(), available.top(),
                       std::max(available.top(), available.bottom() - beside.height() + 1)));
        // Only a frame wholly inside available is taken, so a main window hugging one edge sends
        // the panel to the other side.
        if (available.contains(beside))
            return QRect(beside.topLeft(), size);
    }

    // Over the viewer, inside the screen, clear of the menu and the bars.
    const QRect area = viewerArea.intersected(available);
    // A viewer area off the usable screen leaves nothing to cover, so the panel is centred
    // instead.
    if (area.isEmpty())
        return fitWindowGeometry(placeless(size), available, frame, minimum);
    QSize inside = size.boundedTo(area.size() - extra);
    if (minimum.isValid())
        inside = inside.expandedTo(minimum.boundedTo(room));
    inside = inside.expandedTo(QSize(1, 1));
    QRect over(QPoint(), inside + extra);
    over.moveTop(area.top());
    if (right)
        over.moveRight(area.right());
    else
        over.moveLeft(area.left());
    over.moveLeft(std::clamp(over.left(), available.left(),
                             std::max(available.left(), available.right() - over.width() + 1)));
    over.moveTop(std::clamp(over.top(), available.top(),
                            std::max(available.top(), available.bottom() - over.height() + 1)));
    return QRect(over.topLeft(), inside);
}

QString geometryText(const QRect& rect) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Anything but four comma-separated integers, or a width or height of 0 or less, gives a null
// QRect: "10,20,0,600" is rejected.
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
