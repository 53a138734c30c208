/*
 * Builds the interval-shooting progress sheet, which follows camera control through two signals. A
 * change of connection rewrites the period line, and a change of the completed-shot count rewrites
 * the shot line. The shot count shown is relative: showEvent() records camera control's count as a
 * baseline each time the sheet appears, and showShots() subtracts it. Stop, Escape and closing all
 * end in stopClicked.
 */
#include "IntervalProgressSheet.h"

#include "NikonControl.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace glimmerbox {

IntervalProgressSheet::IntervalProgressSheet(NikonControl* control, QWidget* parent)
    : QDialog(parent), m_control(control) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Interval Shooting"));

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("period"));
    m_shots = new QLabel(this);
    m_shots->setObjectName(QStringLiteral("shots"));
    // Every completed shot raises camera control's count, whatever started it.
    if (m_control) {
        connect(m_control, &NikonControl::bracketingCurrentChanged, this,
                &IntervalProgressSheet::showShots);
        connect(m_control, &NikonControl::connectedChanged, this,
                &IntervalProgressSheet::showPeriod);
    }
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);
    busy->setTextVisible(false);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* stop = buttons->addButton(tr("Stop"), QDialogButtonBox::RejectRole);
    stop->setDefault(true);
    connect(stop, &QPushButton::clicked, this, &IntervalProgressSheet::stopClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_shots);
    layout->addWidget(busy);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

void IntervalProgressSheet::reject() {
    // Only emits the signal, so the sheet stays up until the handler hides it.
    emit stopClicked();
}

void IntervalProgressSheet::showEvent(QShowEvent* event) {
    showPeriod();
    // The baseline is taken at each show, not at construction, so a reused sheet starts again from
    // 0. For example, a count of 12 at show and 15 later reads "3 shots taken".
    m_firstShot = m_control ? m_control->bracketingCurrent() : 0;
    showShots();
    QDialog::showEvent(event);
}

// Shooting waits while the camera is away and goes on when it is back.
void IntervalProgressSheet::showPeriod() {
    // m_control is a QPointer, so it also reads null once camera control has been deleted; the
    // label then falls back to a generic title.
    if (!m_control)
        m_label->setText(tr("Interval shooting"));
    else if (!m_control->connected())
        m_label->setText(tr("Waiting for the camera"));
    else
        m_label->setText(tr("Taking a picture every %1:%2:%3")
                             .arg(m_control->intervalHours())
                             .arg(m_control->intervalMinutes(), 2, 10, QLatin1Char('0'))
                             .arg(m_control->intervalSeconds(), 2, 10, QLatin1Char('0')));
}

void IntervalProgressSheet::showShots() {
    const uint taken = m_control ? m_control->bracketingCurrent() - m_firstShot : 0;
    // Only exactly one shot takes the singular; with no control, or right after showing, it reads
    // "0 shots taken".
    m_shots->setText(taken == 1 ? tr("1 shot taken") : tr("%1 shots taken").arg(taken));
}

} // namespace glimmerbox
