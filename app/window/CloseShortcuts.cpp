/*
 * Gives a window a "Close" action, owned by that window, that closes it on Esc or Ctrl+W.
 */
#include "CloseShortcuts.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

namespace glimmerbox {

void addCloseShortcuts(QWidget* window) {
    auto* closeAction = new QAction(QObject::tr("Close"), window);
    closeAction->setObjectName(QStringLiteral("close"));
    closeAction->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    // Window context limits the keys to the active window, so one window's shortcuts never close
    // another.
    closeAction->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(closeAction, &QAction::triggered, window, &QWidget::close);
    window->addAction(closeAction);
}

} // namespace glimmerbox
