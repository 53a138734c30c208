/*
 * Paints the status bar from the shared bar layout at the widget's full size, whatever region is
 * dirty, and asks for the fixed bar height.
 */
#include "StatusBarView.h"

#include "BarGeometry.h"

#include <QPainter>

namespace glimmerbox {

StatusBarView::StatusBarView(QWidget* parent) : QWidget(parent) {}

QSize StatusBarView::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kBarHeight);
}

void StatusBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBar(painter, statusBarLayout(size()), kStatusBarBorderColor);
}

} // namespace glimmerbox
