#include "SettingsBarView.h"

#include "BarGeometry.h"

#include <QPainter>

#include <algorithm>

namespace glimmerbox {

SettingsBarView::SettingsBarView(QWidget* parent) : QWidget(parent) {}

QSize SettingsBarView::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kBarHeight);
}

// A bar whose controls take several rows is that many bars stacked, each with its own
// border line; a rest less than one bar high at the top stays unpainted.
void SettingsBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int rows = std::max(1, height() / kBarHeight);
    if (rows == 1) {
        paintBar(painter, settingsBarLayout(size()), kSettingsBarBorderColor);
        return;
    }
    const QSizeF row(width(), kBarHeight);
    for (int i = 0; i < rows; ++i) {
        painter.save();
        painter.translate(0, height() - (i + 1) * kBarHeight);
        paintBar(painter, settingsBarLayout(row), kSettingsBarBorderColor);
        painter.restore();
    }
}

} // namespace glimmerbox
