/*
 * Builds the one-line file description the inspector shows for an image path. transformedValue
 * accepts only a non-empty QString and hands it to fileInfo. fileInfo first checks that the path
 * exists, then that it is a regular file that opens for reading. Only then does it assemble the
 * name, the MIME type's description, the header pixel size and the byte size.
 */
#include "FileInfoValueTransformer.h"

#include "ImageProperties.h"
#include "PathTitleValueTransformer.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cmath>

namespace glimmerbox {

namespace {

const QString kMissing = QStringLiteral("--");

// At most one fraction digit: 2.5 stays "2.5", 2.0 becomes "2".
QString megabytesText(double megabytes, const QLocale& locale) {
    // Rounds to one decimal before testing for a fraction, so 1.96 MB becomes 2.0 and prints as
    // "2", not "2.0".
    const double rounded = std::round(megabytes * 10) / 10;
    const bool whole = std::fmod(rounded, 1.0) == 0.0;
    return locale.toString(rounded, 'f', whole ? 0 : 1);
}

} // namespace

QMetaType FileInfoValueTransformer::transformedValueClass() const {
    return QMetaType::fromType<QString>();
}

QVariant FileInfoValueTransformer::transformedValue(const QVariant& value) const {
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return {};
    return fileInfo(value.toString());
}

QString FileInfoValueTransformer::imageSizeText(const QSize& size) {
    const QString width = size.width() > 0 ? QString::number(size.width()) : kMissing;
    const QString height = size.height() > 0 ? QString::number(size.height()) : kMissing;
    return QStringLiteral("%1 x %2 pixels").arg(width, height);
}

QString FileInfoValueTransformer::fileSizeText(qint64 bytes, const QLocale& locale) {
    if (bytes < 0)
        return QStringLiteral("%1 MB (%1 bytes)").arg(kMissing);
    return QStringLiteral("%1 MB (%2 bytes)")
        .arg(megabytesText(double(bytes) / 1048576.0, locale), locale.toString(bytes));
}

QString FileInfoValueTransformer::fileInfo(const QString& path) {
    const QString name = PathTitleValueTransformer::displayName(path);
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("File Name: %1     The file does not exist.").arg(name);
    QFile file(path);
    // A directory exists but is not a file, so it gets the "cannot be read" line. The file is
    // opened only to test access and is closed at once.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("File Name: %1     The file cannot be read.").arg(name);
    file.close();

    // The MIME type is matched from the file name and contents. An empty description prints as
    // "--".
    const QString type = QMimeDatabase().mimeTypeForFile(info).comment();
    return QStringLiteral("File Name: %1     Image Type: %2     Image Size: %3     File Size: %4")
        .arg(name, type.isEmpty() ? kMissing : type, imageSizeText(imagePixelSize(path)),
             fileSizeText(info.size()));
}

} // namespace glimmerbox
