#pragma once
// Turns the path of an image file into its one-line description:
// "File Name: %1     Image Type: %2     Image Size: %3     File Size: %4".
//
// Reads the file's size, its type's description from the MIME database and its pixel
// size from the header (never the pixels), each call. An unknown size or pixel size
// is shown as "--" in its place; a missing or unreadable file gives a line that says
// so. Takes a non-empty QString; gives a QString.

#include "ValueTransformer.h"

#include <QLocale>
#include <QSize>
#include <QString>

namespace glimmerbox {

class FileInfoValueTransformer : public ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;

    static QString fileInfo(const QString& path);

    // "%1 x %2 pixels"; "--" for an unknown dimension.
    static QString imageSizeText(const QSize& size);
    // "%1 MB (%2 bytes)" in `locale`, the megabytes with at most one fraction digit;
    // a negative size is unknown.
    static QString fileSizeText(qint64 bytes, const QLocale& locale = QLocale());
};

} // namespace glimmerbox
