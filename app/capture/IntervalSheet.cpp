/*
 * Builds the interval set-up sheet: three combo boxes whose item lists and selections come from
 * camera control. Each change is written straight back to camera control as it happens, so Start
 * has nothing to apply. load() fills the boxes in the constructor and again at every show, with
 * their signals blocked so that filling writes nothing back. Start and Cancel only emit signals;
 * the sheet neither hides itself nor starts shooting.
 */
#include "IntervalSheet.h"

#include "NikonControl.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace glimmerbox {

IntervalSheet::IntervalSheet(NikonControl* control, QWidget* parent)
    : QDialog(parent), m_control(control) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Interval Shooting"));

    m_hours = new QComboBox(this);
    m_hours->setObjectName(QStringLiteral("intervalHours"));
    m_minutes = new QComboBox(this);
    m_minutes->setObjectName(QStringLiteral("intervalMinutes"));
    m_seconds = new QComboBox(this);
    m_seconds->setObjectName(QStringLiteral("intervalSeconds"));

    auto* period = new QHBoxLayout;
    period->addWidget(new QLabel(tr("Take a picture every"), this));
    period->addWidget(m_hours);
    period->addWidget(new QLabel(tr("h"), this));
    period->addWidget(m_minutes);
    period->addWidget(new QLabel(tr("min"), this));
    period->addWidget(m_seconds);
    period->addWidget(new QLabel(tr("s"), this));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton* start = buttons->addButton(tr("Start"), QDialogButtonBox::AcceptRole);
    start->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &IntervalSheet::startClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &IntervalSheet::cancelClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(period);
    layout->addWidget(buttons);

    // The selected index itself is stored as the value, so item 0 means 0 hours and item 5 means
    // 5. An index of -1, which an emptied box reports, is skipped.
    connect(m_hours, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_control && index >= 0)
            m_control->setIntervalHours(uint(index));
    });
    connect(m_minutes, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_control && index >= 0)
            m_control->setIntervalMinutes(uint(index));
    });
    connect(m_seconds, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_control && index >= 0)
            m_control->setIntervalSeconds(uint(index));
    });
    // Loading here as well gives the boxes their values before the first show, for example for
    // code that reads them before the sheet appears.
    load();
}

void IntervalSheet::reject() {
    // Only emits the signal, so the sheet stays up until the handler hides it.
    emit cancelClicked();
}

void IntervalSheet::showEvent(QShowEvent* event) {
    load();
    QDialog::showEvent(event);
}

// Shows what camera control holds now; loading writes nothing back.
void IntervalSheet::load() {
    const QSignalBlocker blockHours(m_hours);
    const QSignalBlocker blockMinutes(m_minutes);
    const QSignalBlocker blockSeconds(m_seconds);
    // Clearing and enabling run in both cases, so with no camera control the sheet shows three
    // empty, disabled boxes.
    for (QComboBox* box : {m_hours, m_minutes, m_seconds}) {
        box->clear();
        box->setEnabled(m_control != nullptr);
    }
    if (!m_control)
        return;
    m_hours->addItems(m_control->hours());
    m_minutes->addItems(m_control->minutes());
    m_seconds->addItems(m_control->seconds());
    // Adding items to an empty box selects item 0. These calls then move each selection to the
    // value camera control holds, still without writing back because of the blockers.
    m_hours->setCurrentIndex(int(m_control->intervalHours()));
    m_minutes->setCurrentIndex(int(m_control->intervalMinutes()));
    m_seconds->setCurrentIndex(int(m_control->intervalSeconds()));
}

} // namespace glimmerbox
