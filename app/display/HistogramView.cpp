/*
 * Implements the histogram widget: the constructor builds the mode menu; setImageWithURL and the
 * image binding hand a measuring job to measure, which runs it on the global thread pool and posts
 * the counts back to the main thread; takeCounts stores them and schedules a repaint. paintEvent
 * draws background and grid in widget coordinates, then the curves in flipped layout coordinates
 * (one gradient-filled outline or the composited overlay), and finally the action badge.
 */
#include "HistogramView.h"

#include "ActionBadge.h"
#include "HistogramGeometry.h"
#include "HistogramOverlay.h"
#include "ViewGeometry.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

namespace glimmerbox {

namespace {

const QString kImageBinding = QStringLiteral("image");

QLinearGradient verticalGradient(const GradientColours& colours, qreal height) {
    // Layout coordinates: the first colour at the bottom edge (y = 0).
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, colours.bottom);
    gradient.setColorAt(1, colours.top);
    return gradient;
}

QPainterPath curvePath(const LevelSeries& series, float scale, qreal width) {
    QPainterPath path;
    path.addPolygon(histogramCurve(series, scale, width));
    // Closes the outline back to its first point (-10, -10), so the fill covers the area under the
    // curve.
    path.closeSubpath();
    return path;
}

// The small-size variant of the application font, for the pop-up menus.
QFont smallMenuFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    return font;
}

} // namespace

HistogramView::HistogramView(QWidget* parent)
    : QWidget(parent), m_mode(kModeRgbOverlay), m_badge(actionBadgeImage()),
      m_badgeShadow(shadowOf(m_badge)) {
    m_menu = new QMenu(this);
    m_menu->setFont(smallMenuFont());
    const struct {
        unsigned mode;
        const char* title;
    } items[] = {
        {kModeLuminance, "Luminance"}, {kModeRgbSum, "RGB"}, {kModeRed, "Red"},
        {kModeGreen, "Green"},         {kModeBlue, "Blue"},  {kModeRgbOverlay, "RGB Overlay"}};
    for (const auto& item : items) {
        QAction* action = m_menu->addAction(tr(item.title));
        // switchMode reads the chosen mode back from this data, and the lambda hands it the action
        // that fired.
        action->setData(item.mode);
        action->setCheckable(true);
        action->setChecked(item.mode == m_mode);
        connect(action, &QAction::triggered, this, [this, action] { switchMode(action); });
    }
}

HistogramView::~HistogramView() {
    unbind(kImageBinding);
}

void HistogramView::setImageWithURL(const QUrl& url) {
    if (url.isEmpty() || !url.isLocalFile())
        return;
    const QString path = url.toLocalFile();
    if (!QFileInfo(path).isFile())
        return;
    // Only the path is captured; decoding and counting both happen on the pool thread.
    measure([path] { return histogramOfFile(path); });
}

bool HistogramView::bind(const QString& binding, QObject* object, const QString& keyPath,
                         const std::optional<QVariantMap>& options) {
    if (binding != kImageBinding)
        return false;
    // Only the change callback is registered here, so binding alone measures nothing.
    return m_bindings.bind(binding, object, keyPath, options, [this] { imageChanged(); });
}

void HistogramView::unbind(const QString& binding) {
    if (binding == kImageBinding)
        m_bindings.unbind(binding);
}

void HistogramView::imageChanged() {
    const BindingRecord* bound = m_bindings.record(kImageBinding);
    if (!bound || !bound->observedObject)
        return;
    // The observed object's own picture, whatever key path announced it; an
    // object without one is measured through the bound property instead.
    QVariant value = bound->observedObject->property("image");
    if (!value.isValid())
        value = m_bindings.value(kImageBinding);
    const QImage image = qvariant_cast<QImage>(value);
    if (image.isNull())
        return;
    // The image is captured by value, so the job measures the picture as it was at this change.
    measure([image] { return histogramOfImage(image); });
}

void HistogramView::measure(std::function<std::optional<HistogramCounts>()> work) {
    // Each call takes the next number; takeCounts later compares it with the number of the counts
    // on screen.
    const quint64 request = ++m_lastRequest;
    // The guard becomes null if the view is destroyed before the result arrives; the pool job
    // itself never touches the view.
    QPointer<HistogramView> view(this);
    QThreadPool::globalInstance()->start([request, view, work = std::move(work)] {
        const std::optional<HistogramCounts> counts = work();
        // A failed measurement posts nothing, so the last shown histogram stays.
        if (!counts)
            return;
        // `view` is read on the main thread only, where the view lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [request, view, counts = *counts] {
                if (view)
                    view->takeCounts(request, counts);
            },
            Qt::QueuedConnection);
    });
}

