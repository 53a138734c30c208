/*
 * Test helpers that keep the Qt event loop running while they wait, capture widgets as RGB32
 * images, write images and bytes to files, and set an environment variable for the life of an
 * object. The waits poll a condition or the global thread pool and then deliver queued events, so
 * that results posted from other threads reach the main thread before a test checks them.
 */
#include "DisplayTestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QThreadPool>

namespace displaytest {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // The condition is checked before the deadline, so a condition that already holds returns
        // true even with a timeout of 0.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool settle(int timeoutMs) {
    if (!QThreadPool::globalInstance()->waitForDone(timeoutMs))
        return false;
    QCoreApplication::processEvents();
    // The second pass delivers events that were posted while the first pass ran.
    QCoreApplication::processEvents();
    return true;
}

QImage grab(QWidget& widget) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, Qt::black);
    widget.setPalette(palette);
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return image;
}

void saveSnapshot(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("GLIMMERBOX_VIEW_SNAPSHOTS");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

QByteArray jpegBytes(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

ScopedEnvironment::ScopedEnvironment(const char* name, const QByteArray& value)
    : m_name(name), m_old(qgetenv(name)) {
    qputenv(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    // qgetenv gives a null array for an unset variable, so the variable is removed again rather
    // than set to an empty value.
    if (m_old.isNull())
        qunsetenv(m_name);
    else
        qputenv(m_name, m_old);
}

} // namespace displaytest
