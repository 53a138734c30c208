#pragma once
// The interval set-up sheet: shows and edits the period of interval shooting in hours,
// minutes and seconds, as camera control reads it when shooting starts.

#include <QDialog>
#include <QPointer>

class NikonControl;
class QComboBox;

namespace glimmerbox {

class IntervalSheet : public QDialog {
    Q_OBJECT
public:
    // `control` may be null (no camera control): the settings are then disabled.
    explicit IntervalSheet(NikonControl* control, QWidget* parent = nullptr);

    // Escape and the window's close button cancel, as the Cancel button does.
    void reject() override;

signals:
    void startClicked();
    void cancelClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();

    QPointer<NikonControl> m_control;
    QComboBox* m_hours = nullptr;
    QComboBox* m_minutes = nullptr;
    QComboBox* m_seconds = nullptr;
};

} // namespace glimmerbox
