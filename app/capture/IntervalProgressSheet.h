#pragma once
// The sheet shown while interval shooting runs: the period (or, while the camera is
// away, that shooting waits for it), the number of shots taken since it opened, a busy
// indicator and a stop button. Interval shooting has no end of its own.

#include <QDialog>
#include <QPointer>

class NikonControl;
class QLabel;

namespace glimmerbox {

class IntervalProgressSheet : public QDialog {
    Q_OBJECT
public:
    // `control` may be null.
    explicit IntervalProgressSheet(NikonControl* control, QWidget* parent = nullptr);

    // Escape and the window's close button stop, as Stop does.
    void reject() override;

signals:
    void stopClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPeriod();
    void showShots();

    QPointer<NikonControl> m_control;
    QLabel* m_label = nullptr;
    QLabel* m_shots = nullptr;
    // Camera control's count of completed shots when the sheet opened.
    uint m_firstShot = 0;
};

} // namespace glimmerbox
