#pragma once
// The red bar that carries the camera's setting pop-ups: a gradient with its border line
// above it. The controls on it are placed by the window; the bar only paints,
// always across its whole width, whatever part is asked to repaint. Taller by whole
// bars, it paints one bar per row.

#include <QWidget>

namespace glimmerbox {

class SettingsBarView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsBarView(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace glimmerbox
