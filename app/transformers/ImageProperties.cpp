/*
 * Gathers the inspector's property map for an image file from its header and metadata. openImage
 * opens the file with exiv2, with exiv2's logging muted once per process, and returns null on any
 * failure. addImageLevel fills the image-level keys. Pixel size comes from exiv2, else Qt's
 * QImageReader, else Lumenforge's header for merged OpenEXR or Radiance files. Depth and colour
 * model come from the primary TIFF directory's tags or from Qt's pixel format. addGroups then
 * nests every EXIF and IPTC entry under its group key. All Lumenforge reads run under
 * lumenforgeMutex(), and exiv2 exceptions are caught so that a damaged file yields fewer
 * properties instead of an error.
 */
#include "ImageProperties.h"

#include "LumenforgeLock.h"

#include "ImageReaders.h"
#include "PixelType.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QVariantList>

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace glimmerbox {

namespace {

void muteExiv2() {
    static std::once_flag once;
    // std::call_once sets the level exactly once, even when several threads open images at the
    // same time.
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

using ImagePtr = Exiv2::Image::AutoPtr;

// Null when exiv2 does not know the format or cannot read the file.
ImagePtr openImage(const QString& path) {
    muteExiv2();
    try {
        // Exiv2 takes a narrow path, so the name is encoded to the local 8-bit file-name encoding.
        // Both open and readMetadata may throw; either way the caller gets a null pointer.
        ImagePtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (image.get())
            image->readMetadata();
        return image;
    } catch (const std::exception&) {
        return ImagePtr();
    }
}

// Returns component n. A rational becomes a double, so 72/1 gives 72.0, but a zero denominator
// falls back to exiv2's text instead of dividing. Floats give a double and every other type gives
// a qlonglong.
QVariant number(const Exiv2::Value& value, long n) {
    switch (value.typeId()) {
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
        const Exiv2::Rational r = value.toRational(n);
        if (r.second == 0)
            return QString::fromStdString(value.toString(n));
        return double(r.first) / double(r.second);
    }
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        return double(value.toFloat(n));
    default:
        return qlonglong(value.toLong(n));
    }
}

QString trimmedText(const std::string& text) {
    QString result = QString::fromStdString(text);
    // Trailing NULs are chopped before trimming because trimmed() does not treat NUL as
    // whitespace: "Canon \0\0" becomes "Canon " and then "Canon".
    while (result.endsWith(QChar(0)))
        result.chop(1);
    return result.trimmed();
}

// The value as the inspector keeps it: a text, a number, undefined bytes, or a list
// of numbers.
QVariant propertyValue(const Exiv2::Value& value) {
    switch (value.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::string:
    case Exiv2::date:
    case Exiv2::time:
    case Exiv2::xmpText:
        return trimmedText(value.toString());
    case Exiv2::comment:
        // A comment is read through CommentValue::comment() rather than toString().
        return trimmedText(static_cast<const Exiv2::CommentValue&>(value).comment());
    case Exiv2::undefined: {
        // Undefined data is kept as raw bytes, sized from the value's byte size.
        QByteArray bytes(int(value.size()), Qt::Uninitialized);
        value.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
        return bytes;
    }
    default:
        break;
    }
    // A single component is returned as a scalar. Otherwise the result is a list, which is empty
    // when count is 0.
    if (value.count() == 1)
        return number(value, 0);
    QVariantList list;
    for (long n = 0; n < value.count(); ++n)
        list << number(value, n);
    return list;
}

QString groupKey(const std::string& family, const std::string& group) {
    // Every IPTC datum lands in one group whatever its exiv2 group.
    if (family == "Iptc")
        return QLatin1String(kImagePropertyIPTCDictionary);
    if (group == "Image")
        return QLatin1String(kImagePropertyTIFFDictionary);
    if (group == "Photo")
        return QLatin1String(kImagePropertyExifDictionary);
    if (group == "GPSInfo")
        return QLatin1String(kImagePropertyGPSDictionary);
    // rfind with position 0 is a prefix test, so every group whose name starts with "Nikon" shares
    // {MakerNikon}. An unmapped group such as "Iop" becomes "{Iop}".
    if (group.rfind("Nikon", 0) == 0)
        return QLatin1String(kImagePropertyMakerNikonDictionary);
    return QLatin1Char('{') + QString::fromStdString(group) + QLatin1Char('}');
}

template <typename Data>
void addGroups(QVariantMap& properties, const Data& data, const std::string& family) {
    // Entries are collected per group first and each group is inserted once as a nested map. A
    // repeated key inside a group keeps the last value.
    QHash<QString, QVariantMap> groups;
    for (const auto& datum : data) {
        QVariantMap& group = groups[groupKey(family, datum.groupName())];
        group.insert(QString::fromStdString(datum.key()), propertyValue(datum.value()));
    }
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        properties.insert(it.key(), it.value());
}

const Exiv2::Exifdatum* findExif(const Exiv2::ExifData& exif, const std::string& key) {
    try {
        // The ExifKey constructor throws for a key exiv2 does not know. So a missing datum, an
        // empty one and an unknown key all give null.
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() || it->count() == 0 ? nullptr : &*it;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The TIFF directory that holds the main image: the first of IFD0 and the sub-IFDs
// that is not a reduced-resolution image (in a camera raw file IFD0 is often a preview).
std::string primaryGroup(const Exiv2::ExifData& exif) {
    static const char* const kGroups[] = {"Image",     "SubImage1", "SubImage2", "SubImage3",
                                          "SubImage4", "SubImage5", "SubImage6", "SubImage7",
                                          "SubImage8", "SubImage9"};
    // Checks IFD0 and then SubImage1 to SubImage9 in order, and the first with NewSubfileType 0
    // wins. If IFD0 is 1 and SubImage1 is 0, the result is "SubImage1"; if none match, the result
    // is "Image".
    for (const char* group : kGroups) {
        const auto* kind = findExif(exif, std::string("Exif.") + group + ".NewSubfileType");
        if (kind && kind->toLong() == 0)
            return group;
    }
    return "Image";
}

QString colorModelForPhotometric(long photometric) {
    switch (photometric) {
    // Values not listed here fall to RGB.
    case 0:
    case 1:
        return QStringLiteral("Gray");
    case 5:
        return QStringLiteral("CMYK");
    case 8:
    case 9:
    case 10:
        return QStringLiteral("Lab");
    default: // RGB, palette, YCbCr, colour filter array, linear raw
        return QStringLiteral("RGB");
    }
}

QString colorModelForFormat(QImage::Format format) {
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
    case QImage::Format_Alpha8:
        return QStringLiteral("Gray");
    default:
        return QStringLiteral("RGB");
    }
}

// Gives bits per channel, not per pixel: Format_RGB32 gives 8 and Format_RGBA64 gives 16.
int depthForFormat(QImage::Format format) {
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
        return 16;
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return 32;
    default:
        return 8;
    }
}

// The header of a merged picture in a format that neither exiv2 nor Qt reads (OpenEXR,
// Radiance), through Lumenforge's readers; null when it is none or cannot be read.
std::optional<lumenforge::ImageInfo> mergedHeader(const QString& path) {
    const std::string file = QFile::encodeName(path).toStdString();
    // The lock is held across both the lookup and readHeader.
    std::lock_guard lock(lumenforgeMutex());
    const lumenforge::ImageReader* reader = lumenforge::findImageReader(file);
    // Only readers named OpenEXR or Radiance are used; any other format gives no header here.
    if (!reader || (std::strcmp(reader->name, "OpenEXR") != 0 &&
                    std::strcmp(reader->name, "Radiance") != 0))
        return std::nullopt;
    lumenforge::ImageInfo info;
    // A header without a pixel type or with a non-positive side is treated as unreadable.
    if (!reader->readHeader(file, info) || !info.type || info.width <= 0 || info.height <= 0)
        return std::nullopt;
    return info;
}

QString colorModelForSpace(int space) {
    switch (space) {
    case lumenforge::kSpaceGrey:
        return QStringLiteral("Gray");
    case lumenforge::kSpaceXYZ:
        return QStringLiteral("XYZ");
    default:
        return QStringLiteral("RGB");
    }
}

void addImageLevel(QVariantMap& properties, Exiv2::Image* image, const QString& path) {
    QImageReader reader(path);
    QSize size;
    // Exiv2's size is trusted only when both sides are positive; otherwise Qt's reader is tried.
    if (image && image->pixelWidth() > 0 && image->pixelHeight() > 0)
        size = QSize(image->pixelWidth(), image->pixelHeight());
    else if (reader.canRead())
        size = reader.size();
    if (!size.isValid()) {
        // Lumenforge is consulted only when neither exiv2 nor Qt gave a size. It returns early, so
        // no EXIF-based values are added. For example, 2-byte samples give a depth of 16.
        if (const std::optional<lumenforge::ImageInfo> merged = mergedHeader(path)) {
            properties.insert(QLatin1String(kImagePropertyPixelWidth), merged->width);
            properties.insert(QLatin1String(kImagePropertyPixelHeight), merged->height);
            properties.insert(QLatin1String(kImagePropertyDepth),
                              merged->type->bytesPerSample() * 8);
            properties.insert(QLatin1String(kImagePropertyColorModel),
                              colorModelForSpace(merged->type->colourSpace));
            return;
        }
    }
    // Without a valid size, the pixel keys are left out.
    if (size.isValid()) {
        properties.insert(QLatin1String(kImagePropertyPixelWidth), size.width());
        properties.insert(QLatin1String(kImagePropertyPixelHeight), size.height());
    }

    // An empty ExifData lets the lookups below run when exiv2 failed; they then find nothing and
    // Qt's format is used.
    const Exiv2::ExifData empty;
    const Exiv2::ExifData& exif = image ? image->exifData() : empty;
    const std::string primary = "Exif." + primaryGroup(exif) + ".";
    const auto* bits = findExif(exif, primary + "BitsPerSample");
    const auto* photometric = findExif(exif, primary + "PhotometricInterpretation");
    if (bits && photometric) {
        // toLong() reads the first component, so BitsPerSample "8 8 8" gives 8.
        properties.insert(QLatin1String(kImagePropertyDepth), int(bits->toLong()));
        properties.insert(QLatin1String(kImagePropertyColorModel),
                          colorModelForPhotometric(photometric->toLong()));
    } else if (reader.canRead()) {
        const QImage::Format format = reader.imageFormat();
        if (format != QImage::Format_Invalid) {
            properties.insert(QLatin1String(kImagePropertyDepth), depthForFormat(format));
            properties.insert(QLatin1String(kImagePropertyColorModel), colorModelForFormat(format));
        }
    }

    // Orientation and resolution are read from IFD0 even when the primary image is in a sub-IFD.
    if (const auto* orientation = findExif(exif, "Exif.Image.Orientation"))
        properties.insert(QLatin1String(kImagePropertyOrientation), int(orientation->toLong()));

    const auto* xResolution = findExif(exif, "Exif.Image.XResolution");
    const auto* yResolution = findExif(exif, "Exif.Image.YResolution");
    if (xResolution && yResolution) {
        const auto* unit = findExif(exif, "Exif.Image.ResolutionUnit");
        // Any unit other than 3, or a missing unit, is taken as per inch; 118.11 per centimetre
        // becomes about 300 DPI.
        const double perInch = unit && unit->toLong() == 3 ? 2.54 : 1.0; // 3: centimetres
        const double x = number(xResolution->value(), 0).toDouble() * perInch;
        const double y = number(yResolution->value(), 0).toDouble() * perInch;
        // A rational with a zero denominator arrives as text, converts to 0 and is dropped here
        // along with negative values.
        if (x > 0 && y > 0) {
            properties.insert(QLatin1String(kImagePropertyDPIWidth), x);
            properties.insert(QLatin1String(kImagePropertyDPIHeight), y);
        }
    }

    if (image && image->iccProfileDefined()) {
        const Exiv2::DataBuf* profile = image->iccProfile();
        // The ICC bytes are parsed by Qt, and only a non-empty description is stored.
        const QColorSpace space = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(profile->pData_), int(profile->size_)));
        if (space.isValid() && !space.description().isEmpty())
            properties.insert(QLatin1String(kImagePropertyProfileName), space.description());
    }
}

} // namespace

