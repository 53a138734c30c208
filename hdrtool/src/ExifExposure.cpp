/*
 * Fills an ImageHeader from TIFF-structured EXIF data read through a TiffTagReader. A first pass
 * over IFD0 takes the camera strings, description, artist, date and pixel density. The directory
 * named by the EXIF pointer then supplies exposure time, f-number, ISO, capture date, subject
 * distance, light source, flash and focal data. Values outside plausible ranges are dropped, and
 * each kept field sets its flag bit in header.flags; bits are only ever added. The EXIF pass also
 * derives the horizontal view angle and StoNits. Two entry points feed it: a JPEG APP1 payload, or
 * a TIFF file path that is first searched for a stored StoNits tag.
 */
#include "ExifExposure.h"

#include "TiffTagReader.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace lumenforge {

namespace {

// The numbers compared directly against reader.nextTag() in the switches below; which pass reads a
// tag depends on the switch it appears in.
enum ExifTag : uint16_t {
    kTagImageWidth = 256,
    kTagImageDescription = 270,
    kTagMake = 271,
    kTagModel = 272,
    kTagXResolution = 282,
    kTagResolutionUnit = 296,
    kTagSoftware = 305,
    kTagDateTime = 306,
    kTagArtist = 315,
    kTagExposureTime = 33434,
    kTagFNumber = 33437,
    kTagExifIfdPointer = 34665,
    kTagIsoSpeedRatings = 34855,
    kTagDateTimeOriginal = 36867,
    kTagDateTimeDigitized = 36868,
    kTagShutterSpeedValue = 37377,
    kTagApertureValue = 37378,
    kTagSubjectDistance = 37382,
    kTagLightSource = 37384,
    kTagFlash = 37385,
    kTagFocalLength = 37386,
    kTagStoNits = 37439,
    kTagPixelXDimension = 40962,
    kTagFocalPlaneXResolution = 41486,
    kTagFocalPlaneResolutionUnit = 41488,
    kTagExposureIndex = 41493,
};

// Length of "YYYY:MM:DD hh:mm:ss": ten for the date, one separator, eight for the time.
constexpr size_t kDateChars = 19;

// Reads one integer as scanf's "%d" would: leading white space, an optional
// sign, at least one digit. Saturates instead of overflowing; the callers'
// ranges reject such values anyway.
bool scanInt(const char*& p, long& value) {
    // The white-space set is space plus tab through carriage return, the same set isspace uses in
    // the C locale.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    long v = 0;
    // Once v reaches 1000000000, the remaining digits are consumed without changing v, so p still
    // ends after the whole number.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v < 1000000000L)
            v = v * 10 + (*p - '0');
    value = negative ? -v : v;
    return true;
}

// The EXIF date form "YYYY:MM:DD hh:mm:ss", judged by the ranges of its six
// numbers only (the 30th of February passes).
bool isValidDate(const char* text) {
    // "2023:07:14 09:30:00" passes this length test; a trailing space or a missing seconds field
    // fails here.
    if (std::strlen(text) != kDateChars)
        return false;
    long n[6];
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        // Before the hour the separator is white space, not a colon.
        if (i == 3) {
            while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
                ++p;
        } else if (i > 0) {
            if (*p != ':')
                return false;
            ++p;
        }
        if (!scanInt(p, n[i]))
            return false;
    }
    // Years up to 1849 are rejected; a seconds field of 60 also fails.
    return n[0] > 1849 && n[1] >= 1 && n[1] <= 12 && n[2] >= 1 && n[2] <= 31 && n[3] >= 0 &&
           n[3] <= 23 && n[4] >= 0 && n[4] <= 59 && n[5] >= 0 && n[5] <= 59;
}

void readDate(ImageHeader& header, const TiffTagReader& reader) {
    // CapDate keeps the text even when it fails validation; only the flag marks it usable.
    if (reader.asciiValue(header.CapDate, sizeof header.CapDate) && isValidDate(header.CapDate))
        header.flags |= kHdrCapDate;
}

bool firstRational(const TiffTagReader& reader, float& value) {
    return reader.rationalValues(&value, 1) == 1;
}

bool firstSRational(const TiffTagReader& reader, float& value) {
    return reader.srationalValues(&value, 1) == 1;
}

// ShutterSpeedValue is signed in the standard, but some cameras store it as
// an unsigned rational.
bool firstAnyRational(const TiffTagReader& reader, float& value) {
    // The signed form is tried first; the unsigned one is read only when that yields no value.
    return firstSRational(reader, value) || firstRational(reader, value);
}

bool firstShort(const TiffTagReader& reader, uint16_t& value) {
    return reader.shortValues(&value, 1) == 1;
}

// Narrows v into value when a float can hold it.
bool storeAsFloat(double v, float& value) {
    // Written as a negated comparison so that NaN, which compares false, is refused along with
    // values beyond FLT_MAX.
    if (!(std::fabs(v) <= FLT_MAX))
        return false;
    value = float(v);
    return true;
}

bool realAsFloat(const TiffTagReader& reader, float& value) {
    double v;
    return reader.realValue(v) && storeAsFloat(v, value);
}

