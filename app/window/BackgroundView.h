#pragma once
// The view behind the picture: painted in the user's "ViewerBackgroundColor", repainted
// as soon as that setting changes, and able to take the whole screen by itself (the
// full-screen mode of a view, which Qt gives only to windows).
//
// Main thread only.

#include <QPointer>
#include <QRect>
#include <QWidget>

namespace glimmerbox {

class UserDefaults;

class BackgroundView : public QWidget {
    Q_OBJECT
public:
    // `defaults` must outlive the view; the view follows its "ViewerBackgroundColor"
    // from now until it is destroyed.
    explicit BackgroundView(UserDefaults& defaults, QWidget* parent = nullptr);
    ~BackgroundView() override;

    // The view leaves its place in its window and shows alone, full screen, on `screen`
    // (its window's screen when null). It keeps its window as parent, so that window still
    // owns it. Does nothing when already in full-screen mode.
    void enterFullScreenMode(QScreen* screen = nullptr);
    // Back into the place it left, at its old index in its layout. Does nothing outside
    // full-screen mode.
    void exitFullScreenMode();
    bool isInFullScreenMode() const { return m_fullScreen; }

signals:
    void fullScreenModeChanged(bool inFullScreenMode);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Esc leaves full-screen mode when the view itself is in it. No key is passed on to
    // the parent, Esc outside full-screen mode included.
    void keyPressEvent(QKeyEvent* event) override;
    // Closing the full-screen window (the window manager's close) leaves full-screen
    // mode instead, so the view never ends up hidden outside its window.
    void closeEvent(QCloseEvent* event) override;

private:
    void defaultsChanged(const QString& key);

    UserDefaults& m_defaults;
    bool m_fullScreen = false;
    // Where the view was before full-screen mode: a stand-in in its layout, or else its
    // parent and geometry.
    QPointer<QWidget> m_placeholder;
    QPointer<QWidget> m_formerParent;
    QRect m_formerGeometry;
};

} // namespace glimmerbox
