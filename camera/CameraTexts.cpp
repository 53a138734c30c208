/*
 * Formats camera values into the display texts the interface shows. The text helpers add a label
 * or a unit, the buffer helpers turn NUL-terminated module bytes into QStrings, and the list
 * helpers build or replace option lists. exposureText builds on exposureValueString.
 * imageSizeTexts falls back to imageSizeNames when the camera's three sizes all parse and shrink
 * strictly. No state is shared beyond function-local static tables and the compiled size pattern,
 * so the calls need no order.
 */
#include "CameraTexts.h"

#include <QRegularExpression>

#include <cmath>
#include <cstring>

namespace camera {

QString statusLine(const QString& lens, const QString& focalLength, const QString& focusMode,
                   const QString& exposure) {
    const QString gap = QStringLiteral("     ");
    return lens + gap + focalLength + gap + focusMode + gap + exposure;
}

QString exposureValueString(double ev) {
    // Twelfths, rounded half away from zero. Values beyond any camera's range
    // (and NaN) are held to a bound so the integer conversion stays defined.
    double twelfths = std::round(12.0 * std::fabs(ev));
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // enters this branch. For example, ev = 1e12 gives 1.2e13 twelfths, which is held to 1e9, and
    // NaN becomes 0 and so prints "0".
    if (!(twelfths < 1e9))
        twelfths = std::isnan(twelfths) ? 0.0 : 1e9;
    const long n = static_cast<long>(twelfths);
    if (n == 0)
        return QStringLiteral("0");

    // Entry r holds r/12 in lowest terms, so r = 8 gives 2/3 and r = 9 gives 3/4. Entry 0 is never
    // read, because r == 0 returns earlier.
    static const int kNumerator[12] = {0, 1, 1, 1, 1, 5, 1, 7, 2, 3, 5, 11};
    static const int kDenominator[12] = {1, 12, 6, 4, 3, 12, 2, 12, 3, 4, 6, 12};
    // Example: ev = -1.3333 gives round(15.9996) = 16 twelfths, so whole is 1 and r is 4, and the
    // result is "-1 1/3".
    const long whole = n / 12;
    const long r = n % 12;
    const char* sign = ev < 0 ? "-" : "";
    if (r == 0)
        return QString::asprintf("%s%ld", sign, whole);
    if (whole == 0)
        return QString::asprintf("%s%d/%d", sign, kNumerator[r], kDenominator[r]);
    return QString::asprintf("%s%ld %d/%d", sign, whole, kNumerator[r], kDenominator[r]);
}

QString moduleString(const char* buffer, std::size_t size) {
    if (buffer == nullptr)
        return QString();
    // The scan covers at most size bytes, so a buffer without a NUL is read exactly to its end and
    // never past it.
    const void* end = std::memchr(buffer, '\0', size);
    const std::size_t length = end ? static_cast<const char*>(end) - buffer : size;
    return QString::fromUtf8(buffer, static_cast<qsizetype>(length));
}

QStringList unpackStrings(const char* buffer, std::size_t length) {
    QStringList texts;
    if (buffer == nullptr)
        return texts;
    std::size_t offset = 0;
    while (offset < length) {
        const char* start = buffer + offset;
        const std::size_t left = length - offset;
        const void* end = std::memchr(start, '\0', left);
        const std::size_t textLength = end ? static_cast<const char*>(end) - start : left;
        texts.append(QString::fromUtf8(start, static_cast<qsizetype>(textLength)));
        // The +1 steps over the NUL. When the last text had no NUL, offset becomes length + 1 and
        // the loop ends. Two NULs in a row give an empty text, while a single trailing NUL adds no
        // extra entry: "a\0" of length 2 gives just "a".
        offset += textLength + 1;
    }
    return texts;
}

QString nameText(const QString& cameraName) {
    return QStringLiteral("Camera: Nikon ") + cameraName;
}

QString lensText(const QString& lensDescription) {
    return QStringLiteral("Lens: ") + lensDescription;
}

QString focalLengthText(double millimetres) {
    return QString::asprintf("Focal Length: %g mm", millimetres);
}

QString focusModeText(std::uint32_t mode) {
    switch (mode) {
    case 1:
        return QStringLiteral("Focus Mode: AF-S");
    case 2:
        return QStringLiteral("Focus Mode: AF-C");
    case 3:
        return QStringLiteral("Focus Mode: AF-A");
    case 16:
        return QStringLiteral("Focus Mode: AF");
    case 17:
        return QStringLiteral("Focus Mode: Macro");
    case 18:
        return QStringLiteral("Focus Mode: Infinity");
    // Every code other than the six above, 0 included, reads as manual focus.
    default:
        return QStringLiteral("Focus Mode: MF");
    }
}

QString exposureText(double ev) {
    return QStringLiteral("Exposure: ") + exposureValueString(ev) + QStringLiteral(" EV");
}

QString batteryText(std::int32_t level) {
    // -1 is checked before formatting, so it never shows as "-1%"; other negative levels print as
    // they are.
    if (level == -1)
        return QStringLiteral("Battery: Power Supply");
    return QString::asprintf("Battery: %ld%%", static_cast<long>(level));
}

QString shutterText(const QString& speed) {
    // The comparisons are exact and case-sensitive, so "bulb" would get " sec" appended.
    if (speed == QLatin1String("Bulb") || speed == QLatin1String("Time") ||
        speed == QLatin1String("Hi") || speed == QLatin1String("Lo"))
        return speed;
    return speed + QStringLiteral(" sec");
}

QString apertureText(const QString& aperture) {
    if (aperture == QLatin1String("Lo") || aperture == QLatin1String("Hi"))
        return aperture;
    return QStringLiteral("F") + aperture;
}

QString colorTemperatureText(std::uint32_t kelvin) {
    return QString::asprintf("%luK", static_cast<unsigned long>(kelvin));
}

QStringList exposureCompTexts(double lower, double upper, std::uint32_t steps) {
    QStringList texts;
    if (steps < 2)
        return texts;
    texts.reserve(static_cast<qsizetype>(steps));
    for (std::uint32_t i = 0; i < steps; ++i) {
        // Multiplying before dividing keeps the ends exact: i = 0 gives lower and i = steps - 1
        // gives upper. For example, lower -3, upper 3 and steps 13 give -3.0 EV to +3.0 EV in 0.5
        // steps.
        const double value = (upper - lower) * i / (steps - 1) + lower;
        texts.append(QString::asprintf("%+.1f EV", value));
    }
    return texts;
}

QStringList lampNames() {
    return {QStringLiteral("Sodium-Vapor Lamps"),      QStringLiteral("Warm-White Fluorescent"),
            QStringLiteral("White Fluorescent"),       QStringLiteral("Cool-White Fluorescent"),
            QStringLiteral("Day White Fluorescent"),   QStringLiteral("Daylight Fluorescent"),
            QStringLiteral("High Temp. Mercury-Vapor")};
}

QStringList meteringNames() {
    return {QStringLiteral("Matrix"), QStringLiteral("Center"), QStringLiteral("Spot")};
}

QStringList imageSizeNames() {
    return {QStringLiteral("L"), QStringLiteral("M"), QStringLiteral("S")};
}

QStringList imageSizeTexts(const QStringList& cameraTexts) {
    // Width and height are limited to six digits each, with optional blanks around the x or X, so
    // their product always fits a qint64.
    static const QRegularExpression size(
        QStringLiteral("^\\s*(\\d{1,6})\\s*[xX]\\s*(\\d{1,6})\\s*$"));
    // Only a list of exactly three is renamed, matching the three entries of imageSizeNames.
    if (cameraTexts.size() != 3)
        return cameraTexts;
    qint64 previous = -1;
    for (const QString& text : cameraTexts) {
        const QRegularExpressionMatch match = size.match(text);
        if (!match.hasMatch())
            return cameraTexts;
        const qint64 pixels = match.captured(1).toLongLong() * match.captured(2).toLongLong();
        // Each size must have strictly fewer pixels than the one before. 6016x4016, 4512x3008,
        // 3008x2008 passes; equal or growing sizes keep the camera's own texts.
        if (previous >= 0 && pixels >= previous)
            return cameraTexts;
        previous = pixels;
    }
    return imageSizeNames();
}

int liveViewModelIndex(int moduleIndex, std::optional<std::uint32_t> cameraType, int current) {
    // Starting from current means a missing type code keeps the caller's index.
    int model = current;
    if (cameraType) {
        switch (*cameraType) {
        case 0x20:
        case 0x25:
        case 0x26:
        case 0x2C:
            model = 1;
            break;
        case 0x2B:
            model = 2;
            break;
        case 0x21:
        case 0x27:
            model = 4;
            break;
        case 0x2A:
            model = 5;
            break;
        case 0x31:
            model = 6;
            break;
        case 0x29:
            model = 7;
            break;
        case 0x2F:
            model = 8;
            break;
        case 0x34:
            model = 9;
            break;
        case 0x33:
            model = 10;
            break;
        case 0x24:
        case 0x2D:
            model = 11;
            break;
        case 0x2E:
            model = 12;
            break;
        case 0x35:
            model = 13;
            break;
        case 0x30:
            model = 14;
            break;
        case 0x32:
            model = 15;
            break;
        case 0x28:
            model = 16;
            break;
        // A type code not listed gives 0 rather than keeping current.
        default:
            model = 0;
            break;
        }
    }
    // Checked last, so module 1 gives 3 whatever the type code says.
    if (moduleIndex == 1)
        model = 3;
    return model;
}

} // namespace camera
