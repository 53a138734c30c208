#pragma once
// The bracketing set-up sheet: shows and edits the series that camera control shoots
// when it starts, its shutter-speed range, step and the pause between shots.

#include <QDialog>
#include <QPointer>

class NikonControl;
class QComboBox;
class QDoubleSpinBox;
class QLabel;

namespace glimmerbox {

class BracketingSheet : public QDialog {
    Q_OBJECT
public:
    // `control` may be null (no camera control): the settings are then disabled.
    explicit BracketingSheet(NikonControl* control, QWidget* parent = nullptr);

    // Escape and the window's close button cancel, as the Cancel button does.
    void reject() override;

signals:
    void startClicked();
    void cancelClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void updateShotCount();

    QPointer<NikonControl> m_control;
    QComboBox* m_from = nullptr;
    QComboBox* m_to = nullptr;
    QComboBox* m_step = nullptr;
    QDoubleSpinBox* m_delay = nullptr;
    QLabel* m_shots = nullptr;
};

} // namespace glimmerbox
