#pragma once
// An image file's properties as the inspector lists them, read from the file's header
// and metadata only (never its pixels), with exiv2 and Qt's image readers; merged
// OpenEXR and Radiance pictures, which neither reads, with Lumenforge's.
//
// The result is a map of image-level values under the General keys below, plus one
// nested map per metadata group, keyed by the group name ("{TIFF}", "{Exif}", ...).
// Inside a group the keys are exiv2 keys ("Exif.Photo.ExposureTime"). A value is a
// QString, a number, a QByteArray (undefined bytes) or, for several values, a
// QVariantList of them.
//
// Any thread; reads the file each call.

#include <QSize>
#include <QString>
#include <QVariantMap>

namespace glimmerbox {

// Image-level keys.
inline constexpr char kImagePropertyPixelWidth[] = "PixelWidth";
inline constexpr char kImagePropertyPixelHeight[] = "PixelHeight";
inline constexpr char kImagePropertyDepth[] = "Depth";
inline constexpr char kImagePropertyOrientation[] = "Orientation";
inline constexpr char kImagePropertyDPIWidth[] = "DPIWidth";
inline constexpr char kImagePropertyDPIHeight[] = "DPIHeight";
inline constexpr char kImagePropertyColorModel[] = "ColorModel";
inline constexpr char kImagePropertyProfileName[] = "ProfileName";

// Group keys. Other EXIF groups appear as "{<exiv2 group>}" ("{Iop}", "{Thumbnail}").
inline constexpr char kImagePropertyTIFFDictionary[] = "{TIFF}";             // Exif.Image.*
inline constexpr char kImagePropertyExifDictionary[] = "{Exif}";             // Exif.Photo.*
inline constexpr char kImagePropertyExifAuxDictionary[] = "{ExifAux}";       // none from exiv2
inline constexpr char kImagePropertyGPSDictionary[] = "{GPS}";               // Exif.GPSInfo.*
inline constexpr char kImagePropertyMakerNikonDictionary[] = "{MakerNikon}"; // Exif.Nikon*.*
inline constexpr char kImagePropertyIPTCDictionary[] = "{IPTC}";             // Iptc.*

// The properties of the first image in the file; empty when the file cannot be read
// or is not an image.
QVariantMap imageProperties(const QString& path);

// The pixel size from the header; invalid when unknown.
QSize imagePixelSize(const QString& path);

// The name a property key is shown under: exiv2's tag label for an exiv2 key, our
// own text for the image-level keys, else the key itself.
QString imagePropertyDisplayName(const QString& key);

} // namespace glimmerbox
