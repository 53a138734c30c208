/*
 * A window-modal dialog that mirrors the bracketing counters of camera control: both counter
 * signals call update(), and so does the constructor once, to recompute the label and bar from the
 * control. Stop, Escape and the close button only emit stopClicked, and the sheet stays open for
 * its owner to act on.
 */
#include "BracketingProgressSheet.h"

#include "NikonControl.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace glimmerbox {

BracketingProgressSheet::BracketingProgressSheet(NikonControl* control, QWidget* parent)
    : QDialog(parent), m_control(control) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Bracketing"));

    m_label = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("bracketingProgress"));
    m_progress->setTextVisible(false);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* stop = buttons->addButton(tr("Stop"), QDialogButtonBox::RejectRole);
    stop->setDefault(true);
    connect(stop, &QPushButton::clicked, this, &BracketingProgressSheet::stopClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_progress);
    layout->addWidget(buttons);
    setMinimumWidth(320);

    if (m_control) {
        connect(m_control, &NikonControl::bracketingCurrentChanged, this,
                &BracketingProgressSheet::update);
        connect(m_control, &NikonControl::bracketingCountChanged, this,
                &BracketingProgressSheet::update);
    }
    update();
}

void BracketingProgressSheet::reject() {
    emit stopClicked();
}

void BracketingProgressSheet::update() {
    const uint count = m_control ? m_control->bracketingCount() : 0;
    // The done count is clamped to the total, so a current value of 7 with a count of 5 shows 5 of
    // 5.
    const uint done = m_control ? std::min(m_control->bracketingCurrent(), count) : 0;
    // A range of 0 to 0 makes QProgressBar show a busy indicator; the maximum of at least 1 gives
    // an empty bar while the count is still 0.
    m_progress->setRange(0, int(std::max(count, 1u)));
    m_progress->setValue(int(done));
    m_label->setText(count == 0 ? tr("Taking the bracketing series…")
                                : tr("Taken %1 of %2 shots").arg(done).arg(count));
}

} // namespace glimmerbox
