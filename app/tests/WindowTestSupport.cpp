/*
 * Out-of-line test helpers. They provide a repaint wait that watches paint events through an event
 * filter, and the simulated camera's control calls, looked up by name in a module that is already
 * loaded. They also build a JPEG ramp that can carry a spliced-in EXIF orientation, and read and
 * write files. SimCamera finds a module only if camera control has already loaded it. Each control
 * call silently does nothing when the module or its symbol is absent.
 */
#include "WindowTestSupport.h"

#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace glimmerbox::testing {

namespace {

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        // Returning false lets the paint reach the widget; the filter only records that a paint
        // happened.
        return false;
    }
};

} // namespace

bool waitForRepaint(QWidget& window, int timeoutMs) {
    PaintWatch watch;
    window.installEventFilter(&watch);
    // The filter is installed before update(), so the paint it schedules cannot be missed.
    window.update();
    const bool painted = waitUntil([&] { return watch.painted; }, timeoutMs);
    window.removeEventFilter(&watch);
    return painted;
}

SimCamera::SimCamera(const QString& bundlesFolder, const QString& module) {
    const QByteArray path =
        QFile::encodeName(bundlesFolder + QLatin1Char('/') + module + QStringLiteral(".bundle"));
    // RTLD_NOLOAD returns a handle only for a library that is already in the process, and never
    // loads one.
    m_handle = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
    if (m_handle)
        dlclose(m_handle); // camera control keeps it loaded; only the handle is needed
}

void* SimCamera::symbol(const char* name) const {
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

void SimCamera::injectResult(uint32_t command, uint32_t param, int32_t result,
                             uint32_t times) const {
    if (auto f = reinterpret_cast<void (*)(uint32_t, uint32_t, int32_t, uint32_t)>(
            symbol("SimCamera_InjectResult")))
        f(command, param, result, times);
}

void SimCamera::setImageSize(uint32_t width, uint32_t height) const {
    if (auto f = reinterpret_cast<void (*)(uint32_t, uint32_t)>(symbol("SimCamera_SetImageSize")))
        f(width, height);
}

void SimCamera::changeValue(uint32_t capability, uint32_t value) const {
    if (auto f = reinterpret_cast<void (*)(uint32_t, uint32_t)>(symbol("SimCamera_ChangeValue")))
        f(capability, value);
}

void SimCamera::attach(const char* model) const {
    if (auto f = reinterpret_cast<void (*)(const char*, double)>(symbol("SimCamera_Attach")))
        f(model, 0.0);
}

void SimCamera::setChunkSize(uint32_t bytes) const {
    if (auto f = reinterpret_cast<void (*)(uint32_t)>(symbol("SimCamera_SetChunkSize")))
        f(bytes);
}

void SimCamera::detach() const {
    if (auto f = reinterpret_cast<void (*)()>(symbol("SimCamera_Detach")))
        f();
}

void SimCamera::detachDuringTransfer(uint32_t chunks) const {
    if (auto f =
            reinterpret_cast<void (*)(uint32_t)>(symbol("SimCamera_InjectDetachDuringTransfer")))
        f(chunks);
}

QByteArray rampJpeg(QSize size, int orientation) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           qRgb(255 * x / std::max(1, size.width() - 1),
                                255 * y / std::max(1, size.height() - 1), 40));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    if (orientation == 0)
        return jpeg;
    // An APP1 "Exif" segment with one IFD entry: Orientation (0x0112), SHORT, 1 value.
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                   // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // tag, type, count
    tiff += char(0);
    tiff += char(orientation);
    tiff += QByteArray(2, '\0'); // value padding
    tiff += QByteArray(4, '\0'); // no next IFD
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two length bytes but not the FF E1 marker, hence the
    // +2.
    const int length = int(app1.size()) + 2;
    QByteArray segment("\xff\xe1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += app1;
    // The segment goes directly after the two-byte start-of-image marker, ahead of the encoder's
    // own segments.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

void writeFileOrFail(const QString& path, const QByteArray& data) {
    // ASSERT_TRUE in a void helper returns only from the helper, so the calling test continues
    // unless it checks for a fatal failure.
    ASSERT_TRUE(writeFile(path, data)) << qPrintable(path);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace glimmerbox::testing
