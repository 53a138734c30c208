/*
 * Shows the self-timer countdown: each setCountdown() call redraws the seconds-left label and a
 * bar. The bar's range comes from the stored delay, and its value is SelfTimerValueTransformer's
 * result for those seconds. Stop, Escape and closing all end in stopClicked.
 */
#include "SelfTimerProgressSheet.h"

#include "ApplicationDefaults.h"
#include "SelfTimerValueTransformer.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace glimmerbox {

SelfTimerProgressSheet::SelfTimerProgressSheet(UserDefaults& defaults, QWidget* parent)
    : QDialog(parent), m_defaults(defaults) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Self-Timer"));

    m_left = new QLabel(this);
    m_left->setObjectName(QStringLiteral("secondsLeft"));
    m_elapsed = new QProgressBar(this);
    m_elapsed->setObjectName(QStringLiteral("elapsed"));
    // %v shows the bar's value, which is the transformer's result set in setCountdown(), not the
    // seconds left.
    m_elapsed->setFormat(tr("%v s elapsed"));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* stop = buttons->addButton(tr("Stop"), QDialogButtonBox::RejectRole);
    stop->setDefault(true);
    connect(stop, &QPushButton::clicked, this, &SelfTimerProgressSheet::stopClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_left);
    layout->addWidget(m_elapsed);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

void SelfTimerProgressSheet::setCountdown(uint secondsLeft) {
    const int delay = m_defaults.integerForKey(QLatin1String(kSelfTimerDelayKey));
    // The delay is reread on every call, so a changed setting is picked up. A delay of 0 or less
    // still gives a range of 0 to 1.
    m_elapsed->setRange(0, std::max(delay, 1));
    m_elapsed->setValue(
        int(SelfTimerValueTransformer(m_defaults).transformedValue(secondsLeft).toUInt()));
    // Only exactly 1 takes the singular; 0 reads "in 0 seconds".
    m_left->setText(secondsLeft == 1 ? tr("Releasing the shutter in 1 second")
                                     : tr("Releasing the shutter in %1 seconds").arg(secondsLeft));
}

void SelfTimerProgressSheet::reject() {
    // Only emits the signal, so the sheet stays up until the handler hides it.
    emit stopClicked();
}

} // namespace glimmerbox
