#pragma once
// The self-timer set-up sheet: shows and edits the countdown length "SelfTimerDelay"
// and the number of shots "SelfTimerShots" that the countdown reads.

#include "UserDefaults.h"

#include <QDialog>

class QSpinBox;

namespace glimmerbox {

class SelfTimerSheet : public QDialog {
    Q_OBJECT
public:
    // `defaults` must outlive the sheet.
    SelfTimerSheet(UserDefaults& defaults, QWidget* parent = nullptr);

    // Escape and the window's close button cancel, as the Cancel button does.
    void reject() override;

signals:
    void startClicked();
    void cancelClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    UserDefaults& m_defaults;
    QSpinBox* m_delay = nullptr;
    QSpinBox* m_shots = nullptr;
};

} // namespace glimmerbox
