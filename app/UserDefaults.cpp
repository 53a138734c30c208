/*
 * Answers each read from the QSettings store first and from the in-memory registered map second,
 * so registered defaults never reach disk. Every typed getter goes through value(); colours are
 * kept as QDataStream bytes at a fixed stream version, and archivedColor and colorForKey are the
 * two halves of that format. Writes compare the effective value before and after, so valueChanged
 * fires only when what readers see changes.
 */
#include "UserDefaults.h"

#include <QDataStream>
#include <QIODevice>

namespace glimmerbox {

namespace {
// Fixed so that colours stored by one Qt version read back in another.
constexpr QDataStream::Version kColorStreamVersion = QDataStream::Qt_6_0;
} // namespace

UserDefaults::UserDefaults(QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>()) {}

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

void UserDefaults::registerDefaults(const QVariantMap& values) {
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::value(const QString& key) const {
    if (m_settings->contains(key))
        return m_settings->value(key);
    return m_registered.value(key);
}

bool UserDefaults::hasUserValue(const QString& key) const {
    return m_settings->contains(key);
}

bool UserDefaults::isRegistered(const QString& key) const {
    return m_registered.contains(key);
}

QString UserDefaults::stringForKey(const QString& key) const {
    return value(key).toString();
}

int UserDefaults::integerForKey(const QString& key) const {
    return value(key).toInt();
}

bool UserDefaults::boolForKey(const QString& key) const {
    return value(key).toBool();
}

QByteArray UserDefaults::dataForKey(const QString& key) const {
    return value(key).toByteArray();
}

QColor UserDefaults::colorForKey(const QString& key) const {
    const QByteArray data = dataForKey(key);
    if (data.isEmpty())
        return {};
    QDataStream in(data);
    in.setVersion(kColorStreamVersion);
    QColor color;
    in >> color;
    // Truncated or foreign bytes leave the stream in an error state and yield an invalid colour
    // rather than a partial one.
    if (in.status() != QDataStream::Ok)
        return {};
    return color;
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    const QVariant before = this->value(key);
    m_settings->setValue(key, value);
    // Storing the registered value as a user value leaves value() unchanged, so no signal is
    // emitted.
    if (this->value(key) != before)
        emit valueChanged(key);
}

void UserDefaults::removeValue(const QString& key) {
    // Without a user value, removal cannot change the effective value, so it returns before
    // reading anything.
    if (!m_settings->contains(key))
        return;
    const QVariant before = value(key);
    m_settings->remove(key);
    if (value(key) != before)
        emit valueChanged(key);
}

void UserDefaults::synchronize() {
    m_settings->sync();
}

QByteArray UserDefaults::archivedColor(const QColor& color) {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(kColorStreamVersion);
    out << color;
    return data;
}

} // namespace glimmerbox
