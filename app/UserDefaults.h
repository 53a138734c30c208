#pragma once
// The per-user settings store with registered defaults: a registered value answers
// for every key the user has stored no value of their own under.
//
// Main thread only. Values are read each time they are needed; nothing is cached
// here beyond what QSettings keeps. It stands in for the shared defaults controller:
// observers connect to valueChanged() and read the new value themselves.

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace glimmerbox {

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The application's own store (QSettings with the application's names).
    explicit UserDefaults(QObject* parent = nullptr);
    // A store kept in the INI file at `filePath` (tests, other profiles).
    explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);

    // Adds `values` to the registered defaults; a later registration of a key wins.
    // Registered values are never written to the store.
    void registerDefaults(const QVariantMap& values);

    // The user's value, else the registered one, else an invalid QVariant.
    QVariant value(const QString& key) const;
    bool hasUserValue(const QString& key) const;
    bool isRegistered(const QString& key) const;
    // The registered value alone, whatever the user stored; invalid when none.
    QVariant registeredValue(const QString& key) const { return m_registered.value(key); }

    QString stringForKey(const QString& key) const;
    int integerForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    // The colour archived under `key` (see archivedColor()); an invalid QColor when
    // the key holds no data or data that is not an archived colour.
    QColor colorForKey(const QString& key) const;

    // Both emit valueChanged(key) when the value that value(key) answers changes;
    // writing the value already in effect is silent.
    void setValue(const QString& key, const QVariant& value);
    // Forgets the user's value, so the registered one applies again.
    void removeValue(const QString& key);
    // Writes pending changes to disk now.
    void synchronize();

    // The stored form of a colour under a data key.
    static QByteArray archivedColor(const QColor& color);

signals:
    void valueChanged(const QString& key);

private:
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};

} // namespace glimmerbox
