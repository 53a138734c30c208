/*
 * Lays out the settings bar's items in rows one bar high, wrapping whenever the next item would
 * pass the right margin. rowStarts decides the rows for a width, and place uses them both to
 * measure (heightForWidth) and to position (setGeometry), so the reported height and the applied
 * rows agree. Empty items are skipped everywhere and take no room.
 */
#include "BarFlowLayout.h"

#include "BarGeometry.h"

#include <QWidget>

#include <algorithm>

namespace glimmerbox {

BarFlowLayout::BarFlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) {}

BarFlowLayout::~BarFlowLayout() {
    // takeAt returns null once the list is empty, which ends the loop; each item belongs to the
    // layout.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void BarFlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

int BarFlowLayout::count() const {
    return int(m_items.size());
}

QLayoutItem* BarFlowLayout::itemAt(int index) const {
    // value() yields null for an index out of range, as QLayout expects of itemAt.
    return m_items.value(index);
}

QLayoutItem* BarFlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations BarFlowLayout::expandingDirections() const {
    // The layout never grows its items; each keeps its hint width.
    return {};
}

bool BarFlowLayout::hasHeightForWidth() const {
    return true;
}

int BarFlowLayout::heightForWidth(int width) const {
    // apply=false only counts rows, leaving the items where they are.
    return place(QRect(0, 0, width, 0), false);
}

QSize BarFlowLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    int width = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        // Spacing goes only between visible items: hints of 80 and 60 with spacing 12 give 152.
        width += (width > 0 ? m_spacing : 0) + item->sizeHint().width();
    }
    return QSize(width + margins.left() + margins.right(), kBarHeight);
}

QSize BarFlowLayout::minimumSize() const {
    const QMargins margins = contentsMargins();
    int width = 0;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty())
            width = std::max(width, item->sizeHint().width());
    return QSize(width + margins.left() + margins.right(), kBarHeight);
}

void BarFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

QList<int> BarFlowLayout::rowStarts(int width) const {
    QList<int> starts;
    const QMargins margins = contentsMargins();
    const int right = width - margins.right();
    int x = margins.left();
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->isEmpty())
            continue;
        const int w = m_items[i]->sizeHint().width();
        // A row starts at the first visible item, or when an item would pass the right edge of a
        // row that already holds one. An item wider than the bar therefore gets a row of its own
        // rather than an empty row before it. Example: width 200, margins 10, items 100 and 90,
        // spacing 12: the second starts at x 122, and 122 + 90 = 212 > 190, so it begins row 2.
        if (starts.isEmpty() || (x > margins.left() && x + w > right)) {
            starts.append(i);
            x = margins.left();
        }
        x += w + m_spacing;
    }
    return starts;
}

// Rows are one bar high; the items of a row share its gradient, below its border line.
int BarFlowLayout::place(const QRect& rect, bool apply) const {
    const QList<int> starts = rowStarts(rect.width());
    // With no visible item the bar still counts one row, so it keeps one bar's height.
    const int rows = std::max<int>(1, int(starts.size()));
    if (apply) {
        const int left = rect.x() + contentsMargins().left();
        int row = -1;
        int x = left;
        for (int i = 0; i < m_items.size(); ++i) {
            QLayoutItem* item = m_items[i];
            if (item->isEmpty())
                continue;
            // The same loop order as rowStarts, so each recorded start moves to the next row and
            // back to the left margin.
            if (starts.contains(i)) {
                ++row;
                x = left;
            }
            // Height is capped at the gradient and the width kept. The top skips the row's border
            // line and centres the item: for a 20-high item in row 1, top = y + 25 + 1 + 2.
            const QSize size =
                item->sizeHint().boundedTo(QSize(item->sizeHint().width(), kBarGradientHeight));
            const int top = rect.y() + row * kBarHeight + (kBarHeight - kBarGradientHeight) +
                            (kBarGradientHeight - size.height()) / 2;
            item->setGeometry(QRect(QPoint(x, top), size));
            x += size.width() + m_spacing;
        }
    }
    return rows * kBarHeight;
}

} // namespace glimmerbox
