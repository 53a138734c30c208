#pragma once
// The unit in which camera control hands one property value to the main thread:
// the property's name and its new value. An invalid value stands for nil.

#include <QMetaType>
#include <QString>
#include <QVariant>

struct SettingsUpdate {
    QString key;
    // A status text is a QString, a value list a QStringList, a selected index a
    // uint and a flag a bool. Invalid (no value) sets the property to nil: an
    // empty text or list, index 0, flag false.
    QVariant value;
};

Q_DECLARE_METATYPE(SettingsUpdate)
