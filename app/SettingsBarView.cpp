/*
 * Paints the settings bar over the widget's current size and hints the fixed bar height at the
 * base widget's suggested width.
 */
#include "SettingsBarView.h"

#include "BarGeometry.h"

#include <QPainter>

namespace glimmerbox {

SettingsBarView::SettingsBarView(QWidget* parent) : QWidget(parent) {}

QSize SettingsBarView::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kBarHeight);
}

void SettingsBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBar(painter, settingsBarLayout(size()), kSettingsBarBorderColor);
}

} // namespace glimmerbox
