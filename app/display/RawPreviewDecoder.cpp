/*
 * Opens the file with LibRaw and prefers the camera's embedded preview, a JPEG decoded through Qt
 * or a bitmap, falling back to a half-size rendering of the sensor data; either picture passes
 * through bounded with the requested side. A preview that cannot be used only leads to the
 * fallback, while a file LibRaw cannot open or sensor data that cannot be turned into a picture
 * comes back as a null image with a message that starts with the path.
 */
#include "RawPreviewDecoder.h"

#include "DisplayToneMap.h"

#include <libraw/libraw.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <memory>

namespace glimmerbox {

namespace {

// Lets unique_ptr hand LibRaw's memory images back to LibRaw, which allocated them, on every
// return path.
struct ProcessedImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ProcessedImageFree>;

DisplayImage failure(const QString& path, const QString& why) {
    return DisplayImage{QImage(), path + QStringLiteral(": ") + why, QSize()};
}

QImage fromBitmap(const libraw_processed_image_t& bitmap) {
    if (bitmap.type != LIBRAW_IMAGE_BITMAP || bitmap.colors != 3 || bitmap.bits != 8 ||
        bitmap.width == 0 || bitmap.height == 0)
        return QImage();
    // The QImage only wraps LibRaw's buffer; convertToFormat makes a copy that owns its pixels, so
    // the result outlives the buffer once it is freed.
    return QImage(bitmap.data, bitmap.width, bitmap.height, bitmap.width * 3, QImage::Format_RGB888)
        .convertToFormat(QImage::Format_RGB32);
}

// LibRaw's flip code: 3 upside down, 5 turned left, 6 turned right.
QImage upright(const QImage& image, int flip) {
    int degrees = 0;
    switch (flip) {
    case 3:
        degrees = 180;
        break;
    case 5:
        degrees = 270;
        break;
    case 6:
        degrees = 90;
        break;
    default:
        return image;
    }
    return image.transformed(QTransform().rotate(degrees));
}

QImage bounded(QImage image, int maxSide) {
    const QSize size = boundedSize(image.size(), maxSide);
    if (image.isNull() || size == image.size())
        return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The embedded preview; null when the file carries none that decodes.
QImage embeddedPreview(LibRaw& raw, int maxSide) {
    if (raw.unpack_thumb() != LIBRAW_SUCCESS)
        return QImage();
    int error = LIBRAW_SUCCESS;
    ProcessedImage thumb(raw.dcraw_make_mem_thumb(&error));
    if (!thumb || error != LIBRAW_SUCCESS)
        return QImage();
    if (thumb->type == LIBRAW_IMAGE_BITMAP)
        return bounded(fromBitmap(*thumb), maxSide);
    if (thumb->type != LIBRAW_IMAGE_JPEG)
        return QImage();
    // fromRawData does not copy, so the bytes belong to thumb, which lives until this function
    // returns.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(thumb->data),
                                               static_cast<qsizetype>(thumb->data_size));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "jpeg");
    const QSize size = reader.size();
    // Asking the reader for the smaller size lets the JPEG decoder scale while it decodes; bounded
    // then catches any size the reader did not honour.
    if (size.isValid() && boundedSize(size, maxSide) != size)
        reader.setScaledSize(boundedSize(size, maxSide));
    return bounded(reader.read(), maxSide);
}

} // namespace

DisplayImage decodeRawPreview(const QString& path, int maxSide) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS)
        return failure(path, QStringLiteral("is not a camera RAW file LibRaw reads"));
    // Read right after opening, because the preview path needs it to turn its picture upright.
    const int flip = raw->imgdata.sizes.flip;

    QImage preview = embeddedPreview(*raw, maxSide);
    if (!preview.isNull())
        return DisplayImage{upright(preview, flip), QString(), QSize()};

    // No preview: render the sensor data at half size (each 2 x 2 block of
    // the mosaic one pixel), which also turns the picture upright.
    raw->imgdata.params.half_size = 1;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return failure(path, QStringLiteral("the sensor data cannot be decoded"));
    int error = LIBRAW_SUCCESS;
    ProcessedImage rendered(raw->dcraw_make_mem_image(&error));
    if (!rendered || error != LIBRAW_SUCCESS)
        return failure(path, QStringLiteral("the sensor data cannot be rendered"));
    QImage image = bounded(fromBitmap(*rendered), maxSide);
    // fromBitmap gives a null image for anything but an 8-bit, three-colour bitmap with pixels,
    // and that is reported as a render failure too.
    if (image.isNull())
        return failure(path, QStringLiteral("the sensor data cannot be rendered"));
    return DisplayImage{image, QString(), QSize()};
}

} // namespace glimmerbox