QVariantMap imageProperties(const QString& path) {
    QVariantMap properties;
    const QFileInfo info(path);
    // A directory, a missing file or an unreadable file gives an empty map.
    if (!info.isFile() || !info.isReadable())
        return properties;
    ImagePtr image = openImage(path);
    addImageLevel(properties, image.get(), path);
    // Image-level values are already in place, and EXIF groups stay if IPTC throws. An EXIF
    // exception leaves no group at all, since groups are inserted only after the loop.
    if (image.get()) {
        try {
            addGroups(properties, image->exifData(), "Exif");
            addGroups(properties, image->iptcData(), "Iptc");
        } catch (const std::exception&) {
            // A damaged entry: the picture is listed without its metadata groups.
        }
    }
    return properties;
}

QSize imagePixelSize(const QString& path) {
    if (!QFileInfo(path).isFile())
        return {};
    ImagePtr image = openImage(path);
    if (image.get() && image->pixelWidth() > 0 && image->pixelHeight() > 0)
        return QSize(image->pixelWidth(), image->pixelHeight());
    QImageReader reader(path);
    // Qt is asked before Lumenforge here. Once Qt can read the file, its size is returned even if
    // invalid, and Lumenforge is not tried.
    if (reader.canRead())
        return reader.size();
    if (const std::optional<lumenforge::ImageInfo> merged = mergedHeader(path))
        return QSize(merged->width, merged->height);
    return {};
}

