/*
 * Paints the live-view frame, grid, badge, placard and start/stop control from members that change
 * only through the setters or takeValue, and turns clicks into a menu, live-view requests or a
 * zoom write-back. Every rectangle comes from LiveViewGeometry and ViewGeometry, so drawing and
 * hit testing agree, and prepareMenu runs each time the menu is about to open.
 */
#include "LiveViewView.h"

#include "ActionBadge.h"
#include "LiveViewGeometry.h"
#include "NikonControl.h"
#include "ViewGeometry.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace glimmerbox {

namespace {

const QString kImage = QStringLiteral("image");
const QString kBackgroundColor = QStringLiteral("backgroundColor");
const QString kCanLiveView = QStringLiteral("canLiveView");
const QString kInLiveView = QStringLiteral("inLiveView");
const QString kLiveViewZoomSelected = QStringLiteral("liveViewZoomSelected");
const QString kMessage = QStringLiteral("message");

bool isViewBinding(const QString& name) {
    return name == kImage || name == kBackgroundColor || name == kCanLiveView ||
           name == kInLiveView || name == kLiveViewZoomSelected || name == kMessage;
}

const QString kPlacardText = QStringLiteral("Lv");

// A fixed pixel size keeps the placard's measured size, and so its centred rectangle, the same
// whatever the application font's point size.
QFont placardFont() {
    QFont font = QApplication::font();
    font.setPixelSize(100);
    font.setBold(true);
    return font;
}

QFont messageFont() {
    QFont font = QApplication::font();
    font.setPixelSize(15);
    font.setBold(true);
    return font;
}

QColor halfWhite() {
    return QColor::fromRgbF(1, 1, 1, 0.5);
}

} // namespace

LiveViewView::LiveViewView(QWidget* parent)
    : QWidget(parent), m_badge(actionBadgeImage()), m_badgeShadow(shadowOf(m_badge)) {
    m_menu = new QMenu(this);
    QFont font = QApplication::font();
    // Scales the menu font down, e.g. 13 pt becomes 11 pt.
    font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    m_menu->setFont(font);
    m_gridAction = m_menu->addAction(tr("Grid"));
    m_gridAction->setCheckable(true);
    m_gridAction->setChecked(true);
    // Qt has already flipped the checkable item's mark before triggered fires; toggleGrid flips
    // m_showGrid and sets the mark from it, so the two stay in step.
    connect(m_gridAction, &QAction::triggered, this, [this] { toggleGrid(m_gridAction); });
    m_menu->addSeparator();
    connect(m_menu, &QMenu::aboutToShow, this, &LiveViewView::prepareMenu);
}

LiveViewView::~LiveViewView() {
    // Each binding's callback captures this, so the bindings are dropped while the view is still
    // whole.
    m_bindings.unbindAll();
}

void LiveViewView::setTarget(NikonControl* control) {
    m_target = control;
}

bool LiveViewView::bind(const QString& binding, QObject* object, const QString& keyPath,
                        const std::optional<QVariantMap>& options) {
    if (!isViewBinding(binding))
        return false;
    return m_bindings.bind(binding, object, keyPath, options,
                           [this, binding] { takeValue(binding); });
}

void LiveViewView::unbind(const QString& binding) {
    if (isViewBinding(binding))
        m_bindings.unbind(binding);
}

void LiveViewView::takeValue(const QString& binding) {
    const QVariant value = m_bindings.value(binding);
    if (binding == kImage)
        m_image = qvariant_cast<QImage>(value);
    else if (binding == kBackgroundColor)
        m_backgroundColor = qvariant_cast<QColor>(value);
    else if (binding == kCanLiveView)
        m_canLiveView = value.toBool();
    else if (binding == kInLiveView)
        m_inLiveView = value.toBool();
    else if (binding == kLiveViewZoomSelected)
        m_liveViewZoomSelected = value.toUInt();
    else if (binding == kMessage)
        m_message = value.toString();
    update();
}

void LiveViewView::prepareMenu() {
    // Without a target the list is empty, so any earlier zoom items are removed.
    const QStringList steps = m_target ? m_target->liveViewZoomValues() : QStringList();
    // Rebuilds only when the step texts differ in count or order, so an unchanged list keeps its
    // actions and their connections.
    bool same = steps.size() == m_zoomActions.size();
    for (int i = 0; same && i < steps.size(); ++i)
        same = m_zoomActions[i]->text() == steps[i];
    if (!same) {
        // Deleting an action removes it from the menu; the grid item and the separator stay, so
        // the new steps are appended after them.
        qDeleteAll(m_zoomActions);
        m_zoomActions.clear();
        for (int i = 0; i < steps.size(); ++i) {
            QAction* action = m_menu->addAction(steps[i]);
            // The step's index, compared with m_liveViewZoomSelected in validateMenuItem and
            // written back by zoom.
            action->setData(i);
            action->setCheckable(true);
            connect(action, &QAction::triggered, this, [this, action] { zoom(action); });
            m_zoomActions.append(action);
        }
    }
    for (QAction* action : m_menu->actions())
        action->setEnabled(validateMenuItem(action));
}

bool LiveViewView::validateMenuItem(QAction* item) {
    if (!m_zoomActions.contains(item))
        return true;
    // E.g. with step 2 selected only the third zoom item is checked; every zoom item is disabled
    // outside live view.
    item->setChecked(item->data().toUInt() == m_liveViewZoomSelected);
    return m_inLiveView;
}

