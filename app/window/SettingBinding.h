#pragma once
// Keeps one settings pop-up in step with a setting triple of camera control: the
// "<setting>Values" texts are its items ("--" without a list), "<setting>Selected" its
// chosen item and "<setting>Editable" whether it can be used. Choosing an item writes
// the new index through NikonControl::setValue, so the camera's answer (or its
// snap-back when it refuses) comes back through the same properties; a snap-back
// soon after a choice is reported as refused.
//
// Main thread only. Owned by the pop-up.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class QComboBox;
class NikonControl;

namespace glimmerbox {

class SettingBinding : public QObject {
    Q_OBJECT
public:
    // `control` may be null: the pop-up then shows "--" and is disabled.
    SettingBinding(QComboBox* popUp, NikonControl* control, const QString& setting);

    Q_INVOKABLE void refresh();

signals:
    // The item `chosen` went back to `kept` within a few seconds of being chosen: the
    // camera refused it, or could not be asked (busy, or gone).
    void refused(const QString& chosen, const QString& kept);

private:
    void choose(int index);

    QComboBox* m_popUp;
    // The item last chosen and the one before it, while its answer may still come.
    int m_chosen = -1;
    int m_before = -1;
    QString m_chosenText;
    QElapsedTimer m_sinceChoice;
    QPointer<NikonControl> m_control;
    QString m_setting;
};

} // namespace glimmerbox
