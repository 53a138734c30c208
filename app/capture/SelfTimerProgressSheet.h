#pragma once
// The self-timer countdown sheet: the seconds left and elapsed, and a stop button.

#include "UserDefaults.h"

#include <QDialog>

class QLabel;
class QProgressBar;

namespace glimmerbox {

class SelfTimerProgressSheet : public QDialog {
    Q_OBJECT
public:
    // `defaults` must outlive the sheet.
    SelfTimerProgressSheet(UserDefaults& defaults, QWidget* parent = nullptr);

    // Shows `secondsLeft` of the countdown.
    void setCountdown(uint secondsLeft);

    // Escape and the window's close button stop the countdown, as Stop does.
    void reject() override;

signals:
    void stopClicked();

private:
    UserDefaults& m_defaults;
    QLabel* m_left = nullptr;
    QProgressBar* m_elapsed = nullptr;
};

} // namespace glimmerbox
