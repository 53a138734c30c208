/*
 * Passes a non-empty QStringList or any QVariantList through unchanged and replaces anything else,
 * an empty string list included, with the single item "--".
 */
#include "SettingsValueTransformer.h"

#include <QStringList>
#include <QVariantList>

namespace glimmerbox {

QMetaType SettingsValueTransformer::transformedValueClass() const {
    return QMetaType::fromType<QStringList>();
}

QVariant SettingsValueTransformer::transformedValue(const QVariant& value) const {
    if (value.typeId() == QMetaType::QStringList && !value.toStringList().isEmpty())
        return value;
    if (value.typeId() == QMetaType::QVariantList)
        return value;
    return QStringList{QStringLiteral("--")};
}

} // namespace glimmerbox
