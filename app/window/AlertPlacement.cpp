/*
 * Computes and applies the position of an alert message box. placeAlert gathers the owner's
 * window, its screen and any visible sheet, and passes plain rectangles to alertGeometry.
 * alertGeometry shrinks the alert to the screen, centres it on the owner, clamps it inside the
 * screen, then tries to move it off each rectangle it must keep clear of. The result is the
 * frame's top-left with the alert's own size. placeAlert moves the box there and fixes its size
 * only when the box is shown and was shrunk.
 */
#include "AlertPlacement.h"
#include "WindowGeometry.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>

namespace glimmerbox {

namespace {

// What window managers draw around a dialog: a title bar and thin borders. At a scale
// factor the real frame is smaller in the program's pixels, never larger.
constexpr QMargins kAlertFrame(4, 32, 4, 4);

// Clamps the frame's top-left so the frame lies within available; when the frame is larger, the
// max keeps it at the left or top edge. With available x 0..1919, width 400 and left 1700, the new
// left is 1520.
QRect movedInside(QRect framed, const QRect& available) {
    framed.moveLeft(std::clamp(framed.left(), available.left(),
                               std::max(available.left(), available.right() - framed.width() + 1)));
    framed.moveTop(std::clamp(framed.top(), available.top(),
                              std::max(available.top(), available.bottom() - framed.height() + 1)));
    return framed;
}

QRect globalRect(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

QRect alertGeometry(QSize size, const QRect& owner, const QRect& available, const QMargins& frame,
                    const QList<QRect>& keepClear) {
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    size = sizeWithinScreen(size, available, frame);

    // Centring uses the rectangle that includes the frame, and result() keeps its top-left but
    // returns the content size, as QWidget::pos() reports it.
    QRect framed(QPoint(), size + extra);
    framed.moveCenter(owner.isValid() ? owner.center() : available.center());
    const QRect centred = movedInside(framed, available);
    auto result = [&](const QRect& place) { return QRect(place.topLeft(), size); };

    for (const QRect& clear : keepClear) {
        // The loop returns on the first rectangle when that rectangle is invalid or not covered,
        // taking the centred place at once. A later rectangle is tried only when all four sides of
        // the current one fail.
        if (!clear.isValid() || !centred.intersects(clear))
            return result(centred);
        QRect below = centred, above = centred, right = centred, left = centred;
        below.moveTop(clear.bottom() + 1);
        above.moveBottom(clear.top() - 1);
        right.moveLeft(clear.right() + 1);
        left.moveRight(clear.left() - 1);
        for (const QRect& candidate : {below, above, right, left}) {
            const QRect place = movedInside(candidate, available);
            if (!place.intersects(clear))
                return result(place);
        }
    }
    return result(centred);
}

QDialog* visibleSheet(const QWidget* window) {
    if (!window)
        return nullptr;
    const QList<QDialog*> dialogs = window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
    for (QDialog* dialog : dialogs) {
        if (dialog->isVisible() && dialog->isWindow() && !qobject_cast<QMessageBox*>(dialog) &&
            dialog->windowModality() != Qt::NonModal)
            return dialog;
    }
    return nullptr;
}

void placeAlert(QMessageBox* alert) {
    QWidget* owner = alert->parentWidget() ? alert->parentWidget()->window() : nullptr;
    const QScreen* screen = owner && owner->screen() ? owner->screen() : alert->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QList<QRect> keepClear;
    if (const QDialog* sheet = visibleSheet(owner)) {
        keepClear << sheet->frameGeometry();
        if (const auto* buttons = sheet->findChild<QDialogButtonBox*>())
            keepClear << globalRect(buttons);
    }
    const QSize size = alert->isVisible() ? alert->size() : alert->sizeHint();
    const QRect ownerFrame = owner && owner->isVisible() ? owner->frameGeometry() : QRect();
    const QRect place = alertGeometry(size, ownerFrame, available, kAlertFrame, keepClear);
    // Never larger than the screen: the OK button stays reachable.
    if (alert->isVisible() && place.size() != size)
        alert->setFixedSize(place.size());
    alert->move(place.topLeft());
}

} // namespace glimmerbox
