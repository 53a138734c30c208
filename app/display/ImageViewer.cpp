/*
 * Shows one picture scaled and panned in the widget. setImageWithPath starts a pool-thread decode
 * sized to the view, and takeDecoded installs the result only if the serial shows nothing newer
 * came in between. Zoom either follows the window or is fixed, the centre kept as a fraction of
 * the picture. Zoom and resize changes restart a single-shot timer whose checkResolution asks for
 * a sharper decode; paintEvent draws the pixmap or an error message.
 */
#include "ImageViewer.h"

#include "DisplayImageDecoder.h"
#include "ImageProperties.h"
#include "ViewerGeometry.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace glimmerbox {

namespace {

// Decodes `path` to fit `box` (device pixels), orientation applied. Runs on a pool
// thread.
DecodedPicture decodeFile(const QString& path, QSize box);

} // namespace

ImageViewer::ImageViewer(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(120, 80);
    m_resolutionTimer.setSingleShot(true);
    // The 120 ms single shot folds a burst of zoom or resize steps into one resolution check.
    m_resolutionTimer.setInterval(120);
    connect(&m_resolutionTimer, &QTimer::timeout, this, &ImageViewer::checkResolution);
}

ImageViewer::~ImageViewer() = default;

void ImageViewer::setImage(const QImage& image) {
    // Bumping the serial makes any decode still running be discarded when it finishes; clearing
    // the path keeps checkResolution and requestDecode from decoding a file again.
    ++m_serial;
    m_loading = false;
    m_path.clear();
    m_message.clear();
    m_image = image;
    m_pixmap = QPixmap::fromImage(image);
    m_pictureSize = image.size();
    m_paintPending = false;
    update();
    emit displayChanged();
}

void ImageViewer::setImageWithPath(const QString& path) {
    m_path = path;
    m_requestedBox = QSize();
    m_center = QPointF(0.5, 0.5);
    requestDecode();
}

QSize ImageViewer::decodeBox() const {
    QSizeF box = size();
    if (!isVisible() || box.isEmpty()) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        box = screen ? QSizeF(screen->size()) : QSizeF(1920, 1080);
    }
    // At a fixed zoom the box is the picture's size times the zoom; before the first decode that
    // size is unknown and the window box is used. Example: a 4000 x 3000 picture at zoom 0.25 with
    // ratio 2 asks for 1000 x 750 x 2 = 2000 x 1500 device pixels.
    if (!m_autoresizes && !m_pictureSize.isEmpty())
        box = m_pictureSize * std::max(m_zoom, 0.0);
    return (box * devicePixelRatioF()).toSize().expandedTo(QSize(1, 1));
}

void ImageViewer::requestDecode() {
    if (m_path.isEmpty())
        return;
    const quint64 serial = ++m_serial;
    const QSize box = decodeBox();
    m_requestedBox = box;
    m_loading = true;
    auto* watcher = new QFutureWatcher<DecodedPicture>(this);
    // The watcher is a child of the view, so it and its callback go away with the view; a result
    // whose serial is no longer the latest is dropped unseen.
    connect(watcher, &QFutureWatcher<DecodedPicture>::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        if (serial == m_serial)
            takeDecoded(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(decodeFile, m_path, box));
}

void ImageViewer::takeDecoded(const DecodedPicture& decoded) {
    m_loading = false;
    if (decoded.image.isNull()) {
        m_image = QImage();
        m_pixmap = QPixmap();
        m_pictureSize = QSize();
        m_message = tr("“%1” cannot be shown: %2").arg(QFileInfo(m_path).fileName(), decoded.error);
    } else {
        m_message.clear();
        m_image = decoded.image;
        m_pixmap = QPixmap::fromImage(decoded.image);
        // With ratio 1, m_pixmap.rect() in paintEvent is the pixmap's pixel rectangle, mapped onto
        // the computed target.
        m_pixmap.setDevicePixelRatio(1.0);
        // The picture size is the file's size, not the decoded copy's, so zoom and the resolution
        // check measure against the whole picture.
        m_pictureSize = decoded.original;
    }
    m_paintPending = true;
    update();
    emit displayChanged();
}

void ImageViewer::setAutoresizes(bool on) {
    if (on)
        m_center = QPointF(0.5, 0.5);
    // The signals fire only on a real change, but the view always repaints and restarts the
    // resolution timer.
    if (on != m_autoresizes) {
        m_autoresizes = on;
        emit autoresizesChanged(on);
        emit zoomFactorChanged(zoomFactor());
    }
    update();
    m_resolutionTimer.start();
}

double ImageViewer::zoomFactor() const {
    return m_autoresizes ? fittedZoom(size(), m_pictureSize) : m_zoom;
}

void ImageViewer::setZoomFactor(double zoom) {
    zoomAround(zoom, QPointF(width() / 2.0, height() / 2.0));
}

void ImageViewer::zoomIn() {
    setZoomFactor(zoomFactor() * kZoomStep);
}

void ImageViewer::zoomOut() {
    setZoomFactor(zoomFactor() / kZoomStep);
}

void ImageViewer::zoomImageToActualSize() {
    setZoomFactor(1.0);
}

void ImageViewer::zoomAround(double zoom, QPointF viewPoint) {
    // When autoresizing, the old factor is the fitted one, so zooming from fit starts at what is
    // on screen.
    const double old = zoomFactor();
    const double next = clampedZoom(zoom);
    // The centre is recomputed from the old and new factors and the view point before m_zoom
    // changes.
    m_center = centerAfterZoom(size(), m_pictureSize, old, next, m_center, viewPoint);
    m_zoom = next;
    if (m_autoresizes) {
        m_autoresizes = false;
        emit autoresizesChanged(false);
    }
    emit zoomFactorChanged(next);
    update();
    m_resolutionTimer.start();
}

void ImageViewer::setBackgroundColor(const QColor& color) {
    m_background = color;
    repaint();
}

// Zooming in past the decoded pixels, or a larger window, asks for a sharper decode
// (never larger than the file itself).
void ImageViewer::checkResolution() {
    if (m_path.isEmpty() || m_image.isNull() || m_loading)
        return;
    // Bounded to the file's size, so no decode beyond the picture itself is asked for.
    const QSize needed = decodeBox().boundedTo(m_pictureSize);
    // The 10% slack skips re-decodes for small gains: with 1000 decoded pixels across, 1080 needed
    // does not re-decode and 1120 does.
    if (needed.width() > m_image.width() * 1.1 || needed.height() > m_image.height() * 1.1)
        requestDecode();
}

void ImageViewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    if (!m_message.isEmpty()) {
        painter.setPen(m_background.lightnessF() < 0.5 ? QColor(230, 230, 230) : Qt::black);
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                         m_message);
    } else if (!m_pixmap.isNull()) {
        const QSizeF picture = m_pictureSize.isEmpty() ? QSizeF(m_pixmap.size()) : m_pictureSize;
        const QRectF target = pictureRect(size(), picture, zoomFactor(), m_center);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, m_pixmap, QRectF(m_pixmap.rect()));
    }
    if (m_paintPending) {
        m_paintPending = false;
        emit imagePainted();
    }
}

void ImageViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only while autoresizing does the decode box follow the window size; at a fixed zoom it comes
    // from the picture and zoom.
    if (m_autoresizes)
        m_resolutionTimer.start();
}

void ImageViewer::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Ignored when there is nothing to zoom, so the event goes on to the parent.
    if (delta == 0 || m_pictureSize.isEmpty()) {
        event->ignore();
        return;
    }
    // A wheel step of 120 is one kZoomStep: 240 gives kZoomStep squared and -120 its inverse.
    const double factor = std::pow(kZoomStep, delta / 120.0);
    zoomAround(zoomFactor() * factor, event->position());
    event->accept();
}

void ImageViewer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomIn();
        break;
    case Qt::Key_Minus:
        zoomOut();
        break;
    case Qt::Key_0:
        setAutoresizes(true);
        break;
    case Qt::Key_1:
        zoomImageToActualSize();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ImageViewer::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !m_autoresizes) {
        m_dragging = true;
        m_dragStart = event->position();
        m_dragCenter = m_center;
        setCursor(Qt::ClosedHandCursor);
    }
    QWidget::mousePressEvent(event);
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && !m_pictureSize.isEmpty()) {
        const QSizeF shown = QSizeF(m_pictureSize) * zoomFactor();
        const QPointF moved = event->position() - m_dragStart;
        // The centre moves opposite to the drag, in fractions of the shown picture: dragging 500
        // pixels right over a picture shown 2000 pixels wide moves a centre of 0.5 to 0.25.
        m_center = QPointF(std::clamp(m_dragCenter.x() - moved.x() / shown.width(), 0.0, 1.0),
                           std::clamp(m_dragCenter.y() - moved.y() / shown.height(), 0.0, 1.0));
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging) {
        m_dragging = false;
        unsetCursor();
    }
    QWidget::mouseReleaseEvent(event);
}

namespace {

DecodedPicture decodeFile(const QString& path, QSize box) {
    DecodedPicture decoded;
    // The decoder takes one bound for the longer side, so the larger of the box's sides is passed.
    const DisplayImage display = decodeDisplayImage(path, std::max(box.width(), box.height()));
    if (display.image.isNull()) {
        // Strips a leading path and colon from the decoder's message, since the viewer's message
        // already names the file.
        const QString prefix = path + QStringLiteral(": ");
        decoded.error =
            display.error.startsWith(prefix) ? display.error.mid(prefix.size()) : display.error;
        return decoded;
    }
    decoded.image = display.image;
    // The file's own size, turned like the decoded picture when the orientation
    // turned it a quarter. Merged pictures are read by the decoder alone, which says
    // how large they are; without that size the viewer would take the reduced copy
    // for the whole picture and never decode it sharper.
    QSize original = display.original.isValid() ? display.original : imagePixelSize(path);
    if (!original.isValid())
        original = display.image.size();
    const bool portrait = display.image.height() > display.image.width();
    // Example: a 3000 x 4000 file decoded as 1024 x 768 after orientation becomes 4000 x 3000.
    if (portrait != (original.height() > original.width()))
        original.transpose();
    decoded.original = original.expandedTo(display.image.size());
    return decoded;
}

} // namespace

} // namespace glimmerbox
