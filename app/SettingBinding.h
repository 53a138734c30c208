#pragma once
// Keeps one settings pop-up in step with a setting triple of camera control: the
// "<setting>Values" texts are its items ("--" without a list), "<setting>Selected" its
// chosen item and "<setting>Editable" whether it can be used. Choosing an item writes
// the new index through NikonControl::setValue, so the camera's answer (or its
// snap-back when it refuses) comes back through the same properties.
//
// Main thread only. Owned by the pop-up.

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

private:
    void choose(int index);

    QComboBox* m_popUp;
    QPointer<NikonControl> m_control;
    QString m_setting;
};

} // namespace glimmerbox
