#include "GMPopUpButton.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace glimmerbox {

namespace {
// Room beside the title: the margins and the arrows.
constexpr int kChromeWidth = 4 + 4 + 8;
constexpr int kVerticalPadding = 4;
} // namespace

GMPopUpButton::GMPopUpButton(QWidget* parent) : QComboBox(parent) {
    setFrame(false);
    setAutoFillBackground(false);
}

void GMPopUpButton::setControlSize(ControlSize size) {
    m_controlSize = size;
    updateGeometry();
    update();
}

void GMPopUpButton::setPullsDown(bool pullsDown) {
    m_pullsDown = pullsDown;
    update();
}

// Wide enough for the longest item as the cell draws it (fractional advances
// rounded up), so no value is ever shortened.
QSize GMPopUpButton::sizeHint() const {
    const QFontMetricsF metrics(GMPopUpButtonCell::titleFont(m_controlSize));
    qreal widest = metrics.horizontalAdvance(QStringLiteral("--"));
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    return QSize(int(std::ceil(widest)) + 1 + kChromeWidth,
                 int(std::ceil(metrics.height())) + kVerticalPadding);
}

QSize GMPopUpButton::minimumSizeHint() const {
    const QFontMetrics metrics(GMPopUpButtonCell::titleFont(m_controlSize));
    return QSize(metrics.horizontalAdvance(QStringLiteral("...")) + kChromeWidth,
                 metrics.height() + kVerticalPadding);
}

void GMPopUpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF frame = rect();
    m_cell.drawBorderAndBackgroundWithFrame(painter, frame, *this);
    m_cell.drawTitleWithFrame(painter, frame, *this);
}

} // namespace glimmerbox
