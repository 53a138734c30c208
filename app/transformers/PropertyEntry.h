#pragma once
// One row of the inspector: a property's display name, its value and the category
// ("General", "Nikon", "EXIF", "TIFF" or "GPS") the inspector filters rows by.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace glimmerbox {

inline constexpr char kCategoryGeneral[] = "General";
inline constexpr char kCategoryNikon[] = "Nikon";
inline constexpr char kCategoryEXIF[] = "EXIF";
inline constexpr char kCategoryTIFF[] = "TIFF";
inline constexpr char kCategoryGPS[] = "GPS";

struct PropertyEntry {
    QString key;
    // A text, number, date, bytes or nested map, as read; a list of values has
    // already been joined into one text.
    QVariant value;
    QString category;

    // The order of the rows: by display name, without regard to case.
    int compare(const PropertyEntry& other) const {
        return key.compare(other.key, Qt::CaseInsensitive);
    }
    bool operator==(const PropertyEntry& other) const = default;
};

using PropertyEntryList = QList<PropertyEntry>;

} // namespace glimmerbox

Q_DECLARE_METATYPE(glimmerbox::PropertyEntry)
Q_DECLARE_METATYPE(glimmerbox::PropertyEntryList)
