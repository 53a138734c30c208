/*
 * Builds the window-modal sheet shown during an HDR merge. Every way of dismissing it becomes the
 * one stopClicked signal, and stopping the merge is left to whoever listens.
 */
#include "CompositingProgressSheet.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace glimmerbox {

CompositingProgressSheet::CompositingProgressSheet(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("HDR Image"));

    auto* label = new QLabel(tr("Creating the high dynamic range image…"), this);
    auto* busy = new QProgressBar(this);
    // A range of 0 to 0 turns the bar into an indeterminate busy indicator, because the sheet is
    // given no progress value to show.
    busy->setRange(0, 0);
    busy->setTextVisible(false);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* stop = buttons->addButton(tr("Stop"), QDialogButtonBox::RejectRole);
    stop->setDefault(true);
    connect(stop, &QPushButton::clicked, this, &CompositingProgressSheet::stopClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(busy);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

// Emits stopClicked instead of calling QDialog::reject(). Escape or closing therefore does not
// hide the sheet; hiding it is left to the signal's handler.
void CompositingProgressSheet::reject() {
    emit stopClicked();
}

} // namespace glimmerbox
