/*
 * Picks a decoder by lower-cased extension. NEF goes to the raw preview decoder, EXR, HDR and
 * float TIFF to a Lumenforge read plus tone mapping, and everything else to QImageReader. Each
 * Lumenforge call sits under lumenforgeMutex(), while the pixel work after a read runs outside it.
 * Failures return a null image with a path-prefixed message. The async form runs the same decode
 * on the global pool and posts the result back through the application object.
 */
#include "DisplayImageDecoder.h"

#include "DisplayToneMap.h"
#include "LumenforgeLock.h"
#include "RawPreviewDecoder.h"

#include "ColourMatrix.h"
#include "ImageReaders.h"
#include "Message.h"
#include "PixelType.h"
#include "TiffReader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace glimmerbox {

namespace {

// A merged picture is decoded whole before it is reduced; this bounds the
// memory one decode may take (a 24-megapixel float picture needs 288 MB).
constexpr uint64_t kMaxMergedDecodeBytes = uint64_t(1) << 30;

// Leaves `original` invalid; callers tell a failure by the null image.
DisplayImage failure(const QString& path, const QString& why) {
    return DisplayImage{QImage(), path + QStringLiteral(": ") + why, QSize()};
}

// The messages Lumenforge holds, one per kind, to tell afterwards which one a
// failed read reported. Taken and compared under the Lumenforge lock.
struct LumenforgeMessages {
    std::array<std::string, lumenforge::kMsgWarning + 1> text;

    // Snapshots each kind's last message from 0 to kMsgWarning, storing a null message as an empty
    // string so newSince can compare them.
    LumenforgeMessages() {
        for (size_t kind = 0; kind < text.size(); ++kind) {
            const char* message = lumenforge::lastMessage(int(kind));
            text[kind] = message ? message : "";
        }
    }

