#pragma once
// The live-view panel: a utility window around the live-view view.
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

private:
    LiveViewView* m_view = nullptr;
};

} // namespace glimmerbox
