#pragma once
// The layout of the settings bar: its items left to right in rows one bar high, a new
// row begun whenever the next item would not fit, so that every control keeps the
// width it asks for however narrow the window gets. Items are centred in the
// gradient of their row (below the row's one-point border line).
//
// Main thread only. The layout owns its items.

#include <QLayout>
#include <QList>

namespace glimmerbox {

class BarFlowLayout : public QLayout {
public:
    explicit BarFlowLayout(QWidget* parent = nullptr, int spacing = 12);
    ~BarFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // One row with every item.
    QSize sizeHint() const override;
    // The widest item in one row.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // The rows the items take at `width`: the index of each row's first item.
    QList<int> rowStarts(int width) const;

private:
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

} // namespace glimmerbox
