/*
 * Paints the view in the stored viewer background colour, repaints it when that setting changes,
 * and moves the widget between its place in its parent and a top-level full-screen window.
 * Entering full-screen mode records where the view was: a placeholder swapped into the parent's
 * layout, or else the former parent and geometry. Leaving reverses whichever of the two was
 * recorded. m_fullScreen guards both directions, and Esc and the close event both lead back
 * through exitFullScreenMode.
 */
#include "BackgroundView.h"

#include "ApplicationDefaults.h"
#include "UserDefaults.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace glimmerbox {

BackgroundView::BackgroundView(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_defaults(defaults) {
    // Strong focus lets the view take the keyboard while it is its own window, so keyPressEvent
    // receives Esc.
    setFocusPolicy(Qt::StrongFocus);
    connect(&m_defaults, &UserDefaults::valueChanged, this, &BackgroundView::defaultsChanged);
}

BackgroundView::~BackgroundView() {
    // After exitFullScreenMode the placeholder is already deleted and the QPointer reads null, so
    // this deletes only a placeholder still standing in the layout.
    delete m_placeholder;
}

void BackgroundView::defaultsChanged(const QString& key) {
    // Changes to any other key need no repaint.
    if (key == QLatin1String(kViewerBackgroundColorKey))
        update();
}

void BackgroundView::paintEvent(QPaintEvent*) {
    // The registered default always supplies a colour; a damaged stored value leaves
    // the widget's own background.
    const QColor color = m_defaults.colorForKey(QLatin1String(kViewerBackgroundColorKey));
    if (!color.isValid())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), color);
}

void BackgroundView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_fullScreen)
        exitFullScreenMode();
    event->accept();
}

void BackgroundView::closeEvent(QCloseEvent* event) {
    if (!m_fullScreen) {
        QWidget::closeEvent(event);
        return;
    }
    // The close is refused and the view goes back into its parent instead of disappearing.
    event->ignore();
    exitFullScreenMode();
}

void BackgroundView::enterFullScreenMode(QScreen* screen) {
    if (m_fullScreen)
        return;
    QWidget* parent = parentWidget();
    QWidget* owner = parent ? parent->window() : nullptr;
    if (!screen)
        screen = this->screen();

    // Swapping in a placeholder keeps the view's slot in the layout. replaceWidget hands back the
    // view's old item, which the caller owns and deletes. Null means the view is not in that
    // layout: the placeholder is dropped and the parent and geometry are kept instead.
    if (QLayout* layout = parent ? parent->layout() : nullptr; layout) {
        auto* placeholder = new QWidget(parent);
        if (QLayoutItem* item = layout->replaceWidget(this, placeholder); item) {
            delete item;
            m_placeholder = placeholder;
        } else {
            delete placeholder;
        }
    }
    if (!m_placeholder) {
        m_formerParent = parent;
        m_formerGeometry = geometry();
    }
    m_fullScreen = true;
    // Reparented as a Qt::Window under the owner, it becomes top level but is still destroyed with
    // that window.
    setParent(owner, Qt::Window);
    if (screen) {
        setGeometry(screen->geometry());
        // A native window may not exist yet before the first show; the geometry set above then
        // places it on the screen.
        if (QWindow* handle = windowHandle(); handle)
            handle->setScreen(screen);
    }
    showFullScreen();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    emit fullScreenModeChanged(true);
}

void BackgroundView::exitFullScreenMode() {
    if (!m_fullScreen)
        return;
    m_fullScreen = false;
    // Hidden and stripped of the full-screen state before reparenting, so it returns as a plain
    // child widget.
    hide();
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    if (m_placeholder) {
        QWidget* place = m_placeholder->parentWidget();
        // The placeholder's parent is where the view belongs. The view is reparented first, then
        // swapped back into the placeholder's layout slot, and the returned item is deleted.
        setParent(place, Qt::Widget);
        if (QLayout* layout = place ? place->layout() : nullptr; layout)
            delete layout->replaceWidget(m_placeholder, this);
        delete m_placeholder;
    } else {
        setParent(m_formerParent, Qt::Widget);
        setGeometry(m_formerGeometry);
    }
    show();
    if (QWidget* top = window(); top != this)
        top->activateWindow();
    setFocus(Qt::OtherFocusReason);
    emit fullScreenModeChanged(false);
}

} // namespace glimmerbox