    // The first message that changed since `before`.
    QString newSince(const LumenforgeMessages& before) const {
        for (size_t kind = 0; kind < text.size(); ++kind) {
            if (text[kind] != before.text[kind])
                return QString::fromLocal8Bit(text[kind].c_str());
        }
        // When no message changed, the read failed without saying why, and this generic text is
        // used.
        return QStringLiteral("cannot be read");
    }
};

QImage displayFormat(QImage image) {
    if (image.isNull())
        return image;
    // Alpha images become premultiplied ARGB32 and the rest RGB32; an image already in that format
    // is returned unconverted.
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return image.format() == format ? image : image.convertToFormat(format);
}

// True for a TIFF whose samples are float or LogLuv, which Lumenforge reads as
// float data: a merged picture.
bool isMergedTiff(const std::string& path) {
    std::lock_guard lock(lumenforgeMutex());
    lumenforge::ImageInfo info;
    // Only the header is read here. The lock is released before decodeMerged takes it again for
    // the pixels.
    return lumenforge::readTiffHeader(path, info) && info.type &&
           info.type->sampleFormat == lumenforge::kSampleFloat;
}

// Converts float RGB or XYZ samples to linear BT.709 RGB in place.
bool toStandardRgb(lumenforge::Image& image, const lumenforge::PixelType& type) {
    // XYZ data gets a matrix to the standard primaries, and RGB on other primaries gets an
    // RGB-to-RGB matrix. RGB already on those primaries returns true untouched. A false from
    // either builder becomes the caller's colour-primaries failure.
    lumenforge::ColourMatrix matrix;
    if (type.colourSpace == lumenforge::kSpaceXYZ) {
        if (!lumenforge::xyzAdaptedToRgbMatrix(lumenforge::kStdPrimaries, matrix))
            return false;
    } else if (!lumenforge::samePrimaries(type, lumenforge::kPixelRGBFloat)) {
        if (!lumenforge::rgbToRgbAdaptedMatrix(type.primaries, lumenforge::kStdPrimaries, matrix))
            return false;
    } else {
        return true;
    }
    // Three floats per pixel in each row, transformed in place; grey data is expanded by the
    // caller and never comes here.
    for (int y = 0; y < image.height; ++y) {
        float* row = image.floatRow(y);
        for (int x = 0; x < image.width; ++x)
            matrix.apply(row + x * 3, row + x * 3);
    }
    return true;
}

DisplayImage decodeMerged(const QString& path, int maxSide) {
    const std::string file = QFile::encodeName(path).toStdString();
    lumenforge::Image image;
    {
        std::lock_guard lock(lumenforgeMutex());
        const lumenforge::ImageReader* reader = lumenforge::findImageReader(file);
        if (!reader)
            return failure(path, QStringLiteral("is not a picture this program reads"));
        // Taken after the reader lookup, so a later difference belongs to readHeader or
        // readPixels.
        const LumenforgeMessages before;
        lumenforge::ImageInfo info;
        if (!reader->readHeader(file, info) || !info.type)
            return failure(path, LumenforgeMessages().newSince(before));
        if (info.type->sampleFormat != lumenforge::kSampleFloat)
            return failure(path, QStringLiteral("is not a merged picture"));
        // Checked before allocating, so an oversized picture fails with its dimensions instead of
        // attempting the allocation.
        if (lumenforge::decodedBytes(info.width, info.height, *info.type) > kMaxMergedDecodeBytes)
            return failure(
                path,
                QStringLiteral("is too large to show (%1 x %2)").arg(info.width).arg(info.height));
        if (!image.allocate(info.width, info.height, *info.type))
            return failure(path, QStringLiteral("is too large to show"));
        if (!reader->readPixels(file, info, image))
            return failure(path, LumenforgeMessages().newSince(before));
    }

    const lumenforge::PixelType& type = *image.type;
    LinearRgbView view{nullptr, image.width, image.height, 0};
    std::vector<float> grey;
    // Grey values are copied into a packed three-channel buffer, repeated across R, G and B, so
    // the tone mapper always sees RGB triples. `grey` must outlive toneMapForDisplay.
    if (type.colourSpace == lumenforge::kSpaceGrey) {
        grey.resize(static_cast<size_t>(image.width) * image.height * 3);
        for (int y = 0; y < image.height; ++y) {
            const float* row = image.floatRow(y);
            float* out = grey.data() + static_cast<size_t>(y) * image.width * 3;
            for (int x = 0; x < image.width; ++x)
                out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = row[x];
        }
        view.pixels = grey.data();
        view.rowFloats = image.width * 3;
    } else {
        if (!toStandardRgb(image, type))
            return failure(path, QStringLiteral("has colour primaries that cannot be converted"));
        view.pixels = image.floatRow(0);
        // rowStride counts bytes, so the float stride is a quarter of it.
        view.rowFloats = image.rowStride / static_cast<int>(sizeof(float));
    }
    QImage mapped = toneMapForDisplay(view, maxSide);
    if (mapped.isNull())
        return failure(path, QStringLiteral("is too large to show"));
    // Only this path reports the full size, taken from the decoded picture before any reduction.
    return DisplayImage{std::move(mapped), QString(), QSize(image.width, image.height)};
}

DisplayImage decodeWithQt(const QString& path, int maxSide) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // When the header gives a size, the reader decodes already reduced: 4000 x 3000 with maxSide
    // 1024 asks for 1024 x 768.
    if (size.isValid() && maxSide > 0) {
        const QSize bounded = boundedSize(size, maxSide);
        if (bounded != size)
            reader.setScaledSize(bounded);
    }
    QImage image = reader.read();
    if (image.isNull())
        return failure(path, reader.errorString());
    // Readers that cannot scale while decoding (and files without a size in
    // their header) are reduced here.
    if (maxSide > 0 && std::max(image.width(), image.height()) > maxSide)
        image = image.scaled(boundedSize(image.size(), maxSide), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return DisplayImage{displayFormat(std::move(image)), QString(), QSize()};
}

} // namespace

DisplayImage decodeDisplayImage(const QString& path, int maxSide) {
    const QFileInfo info(path);
    // Directories and missing paths fail before any decoder runs.
    if (!info.isFile())
        return failure(path, QStringLiteral("no such file"));
    const QString extension = info.suffix().toLower();
    if (extension == QLatin1String("nef")) {
        DisplayImage raw = decodeRawPreview(path, maxSide);
        raw.image = displayFormat(std::move(raw.image));
        return raw;
    }
    if (extension == QLatin1String("exr") || extension == QLatin1String("hdr"))
        return decodeMerged(path, maxSide);
    // Only tif/tiff files pay for the header read that tells float TIFFs from 8- and 16-bit ones.
    if ((extension == QLatin1String("tif") || extension == QLatin1String("tiff")) &&
        isMergedTiff(QFile::encodeName(path).toStdString()))
        return decodeMerged(path, maxSide);
    return decodeWithQt(path, maxSide);
}

void decodeDisplayImageAsync(const QString& path, int maxSide, QObject* context,
                             std::function<void(const DisplayImage&)> done) {
    QPointer<QObject> guard(context);
    // Path and callback are captured by value; the worker only decodes and never dereferences
    // `context`.
    QThreadPool::globalInstance()->start([path, maxSide, guard, done = std::move(done)] {
        DisplayImage result = decodeDisplayImage(path, maxSide);
        // The guard is read on the main thread only, where the context lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, result = std::move(result)] {
                // Queued to the application object, this runs on the main thread; a destroyed
                // context drops the result without calling `done`.
                if (guard)
                    done(result);
            },
            Qt::QueuedConnection);
    });
}

} // namespace glimmerbox
