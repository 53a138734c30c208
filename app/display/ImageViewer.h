#pragma once
// The viewer of the shown file: a painted picture over the background colour, fitted
// to the view while it resizes automatically, zoomed with the wheel and keys otherwise.
// Files are decoded off the main thread at the size the view needs; the newest request
// wins and a file that cannot be read shows a message in place of the picture.
//
// Main thread only (decoding runs on the global thread pool and comes back queued).

#include <QColor>
#include <QFutureWatcher>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace glimmerbox {

// A file decoded for display: the picture at the requested size, the file's own size,
// or the reason it could not be read.
struct DecodedPicture {
    QImage image;
    QSize original;
    QString error;
};

class ImageViewer : public QWidget {
    Q_OBJECT
    // On: the picture is fitted to the view and follows its size.
    Q_PROPERTY(bool autoresizes READ autoresizes WRITE setAutoresizes NOTIFY autoresizesChanged)
    // Shown pixels per pixel of the file; with autoresizes on, the fitted factor.
    Q_PROPERTY(double zoomFactor READ zoomFactor WRITE setZoomFactor NOTIFY zoomFactorChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    // What the viewer shows instead of a picture (a read failure); empty otherwise.
    Q_PROPERTY(QString message READ message NOTIFY displayChanged)

public:
    explicit ImageViewer(QWidget* parent = nullptr);
    ~ImageViewer() override;

    // Shows `image` as it is (no file): the empty picture at start.
    void setImage(const QImage& image);
    // Decodes and shows the file at `path`; the earlier picture stays until it is ready.
    void setImageWithPath(const QString& path);

    QString path() const { return m_path; }
    // The picture being shown (decoded at display size), null while none.
    QImage image() const { return m_image; }
    // The size of the shown file in its own pixels (after orientation).
    QSize pictureSize() const { return m_pictureSize; }
    QString message() const { return m_message; }
    // True while a decode of the newest request is running.
    bool isLoading() const { return m_loading; }

    bool autoresizes() const { return m_autoresizes; }
    void setAutoresizes(bool on);
    double zoomFactor() const;
    // Zooms around the view's centre and turns automatic resizing off.
    void setZoomFactor(double zoom);
    void zoomIn();
    void zoomOut();
    void zoomImageToActualSize();

    QColor backgroundColor() const { return m_background; }
    // Repaints at once, without a transition.
    void setBackgroundColor(const QColor& color);

signals:
    void autoresizesChanged(bool on);
    void zoomFactorChanged(double zoom);
    // A new picture or message is on screen (after it was painted).
    void displayChanged();
    // The picture of the newest request was painted for the first time.
    void imagePainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void requestDecode();
    void takeDecoded(const DecodedPicture& decoded);
    void checkResolution();
    void zoomAround(double zoom, QPointF viewPoint);
    QSize decodeBox() const;

    QString m_path;
    QImage m_image;
    QPixmap m_pixmap;
    QSize m_pictureSize;
    QString m_message;
    bool m_autoresizes = true;
    double m_zoom = 1.0;
    QPointF m_center{0.5, 0.5};
    QColor m_background{Qt::black};
    bool m_loading = false;
    bool m_paintPending = false;
    quint64 m_serial = 0;
    QSize m_requestedBox;
    QTimer m_resolutionTimer;
    QPointF m_dragStart;
    QPointF m_dragCenter;
    bool m_dragging = false;
};

} // namespace glimmerbox
