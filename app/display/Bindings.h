#pragma once
// Named bindings of a view to properties of other objects: the view's
// `bindingInfo`. A binding observes one property through its change signal and
// keeps a record of what it observes (the object, the key path and the
// options), so that the view can read the value, write a value back, or end
// the binding.
//
// Main thread only: the table, its records and the callbacks live on the
// thread of the view that owns the table.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace glimmerbox {

struct BindingRecord {
    // Not owned; null once the object is gone.
    QPointer<QObject> observedObject;
    QString keyPath;
    // Absent when the binding was made without options.
    std::optional<QVariantMap> options;
};

class BindingObserver;

class BindingTable {
public:
    BindingTable();
    // Ends every binding.
    ~BindingTable();
    BindingTable(const BindingTable&) = delete;
    BindingTable& operator=(const BindingTable&) = delete;

    // Observes the property `keyPath` of `object`: `changed` runs on every
    // change signal of that property, never for the value it has now. A
    // binding already made under `name` is ended first. False, with nothing
    // bound under `name`, when the object is null or has no such property with
    // a change signal.
    bool bind(const QString& name, QObject* object, const QString& keyPath,
              const std::optional<QVariantMap>& options, std::function<void()> changed);
    // Ends the binding under `name`; nothing happens when there is none.
    void unbind(const QString& name);
    void unbindAll();

    // The record under `name`, null when nothing is bound under it.
    const BindingRecord* record(const QString& name) const;
    QStringList names() const;

    // The bound property's current value; invalid when nothing is bound under
    // `name` or its object is gone.
    QVariant value(const QString& name) const;

private:
    struct Entry {
        BindingRecord record;
        std::unique_ptr<BindingObserver> observer;
    };
    std::map<QString, Entry> m_entries;
};

// Writes `value` to the property `keyPath` of `object` as a bound control
// writes it. NikonControl takes over the writes of its setting keys (the new
// index goes to the camera and snaps back when refused); any other object gets
// a plain property write. Main thread.
void setValueForKeyPath(QObject* object, const QString& keyPath, const QVariant& value);

} // namespace glimmerbox