void LiveViewView::toggleGrid(QAction* sender) {
    m_showGrid = !m_showGrid;
    sender->setChecked(m_showGrid);
    update();
}

void LiveViewView::zoom(QAction* sender) {
    // Stored locally first, so the menu marks the step even when there is no complete binding to
    // write it to.
    m_liveViewZoomSelected = sender->data().toUInt();
    const BindingRecord* bound = m_bindings.record(kLiveViewZoomSelected);
    if (bound && bound->observedObject && !bound->keyPath.isEmpty())
        setValueForKeyPath(bound->observedObject, bound->keyPath,
                           QVariant::fromValue(m_liveViewZoomSelected));
}

void LiveViewView::mousePressEvent(QMouseEvent* event) {
    // The right button is swallowed here and the context-menu event is accepted as well, so
    // neither propagates to a parent widget.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // Mouse positions have y downwards; e.g. in a view 300 high a click at widget (10, 8) is
        // layout (10, 292), inside the badge (5, 280, 30, 15).
        switch (liveViewHit(size(), layoutPoint(event->position(), height()), m_canLiveView)) {
        case LiveViewHit::Badge:
            m_menu->popup(event->globalPosition().toPoint());
            event->accept();
            return;
        case LiveViewHit::StartStop:
            // Only the request: the symbol changes when camera control reports
            // the new state through the binding.
            if (m_target) {
                if (m_inLiveView)
                    m_target->disableLiveView();
                else
                    m_target->enableLiveView();
            }
            event->accept();
            return;
        case LiveViewHit::None:
            break;
        }
    }
    QWidget::mousePressEvent(event);
}

void LiveViewView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
}

QImage LiveViewView::placardImage() const {
    // Covers the whole view in device pixels with the screen's ratio set, so the text stays sharp
    // on high-density screens while the painter works in view-sized units.
    QImage placard(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    placard.setDevicePixelRatio(devicePixelRatioF());
    placard.fill(Qt::transparent);
    QPainter painter(&placard);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = placardFont();
    const QFontMetricsF metrics(font);
    const QSizeF textSize(metrics.horizontalAdvance(kPlacardText), metrics.height());
    const QRectF text = placardTextRect(size(), textSize);
    painter.setFont(font);
    painter.setPen(halfWhite());
    painter.drawText(widgetRect(text, height()), Qt::AlignCenter, kPlacardText);
    painter.setPen(QPen(halfWhite(), 5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(widgetRect(placardFrameRect(text), height()), 20, 20);
    const QRectF message = placardMessageRect(size(), placardFrameRect(text));
    // Both must be non-empty: with nothing to say or no room under the frame only the placard is
    // drawn.
    if (!m_message.isEmpty() && !message.isEmpty()) {
        painter.setFont(messageFont());
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.8));
        painter.drawText(widgetRect(message, height()),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_message);
    }
    return placard;
}

QImage LiveViewView::startStopImage() const {
    // Drawn in the image's own top-down coordinates, which is why the layout positions in the
    // comments below are flipped against 20.
    QImage control(20, 20, QImage::Format_ARGB32_Premultiplied);
    control.fill(Qt::transparent);
    QPainter painter(&control);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(halfWhite());
    // Layout (0, 0, 15, 15) in a 20-high image.
    painter.drawEllipse(QRectF(0, 5, 15, 15));
    // Clear mode makes the brush erase instead of paint, so the stop square or start triangle
    // becomes a transparent hole in the disc; the brush colour only marks the shape.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setBrush(Qt::black);
    if (m_inLiveView) {
        painter.drawRect(QRectF(5, 10, 5, 5)); // layout (5, 5, 5, 5): stop
    } else {
        // Layout (5, 4), (5, 11), (12, 7.5): start.
        const QPointF triangle[3] = {{5, 16}, {5, 9}, {12, 12.5}};
        painter.drawPolygon(triangle, 3);
    }
    return control;
}

void LiveViewView::paintEvent(QPaintEvent*) {
    const qreal w = width();
    const qreal h = height();
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, w, h), QColor::fromRgbF(0.25f, 0.25f, 0.25f, 0.25f));

    if (!m_image.isNull()) {
        // Divides by the image's ratio so a frame made for a high-density screen is fitted by its
        // logical size, e.g. 1280 x 960 at ratio 2 counts as 640 x 480.
        const QRectF frame =
            liveViewFrameRect(size(), QSizeF(m_image.size()) / m_image.devicePixelRatio());
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(widgetRect(frame, h), m_image);
        painter.restore();
        if (m_showGrid) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            // The grid lines are in layout coordinates, so the painter applies the flip; with a
            // whole-number view height the half-pixel offsets survive it.
            painter.setTransform(layoutToWidget(h));
            QPainterPath grid;
            for (const QLineF& line : liveViewGridLines(frame)) {
                grid.moveTo(line.p1());
                grid.lineTo(line.p2());
            }
            painter.strokePath(grid, QPen(halfWhite(), 1));
            painter.restore();
        }
    }

    painter.setRenderHint(QPainter::Antialiasing);
    drawWithShadow(painter, m_badge, m_badgeShadow, widgetRect(actionBadgeRect(size()), h));
    if (!m_inLiveView)
        drawWithShadow(painter, placardImage(), QRectF(0, 0, w, h));
    if (m_canLiveView)
        drawWithShadow(painter, startStopImage(), widgetRect(startStopRect(size()), h));
}

} // namespace glimmerbox
