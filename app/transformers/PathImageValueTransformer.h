#pragma once
// Turns a file path into the file's icon from the desktop's icon theme, 16 x 16
// device-independent pixels; a path where nothing exists gives the folder icon.
// Takes a QString; gives a QPixmap. Main thread only (pixmaps).

#include "ValueTransformer.h"

#include <QPixmap>
#include <QString>

namespace glimmerbox {

class PathImageValueTransformer : public ValueTransformer {
public:
    static constexpr int kIconSize = 16;

    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;

    static QPixmap iconForPath(const QString& path);
};

} // namespace glimmerbox
