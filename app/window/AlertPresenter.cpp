#include "AlertPresenter.h"

#include "AlertPlacement.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>

namespace glimmerbox {

namespace {
// The kind an alert stands for, while its texts are the ones present() gave it.
constexpr char kKindProperty[] = "alertKind";
} // namespace

AlertPresenter::AlertPresenter(QObject* parent) : QObject(parent) {}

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
    alert->setWindowModality(Qt::WindowModal);
    update(entry);
    alert->open();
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
            grid->addWidget(spacer, grid->rowCount(), 0, 1, grid->columnCount());
        }
        spacer->setMinimumWidth(width);
    }
    placeAlert(alert);
}

} // namespace glimmerbox
