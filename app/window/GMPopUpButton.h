#pragma once
// A pop-up button for the dark bars of the main window, drawn by its cell
// (GMPopUpButtonCell): white arrows and a bold white title, no frame. It lists and
// chooses like any combo box.
//
// Main thread only. The setters signal nothing and repaint the control.

#include "GMPopUpButtonCell.h"

#include <QComboBox>

namespace glimmerbox {

class GMPopUpButton : public QComboBox {
    Q_OBJECT
public:
    using CellClass = GMPopUpButtonCell;

    explicit GMPopUpButton(QWidget* parent = nullptr);

    const GMPopUpButtonCell& cell() const { return m_cell; }

    ControlSize controlSize() const { return m_controlSize; }
    void setControlSize(ControlSize size);
    // A pull-down menu rather than a pop-up list; drawn without arrows.
    bool pullsDown() const { return m_pullsDown; }
    void setPullsDown(bool pullsDown);

    // The text shown: the chosen item's.
    QString title() const { return currentText(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GMPopUpButtonCell m_cell;
    ControlSize m_controlSize = ControlSize::Small;
    bool m_pullsDown = false;
};

} // namespace glimmerbox
