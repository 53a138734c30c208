/*
 * Binds one pop-up to a camera setting named by a prefix. The constructor connects refresh to the
 * notify signals of the Values, Selected and Editable properties with that prefix, and connects
 * choose to the pop-up's activated signal. refresh rebuilds the items only when their texts
 * differ, then sets the selection and whether the pop-up is enabled. choose records the earlier
 * index, the new one and the time before writing; refresh emits refused when the earlier index
 * comes back within five seconds.
 */
#include "SettingBinding.h"

#include "SettingsValueTransformer.h"

#include "NikonControl.h"

#include <QComboBox>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalBlocker>

namespace glimmerbox {

SettingBinding::SettingBinding(QComboBox* popUp, NikonControl* control, const QString& setting)
    : QObject(popUp), m_popUp(popUp), m_control(control), m_setting(setting) {
    if (control) {
        const QMetaObject* meta = control->metaObject();
        const QMetaMethod refreshMethod =
            metaObject()->method(metaObject()->indexOfMethod("refresh()"));
        for (const char* suffix : {"Values", "Selected", "Editable"}) {
            const QByteArray name = setting.toLatin1() + suffix;
            const QMetaProperty property = meta->property(meta->indexOfProperty(name));
            // A property that is missing or has no notify signal is skipped.
            if (property.isValid() && property.hasNotifySignal())
                connect(control, property.notifySignal(), this, refreshMethod);
        }
    }
    connect(popUp, &QComboBox::activated, this, &SettingBinding::choose);
    refresh();
}

void SettingBinding::refresh() {
    QStringList values;
    int selected = 0;
    bool editable = false;
    if (m_control) {
        const QByteArray name = m_setting.toLatin1();
        values = m_control->property(name + "Values").toStringList();
        selected = static_cast<int>(m_control->property(name + "Selected").toUInt());
        editable = m_control->property(name + "Editable").toBool();
    }
    // This is taken before the transform, which turns an empty list into a placeholder item.
    const bool hasValues = !values.isEmpty();
    values = SettingsValueTransformer().transformedValue(values).toStringList();
    const QSignalBlocker blocker(m_popUp);
    bool same = m_popUp->count() == values.size();
    for (int i = 0; same && i < values.size(); ++i)
        same = m_popUp->itemText(i) == values[i];
    if (!same) {
        m_popUp->clear();
        m_popUp->addItems(values);
    }
    // With no values, item 0 (the placeholder) is shown; a Selected index past the list shows
    // blank (-1).
    m_popUp->setCurrentIndex(!hasValues ? 0 : selected < values.size() ? selected : -1);
    m_popUp->setEnabled(hasValues && editable);

    // The camera answers a refusal at once (or camera control on its next pass), so
    // a change back long after the choice is the camera's own, not an answer.
    constexpr qint64 kAnswerMs = 5000;
    // A pending choice that is no longer shown has been answered; it is cleared whether or not it
    // is reported.
    if (m_chosen >= 0 && m_popUp->currentIndex() != m_chosen) {
        const bool answer =
            m_popUp->currentIndex() == m_before && !m_sinceChoice.hasExpired(kAnswerMs);
        const QString chosen = m_chosenText;
        m_chosen = -1;
        if (answer)
            emit refused(chosen, m_popUp->currentText());
    }
}

void SettingBinding::choose(int index) {
    if (!m_control || index < 0)
        return;
    const QByteArray name = m_setting.toLatin1();
    m_before = static_cast<int>(m_control->property(name + "Selected").toUInt());
    // Choosing the item already selected leaves no pending choice, so it cannot be reported as
    // refused.
    m_chosen = index == m_before ? -1 : index;
    m_chosenText = m_popUp->itemText(index);
    m_sinceChoice.start();
    m_control->setValue(m_setting + QStringLiteral("Selected"), static_cast<uint>(index));
}

} // namespace glimmerbox
