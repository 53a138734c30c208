#include "AlertPresenter.h"

#include "AlertPlacement.h"

#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QWindow>

namespace glimmerbox {

namespace {
// The kind an alert stands for, while its texts are the ones present() gave it.
constexpr char kKindProperty[] = "alertKind";
} // namespace

AlertPresenter::AlertPresenter(QObject* parent) : QObject(parent) {}

void AlertPresenter::setShortcuts(const QList<QAction*>& actions) {
    m_shortcuts.clear();
    for (QAction* action : actions)
        m_shortcuts.append(action);
}

QMessageBox* AlertPresenter::present(QWidget* window, const QString& kind, const QString& title,
                                     const QString& text, const QString& informative,
                                     const FurtherText& further) {
    Entry& entry = m_entries[kind];
    QDialog* sheet = visibleSheet(window);
    // An alert reworded elsewhere (forgetKind()) says something else now: not counted into.
    if (entry.alert && entry.alert->property(kKindProperty).toString() != kind)
        entry.alert = nullptr;
    const bool up = entry.alert && (entry.alert->isVisible() || entry.waiting);
    const bool closedDuringThisSheet = !up && sheet && entry.sheet == sheet;
    if (up || closedDuringThisSheet) {
        if (closedDuringThisSheet) {
            // The first repeat after the photographer closed the alert: it waits for
            // the sheet's end with its own words, and counts the ones that follow.
            entry.title = title;
            entry.text = text;
            entry.informative = informative;
            entry.count = 0;
            entry.waiting = true;
            entry.alert =
                new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, window);
            entry.alert->setProperty(kKindProperty, kind);
            QPointer<QMessageBox> waiting = entry.alert;
            connect(
                sheet, &QDialog::finished, this,
                [this, kind, waiting] {
                    auto found = m_entries.find(kind);
                    if (found == m_entries.end() || found->alert != waiting || !waiting)
                        return;
                    found->waiting = false;
                    found->sheet = nullptr;
                    open(*found);
                },
                Qt::SingleShotConnection);
        } else {
            ++entry.count;
        }
        entry.further = further;
        update(entry);
        return entry.alert;
    }

    entry = Entry();
    entry.title = title;
    entry.text = text;
    entry.informative = informative;
    entry.further = further;
    entry.sheet = sheet;
    entry.alert = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, window);
    entry.alert->setProperty(kKindProperty, kind);
    if (sheet) {
        // Sheets are used again: the next sequence on this one starts afresh.
        QPointer<QMessageBox> shown = entry.alert;
        connect(
            sheet, &QDialog::finished, this,
            [this, kind, shown] {
                auto found = m_entries.find(kind);
                if (found != m_entries.end() && found->alert == shown && !found->waiting)
                    found->sheet = nullptr;
            },
            Qt::SingleShotConnection);
    }
    open(entry);
    return entry.alert;
}

// The message box takes its new size for new texts only when its layout runs, after
// they were set: it is placed again at its new size.
bool AlertPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (auto* alert = qobject_cast<QMessageBox*>(watched); alert && alert->isVisible())
            placeAlert(alert);
    }
    return QObject::eventFilter(watched, event);
}

void AlertPresenter::forgetKind(QMessageBox* alert) {
    if (alert)
        alert->setProperty(kKindProperty, QVariant());
}

void AlertPresenter::update(Entry& entry) {
    QString informative = entry.informative;
    if (entry.count > 0) {
        const QString line = entry.further ? entry.further(entry.count)
                             : entry.count == 1
                                 ? tr("This happened once more since.")
                                 : tr("This happened %1 more times since.").arg(entry.count);
        informative = informative.isEmpty() ? line : informative + QStringLiteral("\n\n") + line;
    }
    setTexts(entry.alert, entry.title, entry.text, informative);
}

void AlertPresenter::open(Entry& entry) {
    QMessageBox* alert = entry.alert;
    if (!alert)
        return;
    alert->setObjectName(QStringLiteral("alert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Modeless, and shown with show(): open() would make it window-modal, and a modal
    // alert kept a running sheet's Stop and every shortcut from the photographer.
    alert->setWindowModality(Qt::NonModal);
    for (const QPointer<QAction>& action : std::as_const(m_shortcuts)) {
        if (action)
            alert->addAction(action);
    }
    update(entry);
    // The alert stays the main window's child (placed on it, deleted with it) but not
    // its transient window: Qt blocks every window that belongs to a window a sheet is
    // modal to, so a sheet would keep the alert's OK out of reach, as the alert did the
    // sheet's Stop. Without a transient parent of its own, X11 keeps a dialog in front
    // of all of the program's windows.
    alert->winId();
    if (QWindow* handle = alert->windowHandle())
        handle->setTransientParent(nullptr);
    alert->installEventFilter(this);
    alert->show();
    // The message box takes its size for its texts as it is shown: placed again with it.
    placeAlert(alert);
}

// The message box sizes itself for its text and a title bar font of its own guess;
// window managers draw larger titles and more buttons, so it is kept wide enough for
// the whole title in a bold title font with room for the buttons.
void AlertPresenter::setTexts(QMessageBox* alert, const QString& title, const QString& text,
                              const QString& informative) {
    if (!alert)
        return;
    alert->setWindowTitle(title);
    alert->setText(text);
    alert->setInformativeText(informative);
    if (auto* grid = qobject_cast<QGridLayout*>(alert->layout())) {
        QFont titleFont = alert->font();
        titleFont.setBold(true);
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
        constexpr int kTitleBarButtons = 160;
        const int width = QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarButtons;
        auto* spacer = alert->findChild<QWidget*>(QStringLiteral("titleWidth"));
        if (!spacer) {
            spacer = new QWidget(alert);
            spacer->setObjectName(QStringLiteral("titleWidth"));
            spacer->setFixedHeight(0);
        }
        // The message box builds its layout anew when its texts change: the spacer goes
        // into each one, or a reworded alert shrank to its text, its title cut short.
        if (grid->indexOf(spacer) < 0)
            grid->addWidget(spacer, grid->rowCount(), 0, 1, grid->columnCount());
        spacer->setMinimumWidth(width);
    }
    placeAlert(alert);
}

} // namespace glimmerbox