// Cameras that write no focal-plane resolution, known by the start of their
// model name, with the width of their sensor.
struct SensorWidth {
    const char* modelPrefix;
    float millimetres;
};

constexpr SensorWidth kOlympusSensors[] = {
    {"C20", 6.14f}, {"C30", 7.02f}, {"C40", 7.02f}, {"E-10", 8.75f}, {"E-20", 8.75f},
};

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

int readExifExposure(ImageHeader& header, TiffTagReader& reader) {
    if (!reader.placeAtIfd0())
        return 0;

    // Only the strings are cleared; numeric fields and flag bits from an earlier call or from
    // readTiffCalibration survive.
    header.Source = 0;
    header.Model[0] = header.Make[0] = header.Version[0] = '\0';
    header.Owner[0] = header.History[0] = '\0';

    uint32_t width = 0;
    float xResolution = -1;
    float resolutionUnit = 25.4f;
    uint32_t exifOffset = 0;

    for (uint16_t tag; (tag = reader.nextTag()) != 0;) {
        switch (tag) {
        case kTagImageWidth: {
            int64_t v;
            if (reader.intValue(v))
                width = static_cast<uint32_t>(v);
            break;
        }
        case kTagImageDescription:
            // The limit is one byte short of the buffer so the appended newline still fits.
            if (reader.asciiValue(header.History, sizeof header.History - 1) &&
                TiffTagReader::cleanText(header.History)) {
                std::strcat(header.History, "\n");
                header.flags |= kHdrHistory;
            }
            break;
        case kTagMake:
            reader.asciiValue(header.Make, sizeof header.Make);
            break;
        case kTagModel:
            reader.asciiValue(header.Model, sizeof header.Model);
            break;
        case kTagXResolution:
            realAsFloat(reader, xResolution);
            break;
        case kTagResolutionUnit: {
            int64_t v;
            // Unit 2 is inches (25.4 mm) and 3 is centimetres (10 mm); any other value keeps the
            // inch default.
            if (reader.intValue(v) && (v == 2 || v == 3))
                resolutionUnit = v == 2 ? 25.4f : 10.0f;
            break;
        }
        case kTagSoftware:
            reader.asciiValue(header.Version, sizeof header.Version);
            break;
        case kTagDateTime:
            readDate(header, reader);
            break;
        case kTagArtist:
            if (reader.asciiValue(header.Owner, sizeof header.Owner) &&
                TiffTagReader::cleanText(header.Owner))
                header.flags |= kHdrOwner;
            break;
        case kTagExifIfdPointer:
            reader.longValues(&exifOffset, 1);
            break;
        default:
            break;
        }
    }

    // When cleanText rejects the Software string, Version gets "v.0" instead.
    if (!TiffTagReader::cleanText(header.Version))
        setHeaderText(header.Version, "v.0");
    if (TiffTagReader::cleanText(header.Make) && TiffTagReader::cleanText(header.Model))
        header.flags |= kHdrSource;

    // XDensity is per inch: 72 per inch gives 72 * 25.4 / 25.4 = 72, and 28.35 per centimetre
    // gives 28.35 * 25.4 / 10 ≈ 72.0.
    if (xResolution > 0 && storeAsFloat(xResolution * 25.4 / resolutionUnit, header.XDensity))
        header.flags |= kHdrXDensity;

    // Without an EXIF pointer, the IFD0 values stay written but no exposure data is read, and the
    // call returns 0.
    if (exifOffset == 0 || !reader.placeAtDirectory(exifOffset))
        return 0;

    float sensorResolution = -1; // pixels per unit on the focal plane
    float focalLength = -1;      // millimetres
    float sensorUnit = 25.4f;    // millimetres

    for (uint16_t tag; (tag = reader.nextTag()) != 0;) {
        float f;
        uint16_t s;
        switch (tag) {
        case kTagExposureTime:
            if (firstRational(reader, f) && f >= 2e-5f && f <= 3600.0f) {
                header.ExpTime = f;
                header.flags |= kHdrExpTime;
            }
            break;
        case kTagFNumber:
            if (firstRational(reader, f) && f >= 1.0f && f <= 128.0f) {
                header.Aperture = f;
                header.flags |= kHdrAperture;
            }
            break;
        case kTagIsoSpeedRatings:
            if (firstShort(reader, s) && s >= 1 && s <= 10000) {
                header.ASA = s;
                header.flags |= kHdrASA;
            }
            break;
        case kTagDateTimeOriginal:
        case kTagDateTimeDigitized:
            // Once kHdrCapDate is set, by IFD0's DateTime or an earlier call, later date tags are
            // ignored.
            if (!header.has(kHdrCapDate))
                readDate(header, reader);
            break;
        case kTagShutterSpeedValue:
            // This APEX value is used only when kHdrExpTime is not yet set. The time is 0.5^f, so
            // 5 gives 1/32 s. The bounds 15.6 and -11.8 map to about 2.0e-5 s and 3566 s, inside
            // ExposureTime's accepted range.
            if (!header.has(kHdrExpTime) && firstAnyRational(reader, f) && f >= -11.8f &&
                f <= 15.6f) {
                header.ExpTime = float(std::pow(0.5, double(f)));
                header.flags |= kHdrExpTime;
            }
            break;
        case kTagApertureValue:
            // Requiring f != 0 keeps the aperture above 1. A value of 4 gives 2^2, that is f/4,
            // and the bound 14 gives 2^7 = 128, the FNumber limit.
            if (!header.has(kHdrAperture) && firstRational(reader, f) && f != 0 && f <= 14.0f) {
                header.Aperture = float(std::pow(2.0, double(f) * 0.5));
                header.flags |= kHdrAperture;
            }
            break;
        case kTagSubjectDistance:
            if (firstSRational(reader, f) && f >= 0) {
                header.Focus = f;
                header.flags |= kHdrFocus;
            }
            break;
        case kTagLightSource:
            if (firstShort(reader, s)) {
                header.WhiteBal = s;
                header.flags |= kHdrWhiteBal;
            }
            break;
        case kTagFlash:
            if (firstShort(reader, s)) {
                header.Flash = s;
                header.flags |= kHdrFlash;
            }
            break;
        case kTagFocalLength:
            realAsFloat(reader, focalLength);
            break;
        case kTagPixelXDimension: {
            int64_t v;
            // Overrides the width taken from IFD0's ImageWidth.
            if (reader.intValue(v))
                width = static_cast<uint32_t>(v);
            break;
        }
        case kTagFocalPlaneXResolution:
            realAsFloat(reader, sensorResolution);
            break;
        case kTagFocalPlaneResolutionUnit:
            if (firstShort(reader, s) && (s == 2 || s == 3))
                sensorUnit = s == 2 ? 25.4f : 10.0f;
            break;
        case kTagExposureIndex:
            // ExposureIndex stands in for ISO only when no ISO rating has been accepted.
            if (!header.has(kHdrASA) && firstRational(reader, f) && f >= 1.0f && f <= 100000.0f) {
                header.ASA = f;
                header.flags |= kHdrASA;
            }
            break;
        default:
            break;
        }
    }

    // When no focal-plane resolution was read, models of one maker, matched by Make and Model
    // prefix, supply a sensor width.
    if (!(sensorResolution > 0) && header.has(kHdrSource) && startsWith(header.Make, "OLYMPUS")) {
        for (const SensorWidth& sensor : kOlympusSensors) {
            if (startsWith(header.Model, sensor.modelPrefix)) {
                // Gives pixels per millimetre: a 2048-pixel-wide image on a 7.02 mm sensor gives
                // about 291.7, with sensorUnit set to 1 mm.
                sensorResolution = float(double(width) / sensor.millimetres);
                sensorUnit = 1.0f;
                break;
            }
        }
    }

    if (sensorResolution > 0 && focalLength > 0 && width != 0) {
        // Half the sensor width over the focal length. For example, 3000 px at 3000 px per 25.4 mm
        // is a 25.4 mm sensor, half of it 12.7 mm; with a 50 mm lens halfWidth is 0.254. XAngle is
        // a fixed multiple of its arctangent.
        double halfWidth = (sensorUnit * 0.5 / sensorResolution) * width / focalLength;
        header.XAngle = float(114.59155902616465 * std::atan(halfWidth));
        header.flags |= kHdrXAngle;
    }

    if (header.has(kHdrExpTime | kHdrAperture | kHdrASA)) {
        const float n = header.Aperture;
        // Aperture squared times 87, over exposure time times ISO: f/4, 1/100 s and ISO 100 give 4
        // * 348 / 1 = 1392.
        header.StoNits = n * (n * 87.0f) / (header.ExpTime * header.ASA);
        header.flags |= kHdrStoNits;
    }
    return 1;
}

