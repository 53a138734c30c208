#pragma once
// Turns a file path into the name a file manager shows for it: the last component of
// the path ("/" for the root). Linux has no hidden extensions, so the name is shown
// whole. Takes a non-empty QString; gives a QString.

#include "ValueTransformer.h"

#include <QString>

namespace glimmerbox {

class PathTitleValueTransformer : public ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;

    static QString displayName(const QString& path);
};

} // namespace glimmerbox
