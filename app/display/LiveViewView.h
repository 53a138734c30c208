#pragma once
// The live-view view: the camera's current live-view frame centred and scaled
// to the view, keeping its aspect, with an optional grid at the frame's quarters, an action badge
// that opens the view's menu (grid on or off, zoom steps), a large "Lv"
// placard while live view is off, with the reason beneath it when there is one,
// and a start/stop control while the camera can deliver live view.
//
// It learns the frame and the camera's state through bindings to camera
// control (liveViewImage, canLiveView, inLiveView, liveViewZoomSelected,
// liveViewMessage),
// starts and stops live view by asking camera control directly, and writes a
// chosen zoom step back through its zoom binding, so that a step the camera
// refuses snaps back.
//
// Main thread only.

#include "Bindings.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class NikonControl;
class QAction;
class QMenu;

namespace glimmerbox {

class LiveViewView : public QWidget {
    Q_OBJECT
    // Plain properties: the setters store the value without redrawing; a
    // change through a binding redraws.
    Q_PROPERTY(QImage image READ image WRITE setImage)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(bool canLiveView READ canLiveView WRITE setCanLiveView)
    Q_PROPERTY(bool inLiveView READ inLiveView WRITE setInLiveView)
    Q_PROPERTY(uint liveViewZoomSelected READ liveViewZoomSelected WRITE setLiveViewZoomSelected)
    Q_PROPERTY(QString message READ message WRITE setMessage)

public:
    explicit LiveViewView(QWidget* parent = nullptr);
    ~LiveViewView() override;

    // The camera-control object that the start/stop control messages; not
    // owned. Taken once when the interface is set up; null without camera
    // control, and then the control does nothing.
    void setTarget(NikonControl* control);

    QImage image() const { return m_image; }
    void setImage(const QImage& image) { m_image = image; }
    // Kept for whoever sets it; the drawing uses its own fixed colours.
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& colour) { m_backgroundColor = colour; }
    bool canLiveView() const { return m_canLiveView; }
    void setCanLiveView(bool can) { m_canLiveView = can; }
    bool inLiveView() const { return m_inLiveView; }
    void setInLiveView(bool in) { m_inLiveView = in; }
    uint liveViewZoomSelected() const { return m_liveViewZoomSelected; }
    void setLiveViewZoomSelected(uint index) { m_liveViewZoomSelected = index; }
    // Why live view is not running, in words, shown beneath the placard (so only while
    // live view is off); empty for nothing.
    QString message() const { return m_message; }
    void setMessage(const QString& text) { m_message = text; }

    const BindingTable& bindingInfo() const { return m_bindings; }
    // The view's menu: the grid item, then one item per zoom step of the
    // target's liveViewZoomValues (rebuilt each time the menu opens), each
    // zoom item's data being its step index.
    QMenu* menu() const { return m_menu; }
    QAction* gridAction() const { return m_gridAction; }
    // Rebuilds the zoom items from the target's zoom steps and validates every
    // item; runs when the menu is about to show.
    void prepareMenu();

    // The bindings "image", "backgroundColor", "canLiveView", "inLiveView",
    // "liveViewZoomSelected" and "message": on every change of `keyPath` of `object` the
    // view takes the new value into the property of the binding's name and
    // redraws; no initial value is taken. Any other name: false.
    bool bind(const QString& binding, QObject* object, const QString& keyPath,
              const std::optional<QVariantMap>& options = std::nullopt);
    void unbind(const QString& binding);

    // Checks a zoom item when its step is the selected one and answers whether
    // the item can be chosen (zoom steps only during live view); every other
    // item is enabled.
    bool validateMenuItem(QAction* item);
    // Shows or hides the grid; the sender's check mark follows.
    void toggleGrid(QAction* sender);
    // Selects the sender's zoom step and writes it to the bound object's zoom
    // property, when there is a complete "liveViewZoomSelected" binding.
    void zoom(QAction* sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void takeValue(const QString& binding);
    QImage placardImage() const;
    QImage startStopImage() const;

    QImage m_image;
    QColor m_backgroundColor = Qt::black;
    bool m_canLiveView = false;
    bool m_inLiveView = false;
    uint m_liveViewZoomSelected = 0;
    QString m_message;
    bool m_showGrid = true;
    QPointer<NikonControl> m_target;
    BindingTable m_bindings;
    QMenu* m_menu = nullptr;
    QAction* m_gridAction = nullptr;
    QList<QAction*> m_zoomActions;
    QImage m_badge;
    QImage m_badgeShadow;
};

} // namespace glimmerbox
