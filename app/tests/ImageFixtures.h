#pragma once
// Picture files as the simulated camera sends them, written into a test's folder.

#include "SimImages.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

namespace glimmerbox::fixtures {

inline simcamera::Exposure cameraExposure() {
    // 1/125 s at f/5.6, ISO 200, 50 mm.
    return {{1, 125}, {56, 10}, 200, 50.0, "D300"};
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray bytesOf(const std::vector<uint8_t>& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

inline QByteArray cameraJpeg(uint32_t width, uint32_t height) {
    return bytesOf(simcamera::renderJpeg(width, height, cameraExposure(), 90));
}

inline QByteArray cameraRaw(uint32_t width, uint32_t height) {
    return bytesOf(simcamera::renderRaw(width, height, cameraExposure()));
}

// A JPEG without any EXIF, as a live-view frame is.
inline QByteArray plainJpeg(uint32_t width, uint32_t height) {
    return bytesOf(simcamera::renderLiveViewJpeg(width, height, cameraExposure()));
}

} // namespace glimmerbox::fixtures