void readExifFromApp1(ImageHeader& header, const uint8_t* data, size_t size) {
    static const uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    // The six-byte prefix is compared before anything else is read, and payloads of 15 bytes or
    // fewer are skipped.
    if (!data || size <= 15 || std::memcmp(data, kExifPrefix, sizeof kExifPrefix) != 0)
        return;
    // The TIFF data starts right after the prefix, so offsets inside it count from there.
    TiffTagReader reader(data + sizeof kExifPrefix, size - sizeof kExifPrefix);
    readExifExposure(header, reader);
}

void readTiffCalibration(ImageHeader& header, const char* path) {
    TiffTagReader reader;
    if (!reader.openFile(path))
        return;
    // Searches IFD0 only until the first accepted StoNits tag.
    if (reader.placeAtIfd0()) {
        for (uint16_t tag; (tag = reader.nextTag()) != 0;) {
            double stoNits;
            // A factor that is not positive would make every sample black or
            // negative; such a tag is treated as absent.
            if (tag == kTagStoNits && reader.realValue(stoNits) && stoNits > 0 &&
                storeAsFloat(stoNits, header.StoNits)) {
                header.flags |= kHdrStoNits;
                break;
            }
        }
    }
    // Reads again from IFD0. When the EXIF data supplies exposure time, aperture and ISO, the
    // StoNits computed there replaces the stored one.
    readExifExposure(header, reader);
}

} // namespace lumenforge
