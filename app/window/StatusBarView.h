#pragma once
// The red bar that carries the camera's status texts: a
// gradient with its border line below it. The controls on it are placed by the window; the bar only
// paints, always across its whole width, whatever part is asked to repaint.

#include <QWidget>

namespace glimmerbox {

class StatusBarView : public QWidget {
    Q_OBJECT
public:
    explicit StatusBarView(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace glimmerbox
