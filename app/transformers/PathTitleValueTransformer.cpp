/*
 * Turns a cleaned path into its last component, or into the cleaned path itself when that
 * component is empty.
 */
#include "PathTitleValueTransformer.h"

#include <QDir>
#include <QFileInfo>

namespace glimmerbox {

QMetaType PathTitleValueTransformer::transformedValueClass() const {
    return QMetaType::fromType<QString>();
}

QVariant PathTitleValueTransformer::transformedValue(const QVariant& value) const {
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return {};
    return displayName(value.toString());
}

QString PathTitleValueTransformer::displayName(const QString& path) {
    // cleanPath drops a trailing slash, so "/a/b/" gives "b"; for "/" the file name is empty and
    // "/" is returned.
    const QString clean = QDir::cleanPath(path);
    const QString name = QFileInfo(clean).fileName();
    return name.isEmpty() ? clean : name;
}

} // namespace glimmerbox
