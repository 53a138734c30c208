#pragma once
// Turns a camera setting's list of display texts into the items of its pop-up, and a
// missing list into the one item "--".
//
// Camera control stands for "the camera offers no values" with an empty QStringList
// (its xValues properties cannot be null), so an empty QStringList counts as missing.
// A QVariantList is returned as it is, empty or not. Never returns a null QVariant.

#include "ValueTransformer.h"

namespace glimmerbox {

class SettingsValueTransformer : public ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;
};

} // namespace glimmerbox
