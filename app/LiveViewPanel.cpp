#include "LiveViewPanel.h"

#include "NikonControl.h"

#include <QPainter>
#include <QVBoxLayout>

namespace glimmerbox {

namespace {

class FrameView : public QWidget {
public:
    explicit FrameView(QWidget* parent) : QWidget(parent) {}
    QImage image;
    QColor background{Qt::black};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), background);
        if (!image.isNull())
            painter.drawImage(
                QPointF((width() - image.width()) / 2.0, (height() - image.height()) / 2.0), image);
    }
};

} // namespace

LiveViewPanel::LiveViewPanel(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle(tr("Live View"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new FrameView(this);
    m_view->setMinimumSize(640, 424);
    layout->addWidget(m_view);
}

void LiveViewPanel::bindToControl(NikonControl* control) {
    if (!control)
        return;
    auto* view = static_cast<FrameView*>(m_view);
    connect(control, &NikonControl::liveViewImageChanged, view, [view, control] {
        view->image = control->liveViewImage();
        view->update();
    });
}

void LiveViewPanel::setBackgroundColor(const QColor& color) {
    static_cast<FrameView*>(m_view)->background = color;
    m_view->update();
}

} // namespace glimmerbox
