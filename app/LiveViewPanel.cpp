/*
 * Hosts the live-view view in a margin-free tool window and hands it the camera control's
 * live-view properties by name.
 */
#include "LiveViewPanel.h"

#include "LiveViewView.h"

#include "NikonControl.h"

#include <QVBoxLayout>

namespace glimmerbox {

LiveViewPanel::LiveViewPanel(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle(tr("Live View"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new LiveViewView(this);
    m_view->setMinimumSize(640, 424);
    layout->addWidget(m_view);
}

// The target is set before the null check, so a null control still replaces an earlier one; each
// bind ties a view property to the control property named beside it, the picture coming from
// "liveViewImage".
void LiveViewPanel::bindToControl(NikonControl* control) {
    m_view->setTarget(control);
    if (!control)
        return;
    m_view->bind(QStringLiteral("image"), control, QStringLiteral("liveViewImage"));
    m_view->bind(QStringLiteral("canLiveView"), control, QStringLiteral("canLiveView"));
    m_view->bind(QStringLiteral("inLiveView"), control, QStringLiteral("inLiveView"));
    m_view->bind(QStringLiteral("liveViewZoomSelected"), control,
                 QStringLiteral("liveViewZoomSelected"));
}

void LiveViewPanel::setBackgroundColor(const QColor& color) {
    m_view->setBackgroundColor(color);
    // update() schedules a repaint, so the new colour shows without waiting for another change to
    // the view.
    m_view->update();
}

} // namespace glimmerbox
