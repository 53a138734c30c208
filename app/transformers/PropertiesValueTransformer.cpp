/*
 * Flattens an image's property map into sorted inspector rows. transformedValue accepts either the
 * map itself or a non-empty path, which it reads through imageProperties(). entries() walks the
 * top level and opens each nested map one level as a group whose members take the group's
 * category. It turns every other value into a General row and then sorts the rows. The helpers map
 * group keys to categories and join list values into text.
 */
#include "PropertiesValueTransformer.h"

#include "ImageProperties.h"

#include <QStringList>

#include <algorithm>

namespace glimmerbox {

namespace {

QString categoryOfGroup(const QString& group) {
    if (group == QLatin1String(kImagePropertyMakerNikonDictionary))
        return QLatin1String(kCategoryNikon);
    if (group == QLatin1String(kImagePropertyTIFFDictionary))
        return QLatin1String(kCategoryTIFF);
    if (group == QLatin1String(kImagePropertyGPSDictionary))
        return QLatin1String(kCategoryGPS);
    return QLatin1String(kCategoryEXIF); // {Exif}, {ExifAux} and every other group
}

// Lists and string lists become one comma-separated text, so [1, 2] gives "1, 2"; any other value
// passes through unchanged.
QVariant shownValue(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return value;
    QStringList texts;
    for (const QVariant& element : value.toList())
        texts << element.toString();
    return texts.join(QLatin1String(", "));
}

PropertyEntry entry(const QString& key, const QVariant& value, const QString& category) {
    return {imagePropertyDisplayName(key), shownValue(value), category};
}

} // namespace

QMetaType PropertiesValueTransformer::transformedValueClass() const {
    return QMetaType::fromType<PropertyEntryList>();
}

QVariant PropertiesValueTransformer::transformedValue(const QVariant& value) const {
    if (value.typeId() == QMetaType::QVariantMap)
        return QVariant::fromValue(entries(value.toMap()));
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
        return QVariant::fromValue(entries(imageProperties(value.toString())));
    return {};
}

PropertyEntryList PropertiesValueTransformer::entries(const QVariantMap& properties) {
    PropertyEntryList rows;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        if (it.value().typeId() == QMetaType::QVariantMap) {
            const QString category = categoryOfGroup(it.key());
            const QVariantMap group = it.value().toMap();
            for (auto member = group.cbegin(); member != group.cend(); ++member)
                rows << entry(member.key(), member.value(), category);
        } else {
            rows << entry(it.key(), it.value(), QLatin1String(kCategoryGeneral));
        }
    }
    // Rows whose display names are equal without regard to case keep the order they were collected
    // in, which follows the maps' sorted keys, so repeated calls give the same order.
    std::stable_sort(rows.begin(), rows.end(), [](const PropertyEntry& a, const PropertyEntry& b) {
        return a.compare(b) < 0;
    });
    return rows;
}

} // namespace glimmerbox
