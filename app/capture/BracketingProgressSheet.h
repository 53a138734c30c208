#pragma once
// The sheet shown while a bracketing series runs: the shot being taken of how many,
// and a stop button.

#include <QDialog>
#include <QPointer>

class NikonControl;
class QLabel;
class QProgressBar;

namespace glimmerbox {

class BracketingProgressSheet : public QDialog {
    Q_OBJECT
public:
    // `control` may be null.
    explicit BracketingProgressSheet(NikonControl* control, QWidget* parent = nullptr);

    // Escape and the window's close button stop the series, as Stop does.
    void reject() override;

signals:
    void stopClicked();

private:
    void update();

    QPointer<NikonControl> m_control;
    QLabel* m_label = nullptr;
    QProgressBar* m_progress = nullptr;
};

} // namespace glimmerbox
