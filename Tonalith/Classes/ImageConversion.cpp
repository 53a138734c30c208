/*
 * Converts one picture into a JPEG that carries the source's exposure EXIF. convertToJpeg tries
 * decodeRaw first and falls back to decodeWithQt. Both yield a DecodedImage of RGB888 pixels plus
 * an ExifData holding only kExposureKeys entries read by readExposureExif; decodeRaw fills gaps
 * from LibRaw's own fields through exposureRational and apertureRational. writeJpeg writes the
 * pixels with QImageWriter, then adds the EXIF to the finished file with exiv2. muteExiv2 runs
 * before any exiv2 call so its log stays silent.
 */
#include "ImageConversion.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>

namespace tonalith {

namespace {

constexpr int kJpegQuality = 95;

// The EXIF entries the tool calibrates an exposure from.
constexpr const char* kExposureKeys[] = {
    "Exif.Image.Make",    "Exif.Image.Model",           "Exif.Photo.ExposureTime",
    "Exif.Photo.FNumber", "Exif.Photo.ISOSpeedRatings",
};

// std::call_once sets the log level once, even when conversions start on several threads at the
// same time.
void muteExiv2() {
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// Divides both terms by their gcd, so 250/1000 becomes 1/4; with a divisor of 1 (or 0 when both
// terms are 0) the values are kept as given.
Exiv2::URational reduced(long num, long den) {
    const long divisor = std::gcd(num, den);
    return divisor > 1 ? Exiv2::URational(uint32_t(num / divisor), uint32_t(den / divisor))
                       : Exiv2::URational(uint32_t(num), uint32_t(den));
}

// Exposure times as cameras write them: 1/250 rather than 4/1000.
std::optional<Exiv2::URational> exposureRational(double seconds) {
    // The negated test also rejects NaN; zero, negative or over 1e5 seconds gives no entry.
    if (!(seconds > 0) || seconds > 1e5)
        return std::nullopt;
    if (seconds < 1) {
        // A time within 0.5% of 1/n is written as 1/n: 0.004 s gives den 250, and 1/250 matches
        // exactly.
        const long den = std::lround(1.0 / seconds);
        if (den > 0 && std::fabs(1.0 / double(den) - seconds) <= seconds * 0.005)
            return Exiv2::URational(1, uint32_t(den));
        // Otherwise microseconds over a million, reduced: 0.3 s misses 1/3 by 0.033, so it becomes
        // 300000/1000000 and then 3/10; max(1, …) keeps a tiny time from becoming zero.
        return reduced(std::max(1L, std::lround(seconds * 1e6)), 1000000);
    }
    // One second and longer is counted in milliseconds: 2.5 s gives 2500/1000, reduced to 5/2.
    return reduced(std::lround(seconds * 1000), 1000);
}

// F-numbers keep one decimal: 5.6 gives 56/10, reduced to 28/5, and 8 gives 80/10, reduced to 8/1.
std::optional<Exiv2::URational> apertureRational(double fNumber) {
    if (!(fNumber > 0) || fNumber > 1e4)
        return std::nullopt;
    return reduced(std::max(1L, std::lround(fNumber * 10)), 10);
}

// The exposure entries of source's own EXIF data, when it has any.
Exiv2::ExifData readExposureExif(const QString& source) {
    Exiv2::ExifData exposure;
    try {
        // encodeName turns the QString into the file system's byte form for exiv2's narrow-path
        // open.
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(source).toStdString());
        if (!image.get())
            return exposure;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        // Only the listed keys are copied, each at most once, so the JPEG gets none of the
        // source's other tags.
        for (const char* key : kExposureKeys) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it != exif.end())
                exposure.add(*it);
        }
    } catch (const std::exception&) {
        // No readable EXIF data: the picture is converted without it.
    }
    return exposure;
}

// One decoded picture: RGB888 pixels and the EXIF entries that writeJpeg puts into the JPEG.
struct DecodedImage {
    QImage pixels;
    Exiv2::ExifData exif;
};

