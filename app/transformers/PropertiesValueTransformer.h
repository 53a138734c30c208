#pragma once
// Turns an image's properties into the inspector's rows (PropertyEntryList), sorted
// by display name without regard to case.
//
// Takes either a properties map as imageProperties() returns it, or the path of an
// image file, whose properties it then reads (header and metadata only, each call).
// A group map becomes one row per entry, categorised by the group; a value outside a
// group is "General". Only one level is opened: a map inside a group is one row.

#include "PropertyEntry.h"
#include "ValueTransformer.h"

#include <QVariantMap>

namespace glimmerbox {

class PropertiesValueTransformer : public ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;

    static PropertyEntryList entries(const QVariantMap& properties);
};

} // namespace glimmerbox
