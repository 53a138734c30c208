/*
 * Edits the two self-timer settings in place: each spin box writes its key into the user defaults
 * as soon as its value changes, so Start has nothing to save. showEvent() reloads both values from
 * the defaults with signals blocked. Start and Cancel only emit signals, leaving hiding the sheet
 * and starting the countdown to their handlers.
 */
#include "SelfTimerSheet.h"

#include "ApplicationDefaults.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace glimmerbox {

SelfTimerSheet::SelfTimerSheet(UserDefaults& defaults, QWidget* parent)
    : QDialog(parent), m_defaults(defaults) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Self-Timer"));

    m_delay = new QSpinBox(this);
    m_delay->setObjectName(QStringLiteral("delay"));
    // A stored delay outside 0 to 3600 is clamped by the box when shown. Because loading blocks
    // signals, the clamped value reaches the defaults only once the user changes the box.
    m_delay->setRange(0, 3600);
    m_delay->setSuffix(tr(" s"));
    m_shots = new QSpinBox(this);
    m_shots->setObjectName(QStringLiteral("shots"));
    // A stored count outside 0 to 999 is clamped the same way, and is likewise not written back on
    // load.
    m_shots->setRange(0, 999);

    auto* form = new QFormLayout;
    form->addRow(tr("Release the shutter after:"), m_delay);
    form->addRow(tr("Number of shots:"), m_shots);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton* start = buttons->addButton(tr("Start"), QDialogButtonBox::AcceptRole);
    start->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &SelfTimerSheet::startClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &SelfTimerSheet::cancelClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(m_delay, &QSpinBox::valueChanged, this,
            [this](int value) { m_defaults.setValue(QLatin1String(kSelfTimerDelayKey), value); });
    connect(m_shots, &QSpinBox::valueChanged, this,
            [this](int value) { m_defaults.setValue(QLatin1String(kSelfTimerShotsKey), value); });
}

void SelfTimerSheet::reject() {
    // Only emits the signal, so the sheet stays up until the handler hides it.
    emit cancelClicked();
}

void SelfTimerSheet::showEvent(QShowEvent* event) {
    // The settings may have changed elsewhere since the sheet was last up. Loading
    // them stores nothing.
    const QSignalBlocker blockDelay(m_delay);
    const QSignalBlocker blockShots(m_shots);
    m_delay->setValue(m_defaults.integerForKey(QLatin1String(kSelfTimerDelayKey)));
    m_shots->setValue(m_defaults.integerForKey(QLatin1String(kSelfTimerShotsKey)));
    // The base class runs after loading, so the sheet never appears showing stale values.
    QDialog::showEvent(event);
}

} // namespace glimmerbox
