/*
 * Maps a path string to a square pixmap of the file's theme icon at the application's pixel ratio,
 * with the folder icon for an empty or nonexistent path. transformedValue only checks the input
 * type and hands the text to the static iconForPath, which callers can also use directly.
 */
#include "PathImageValueTransformer.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>

namespace glimmerbox {

QMetaType PathImageValueTransformer::transformedValueClass() const {
    return QMetaType::fromType<QPixmap>();
}

QVariant PathImageValueTransformer::transformedValue(const QVariant& value) const {
    if (value.typeId() != QMetaType::QString)
        return {};
    return iconForPath(value.toString());
}

QPixmap PathImageValueTransformer::iconForPath(const QString& path) {
    const QFileIconProvider provider;
    const QFileInfo info(path);
    const QIcon icon = !path.isEmpty() && info.exists() ? provider.icon(info)
                                                        : provider.icon(QFileIconProvider::Folder);
    // Without a QGuiApplication the ratio is 1.0; at ratio 2 the square below is 32 x 32 device
    // pixels.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QSize size(kIconSize, kIconSize);
    QPixmap pixmap = icon.pixmap(size, ratio);
    if (pixmap.deviceIndependentSize().toSize() == size)
        return pixmap;
    // A theme without this size hands back a smaller (or no) image: centre it on a
    // transparent square, so every row of a list lines up.
    QPixmap square(size * ratio);
    square.setDevicePixelRatio(ratio);
    square.fill(Qt::transparent);
    if (!pixmap.isNull()) {
        QPainter painter(&square);
        // Scales the image to fit 16 x 16 and keeps its shape: a 12 x 8 image becomes 16 x 10.67
        // and is drawn from y 2.67.
        const QSizeF drawn = pixmap.deviceIndependentSize().scaled(size, Qt::KeepAspectRatio);
        painter.drawPixmap(
            QRectF(QPointF((kIconSize - drawn.width()) / 2, (kIconSize - drawn.height()) / 2),
                   drawn),
            pixmap, pixmap.rect());
    }
    return square;
}

} // namespace glimmerbox
