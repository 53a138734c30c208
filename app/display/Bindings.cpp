/*
 * Keeps each named binding as a record plus a BindingObserver whose notify() slot is connected to
 * the property's change signal. The map owns the observers, so erasing an entry ends its
 * connection. Values are read through the meta-object afresh on each call, and writes go through
 * setValueForKeyPath.
 */
#include "Bindings.h"

#include "NikonControl.h"

#include <QMetaMethod>
#include <QMetaProperty>

namespace glimmerbox {

// Receives one property's change signal and runs the binding's callback.
class BindingObserver : public QObject {
    Q_OBJECT
public:
    explicit BindingObserver(std::function<void()> changed) : m_changed(std::move(changed)) {}

public slots:
    void notify() {
        if (m_changed)
            m_changed();
    }

private:
    std::function<void()> m_changed;
};

namespace {

// Looks up the Latin-1 name among properties declared to the meta-object; a null object or an
// unknown name gives an invalid property.
QMetaProperty findProperty(const QObject* object, const QString& keyPath) {
    if (!object)
        return QMetaProperty();
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(keyPath.toLatin1().constData());
    return index < 0 ? QMetaProperty() : meta->property(index);
}

} // namespace

BindingTable::BindingTable() = default;

BindingTable::~BindingTable() {
    unbindAll();
}

bool BindingTable::bind(const QString& name, QObject* object, const QString& keyPath,
                        const std::optional<QVariantMap>& options, std::function<void()> changed) {
    // Unbinding first means a failed bind leaves nothing under `name`, not the old binding.
    unbind(name);
    const QMetaProperty property = findProperty(object, keyPath);
    if (!property.isValid() || !property.hasNotifySignal())
        return false;

    auto observer = std::make_unique<BindingObserver>(std::move(changed));
    const QMetaObject* observerMeta = observer->metaObject();
    // The slot takes no arguments, so a change signal connects to it whatever it carries.
    const QMetaMethod slot = observerMeta->method(observerMeta->indexOfSlot("notify()"));
    if (!QObject::connect(object, property.notifySignal(), observer.get(), slot))
        return false;
    m_entries[name] = Entry{BindingRecord{object, keyPath, options}, std::move(observer)};
    return true;
}

void BindingTable::unbind(const QString& name) {
    // Destroying the observer disconnects it from the observed object.
    m_entries.erase(name);
}

void BindingTable::unbindAll() {
    m_entries.clear();
}

const BindingRecord* BindingTable::record(const QString& name) const {
    const auto found = m_entries.find(name);
    // The pointer points into the map entry and stays valid until that name is unbound or bound
    // again.
    return found == m_entries.end() ? nullptr : &found->second.record;
}

QStringList BindingTable::names() const {
    QStringList result;
    // std::map keeps its keys sorted, so the names come out in QString order.
    for (const auto& entry : m_entries)
        result.append(entry.first);
    return result;
}

QVariant BindingTable::value(const QString& name) const {
    const BindingRecord* bound = record(name);
    if (!bound || !bound->observedObject)
        return QVariant();
    return findProperty(bound->observedObject, bound->keyPath).read(bound->observedObject);
}

void setValueForKeyPath(QObject* object, const QString& keyPath, const QVariant& value) {
    if (!object || keyPath.isEmpty())
        return;
    if (auto* control = qobject_cast<NikonControl*>(object)) {
        control->setValue(keyPath, value);
        return;
    }
    // For a name that is not a declared property, QObject::setProperty adds a dynamic property
    // instead.
    object->setProperty(keyPath.toLatin1().constData(), value);
}

} // namespace glimmerbox

#include "Bindings.moc"
