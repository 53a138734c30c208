#pragma once
// Where an alert opens: centred on the window it belongs to, inside the screen title bar
// and all, and clear of the sheet that is up (at least of its Stop button), so the
// photographer can still see how to end a running sequence.
//
// alertGeometry() is plain maths on values; placeAlert() reads the windows and runs on
// the main thread.

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

class QDialog;
class QMessageBox;
class QWidget;

namespace glimmerbox {

// The frame's top-left corner (as QWidget::pos() gives it) and the alert's own size
// for an alert of `size` (without the window manager's `frame`) that belongs to the
// window whose frame is `owner`: centred on `owner` and moved inside `available`, the
// size shrunk to fit it. Where that covers the first rectangle of `keepClear`, the
// alert goes below, above, right or left of it, the first place that is clear inside
// the screen; where none is, the next rectangle of `keepClear` is tried; the centred
// place is the last resort. An invalid `owner` centres on `available`.
QRect alertGeometry(QSize size, const QRect& owner, const QRect& available, const QMargins& frame,
                    const QList<QRect>& keepClear = {});

// The sheet (a visible window-modal dialog other than an alert) attached to `window`,
// or null.
QDialog* visibleSheet(const QWidget* window);

// Moves `alert` by alertGeometry(): its parent's window, that window's screen, the
// sheet up on that window (the whole sheet, else its buttons). Call it before the alert
// is shown and again once it has its size, and whenever its texts change.
void placeAlert(QMessageBox* alert);

} // namespace glimmerbox