// Releases the buffer from dcraw_make_mem_image through LibRaw on every return path.
struct LibRawImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// Camera RAW with LibRaw's usual rendering to 8-bit sRGB, except that the
// brightness is not scaled per picture: the exposures of a series must keep
// their ratios for the merge.
std::optional<DecodedImage> decodeRaw(const QString& source) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->imgdata.params.no_auto_bright = 1;
    // A file LibRaw cannot open or process returns nullopt, which makes convertToJpeg try the Qt
    // reader.
    if (raw->open_file(QFile::encodeName(source).constData()) != LIBRAW_SUCCESS)
        return std::nullopt;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return std::nullopt;
    int error = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, LibRawImageFree> image(
        raw->dcraw_make_mem_image(&error));
    // Only an 8-bit, 3-channel bitmap of non-zero size matches the RGB888 layout built below.
    if (!image || error != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP ||
        image->colors != 3 || image->bits != 8 || image->width == 0 || image->height == 0)
        return std::nullopt;

    DecodedImage decoded;
    // The QImage wraps LibRaw's buffer with a stride of width*3 bytes; copy() takes its own pixels
    // before the buffer is freed.
    decoded.pixels =
        QImage(image->data, image->width, image->height, image->width * 3, QImage::Format_RGB888)
            .copy();
    if (decoded.pixels.isNull())
        return std::nullopt;

    // The camera's own entries as it wrote them, where exiv2 reads the RAW
    // file; what is missing comes from LibRaw (whose Make and Model are
    // normalised names).
    Exiv2::ExifData& exif = decoded.exif;
    exif = readExposureExif(source);
    // True when exiv2 found no entry, so LibRaw's values never overwrite the camera's own.
    const auto missing = [&exif](const char* key) {
        return exif.findKey(Exiv2::ExifKey(key)) == exif.end();
    };
    const libraw_iparams_t& idata = raw->imgdata.idata;
    const libraw_imgother_t& other = raw->imgdata.other;
    // strnlen stops at the array's end, so the copy is bounded even without a terminator.
    if (missing("Exif.Image.Make") && idata.make[0])
        exif["Exif.Image.Make"] = std::string(idata.make, strnlen(idata.make, sizeof idata.make));
    if (missing("Exif.Image.Model") && idata.model[0])
        exif["Exif.Image.Model"] =
            std::string(idata.model, strnlen(idata.model, sizeof idata.model));
    if (missing("Exif.Photo.ExposureTime")) {
        if (auto time = exposureRational(other.shutter))
            exif["Exif.Photo.ExposureTime"] = *time;
    }
    if (missing("Exif.Photo.FNumber")) {
        if (auto aperture = apertureRational(other.aperture))
            exif["Exif.Photo.FNumber"] = *aperture;
    }
    // ISO is stored as 16 bits, so only 1 to 65535 is accepted; 99.6 rounds to 100.
    if (missing("Exif.Photo.ISOSpeedRatings") && other.iso_speed >= 1 && other.iso_speed <= 65535)
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(std::lround(other.iso_speed));
    return decoded;
}

std::optional<DecodedImage> decodeWithQt(const QString& source) {
    QImageReader reader(source);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    DecodedImage decoded;
    // Both decoders hand writeJpeg the same pixel format.
    decoded.pixels = image.convertToFormat(QImage::Format_RGB888);
    decoded.exif = readExposureExif(source);
    return decoded;
}

bool writeJpeg(const DecodedImage& image, const QString& destination) {
    {
        // The inner scope destroys the writer, closing the file, before exiv2 reopens it.
        QImageWriter writer(destination, "jpeg");
        writer.setQuality(kJpegQuality);
        if (!writer.write(image.pixels))
            return false;
    }
    if (image.exif.empty())
        return true;
    try {
        auto jpeg = Exiv2::ImageFactory::open(QFile::encodeName(destination).toStdString());
        if (!jpeg.get())
            return false;
        // writeMetadata rewrites the JPEG with the collected entries.
        jpeg->setExifData(image.exif);
        jpeg->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool convertToJpeg(const QString& source, const QString& destination) {
    muteExiv2();
    // Only when LibRaw cannot produce an image is Qt's reader used.
    std::optional<DecodedImage> image = decodeRaw(source);
    if (!image)
        image = decodeWithQt(source);
    if (!image)
        return false;
    if (writeJpeg(*image, destination))
        return true;
    // A JPEG without its exposure data would be merged with wrong ratios.
    QFile::remove(destination);
    return false;
}

} // namespace tonalith
