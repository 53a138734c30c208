/*
 * Inline helpers for checking widget pixels: a grab converted to RGB32 and optionally kept, a
 * per-channel colour tolerance check, a text form of a colour for failure messages, a linear blend
 * of two colours, and a test for bright pixels.
 */
#pragma once
// Pixel checks on grabbed widgets. Set GLIMMERBOX_VIEW_SHOTS to a folder to keep every
// grab there as a PNG for a look by eye.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace glimmerbox::viewtest {

inline QImage grabbed(QWidget& widget, const QString& shotName) {
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString folder = qEnvironmentVariable("GLIMMERBOX_VIEW_SHOTS");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        image.save(QDir(folder).filePath(shotName + QStringLiteral(".png")));
    return image;
}

// Each of red, green and blue must lie within the tolerance, and alpha is ignored. With the
// default of 3, rgb(100,100,100) is near rgb(103,97,100) but not near rgb(104,100,100).
inline bool near(const QColor& actual, const QColor& expected, int tolerance = 3) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

inline std::string describe(const QColor& c) {
    return "rgb(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
           std::to_string(c.blue()) + ")";
}

// Blends each channel linearly in floating point: t = 0 gives a, and t = 1 gives b.
inline QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

inline bool isWhitish(const QColor& c) {
    return c.red() > 200 && c.green() > 200 && c.blue() > 200;
}

} // namespace glimmerbox::viewtest
