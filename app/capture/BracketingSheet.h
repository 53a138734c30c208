#pragma once
// The bracketing set-up sheet: shows and edits the series that camera control shoots
// when it starts, its shutter-speed range, step and the pause between shots.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class NikonControl;
class QComboBox;
class QDoubleSpinBox;
class QLabel;

namespace glimmerbox {

// The two ends of a bracketing series, as indices into the camera's shutter speeds.
struct BracketingRange {
    uint from = 0;
    uint to = 0;
    bool operator==(const BracketingRange&) const = default;
};

// The series to offer: the speeds named `storedFrom` and `storedTo` (the last series
// started) when the camera lists both; otherwise six speeds (two stops of the usual
// third-stop list) either side of `current`, within the speeds that hold a number,
// so never "Bulb". None when the camera lists no timed speed.
std::optional<BracketingRange> bracketingRange(const QStringList& speeds, uint current,
                                               const QString& storedFrom, const QString& storedTo);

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
