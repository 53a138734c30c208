#pragma once
// The live-view panel: a utility window around the live-view view. Live view runs
// only while the panel is up: hiding or closing it ends live view, which would
// otherwise keep the capture commands locked with nothing on screen to say why.
//
// Main thread only.

#include <QColor>
#include <QPointer>
#include <QWidget>

class NikonControl;

namespace glimmerbox {

class LiveViewView;

class LiveViewPanel : public QWidget {
    Q_OBJECT
public:
    // A tool window of `parent` (so it never keeps the program running on its own).
    explicit LiveViewPanel(QWidget* parent);

    LiveViewView* liveViewView() const { return m_view; }
    // Binds the view to camera control's live-view picture and flags (no control: the
    // view stays without a picture and offers no start).
    void bindToControl(NikonControl* control);
    void setBackgroundColor(const QColor& color);
    // Twice the simulated camera's frame, the size of a usual camera's.
    QSize sizeHint() const override;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    LiveViewView* m_view = nullptr;
    QPointer<NikonControl> m_control;
};

} // namespace glimmerbox