QString imagePropertyDisplayName(const QString& key) {
    // Built once on first call and shared afterwards.
    static const QHash<QString, QString> kImageLevelNames = {
        {QLatin1String(kImagePropertyPixelWidth), QStringLiteral("Pixel Width")},
        {QLatin1String(kImagePropertyPixelHeight), QStringLiteral("Pixel Height")},
        {QLatin1String(kImagePropertyDepth), QStringLiteral("Depth")},
        {QLatin1String(kImagePropertyOrientation), QStringLiteral("Orientation")},
        {QLatin1String(kImagePropertyDPIWidth), QStringLiteral("DPI Width")},
        {QLatin1String(kImagePropertyDPIHeight), QStringLiteral("DPI Height")},
        {QLatin1String(kImagePropertyColorModel), QStringLiteral("Color Model")},
        {QLatin1String(kImagePropertyProfileName), QStringLiteral("Profile Name")},
    };
    if (const auto it = kImageLevelNames.constFind(key); it != kImageLevelNames.cend())
        return *it;
    try {
        std::string label;
        // Group keys such as "{TIFF}" match neither prefix and come back unchanged.
        if (key.startsWith(QLatin1String("Exif.")))
            label = Exiv2::ExifKey(key.toStdString()).tagLabel();
        else if (key.startsWith(QLatin1String("Iptc.")))
            label = Exiv2::IptcKey(key.toStdString()).tagLabel();
        // An empty label also falls back to the key itself.
        if (!label.empty())
            return QString::fromStdString(label);
    } catch (const std::exception&) {
        // Not a key exiv2 knows: shown as it is.
    }
    return key;
}

} // namespace glimmerbox