void HistogramView::takeCounts(quint64 request, const HistogramCounts& counts) {
    // Example: once request 3 has been shown, a late result of request 2 is dropped; results
    // arriving in order are all shown in turn, the last one winning.
    if (request < m_shownRequest)
        return;
    m_shownRequest = request;
    m_counts = counts;
    update();
    emit countsChanged();
}

void HistogramView::switchMode(QAction* sender) {
    const uint tag = sender->data().toUInt();
    if (tag == m_mode) {
        // Qt has already toggled a checkable item; the shown mode keeps its mark.
        sender->setChecked(true);
        return;
    }
    // Removes the check mark from the item of the mode shown until now.
    for (QAction* action : m_menu->actions()) {
        if (action->data().toUInt() == m_mode)
            action->setChecked(false);
    }
    sender->setChecked(true);
    m_mode = tag;
    update();
}

void HistogramView::mousePressEvent(QMouseEvent* event) {
    // Right presses are taken without passing them on, and contextMenuEvent accepts the
    // context-menu event as well, so neither goes to the parent.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    // The badge rectangle is in layout coordinates, so the press point is flipped to origin bottom
    // left before the hit test.
    const QPointF point = layoutPoint(event->position(), height());
    if (event->button() == Qt::LeftButton && rectContains(actionBadgeRect(size()), point)) {
        m_menu->popup(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void HistogramView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
}

void HistogramView::paintEvent(QPaintEvent*) {
    const qreal w = width();
    const qreal h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Background and quarter grid are drawn in widget coordinates; vertical lines look the same in
    // either orientation.
    painter.fillRect(QRectF(0, 0, w, h), QColor::fromRgbF(0.25f, 0.25f, 0.25f, 0.25f));

    QPainterPath grid;
    for (const double quarter : {0.25, 0.5, 0.75}) {
        grid.moveTo(quarter * w, 0);
        grid.lineTo(quarter * w, h);
    }
    painter.strokePath(grid, QPen(QColor::fromRgbF(0.75f, 0.75f, 0.75f, 0.25f), 1));

    // One scale serves every curve of the mode, so in the overlay the three channels stay
    // comparable.
    const float scale = histogramScale(m_counts, m_mode, h);
    painter.save();
    painter.setTransform(layoutToWidget(h));
    // Modes 1 to 5 fill one outline with the mode's gradient; a mode number outside 1 to 6 draws
    // no curve.
    if (m_mode >= kModeLuminance && m_mode <= kModeBlue) {
        const LevelSeries series = m_mode == kModeLuminance ? levelSeries(m_counts.l)
                                   : m_mode == kModeRgbSum  ? rgbSumSeries(m_counts)
                                   : m_mode == kModeRed     ? levelSeries(m_counts.r)
                                   : m_mode == kModeGreen   ? levelSeries(m_counts.g)
                                                            : levelSeries(m_counts.b);
        painter.fillPath(curvePath(series, scale, w), verticalGradient(modeColours(m_mode), h));
    } else if (m_mode == kModeRgbOverlay) {
        const qreal ratio = devicePixelRatioF();
        const LevelSeries channels[3] = {levelSeries(m_counts.r), levelSeries(m_counts.g),
                                         levelSeries(m_counts.b)};
        QImage masks[3];
        for (int c = 0; c < 3; ++c) {
            // Each mask is at device resolution and filled with opaque black, so its alpha holds
            // the antialiased coverage of one channel's curve, drawn through the same flip as the
            // view.
            masks[c] = QImage(size() * ratio, QImage::Format_Alpha8);
            masks[c].setDevicePixelRatio(ratio);
            masks[c].fill(Qt::transparent);
            QPainter mask(&masks[c]);
            mask.setRenderHint(QPainter::Antialiasing);
            mask.setTransform(layoutToWidget(h));
            mask.fillPath(curvePath(channels[c], scale, w), Qt::black);
        }
        // The composited image is already in widget orientation and carries the device pixel
        // ratio, so it is drawn untransformed at the origin.
        painter.resetTransform();
        painter.drawImage(0, 0, compositeOverlay(masks, h));
    }
    painter.restore();

    painter.save();
    // The badge is drawn last, above the curves, in its rectangle flipped into widget coordinates.
    drawWithShadow(painter, m_badge, m_badgeShadow, widgetRect(actionBadgeRect(size()), h));
    painter.restore();
}

} // namespace glimmerbox
