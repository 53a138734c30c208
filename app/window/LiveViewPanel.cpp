#include "LiveViewPanel.h"

#include "CloseShortcuts.h"
#include "LiveViewView.h"

#include "NikonControl.h"

#include <QHideEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace glimmerbox {

LiveViewPanel::LiveViewPanel(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle(tr("Live View"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new LiveViewView(this);
    // The frame scales with the panel, so the panel may be made smaller on a small
    // screen.
    m_view->setMinimumSize(320, 212);
    layout->addWidget(m_view);
    addCloseShortcuts(this);
}

QSize LiveViewPanel::sizeHint() const {
    return QSize(640, 424);
}

void LiveViewPanel::bindToControl(NikonControl* control) {
    m_view->setTarget(control);
    m_control = control;
    if (!control)
        return;
    m_view->bind(QStringLiteral("image"), control, QStringLiteral("liveViewImage"));
    m_view->bind(QStringLiteral("canLiveView"), control, QStringLiteral("canLiveView"));
    m_view->bind(QStringLiteral("inLiveView"), control, QStringLiteral("inLiveView"));
    m_view->bind(QStringLiteral("liveViewZoomSelected"), control,
                 QStringLiteral("liveViewZoomSelected"));
    m_view->bind(QStringLiteral("message"), control, QStringLiteral("liveViewMessage"));
}

// The view draws a translucent veil over what lies behind it: the panel is filled
// with the viewer background colour there.
void LiveViewPanel::setBackgroundColor(const QColor& color) {
    m_view->setBackgroundColor(color);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, color);
    m_view->setPalette(palette);
    m_view->setAutoFillBackground(true);
    m_view->update();
}

} // namespace glimmerbox

namespace glimmerbox {

// A hide the window system makes on its own (the main window minimised) leaves live
// view running; the panel comes back with it. A start still on its way (the capture
// commands locked, live view not yet on) is ended too, unless interval shooting holds
// the lock.
void LiveViewPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !m_control)
        return;
    const QTimer* interval = m_control->interval();
    const bool intervalRuns = interval != nullptr && interval->isActive();
    if (m_control->inLiveView() || (m_control->lock() && !intervalRuns))
        m_control->disableLiveView();
}

} // namespace glimmerbox
