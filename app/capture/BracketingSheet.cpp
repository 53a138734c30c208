#include "BracketingSheet.h"

#include "NikonControl.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace glimmerbox {

namespace {
// Steps offered: every shutter speed of the camera's list up to every sixth.
constexpr int kLargestStep = 6;
// Speeds either side of the camera's current one in the first series offered.
constexpr int kAround = 6;

bool isTimedSpeed(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}
} // namespace

std::optional<BracketingRange> bracketingRange(const QStringList& speeds, uint current,
                                               const QString& storedFrom, const QString& storedTo) {
    const qsizetype from = storedFrom.isEmpty() ? -1 : speeds.indexOf(storedFrom);
    const qsizetype to = storedTo.isEmpty() ? -1 : speeds.indexOf(storedTo);
    if (from >= 0 && to >= 0 && isTimedSpeed(storedFrom) && isTimedSpeed(storedTo))
        return BracketingRange{uint(from), uint(to)};

    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < speeds.size(); ++i) {
        if (!isTimedSpeed(speeds[i]))
            continue;
        if (first < 0)
            first = i;
        last = i;
    }
    if (first < 0)
        return std::nullopt;
    const qsizetype middle = std::clamp<qsizetype>(qsizetype(current), first, last);
    return BracketingRange{uint(std::max(first, middle - kAround)),
                           uint(std::min(last, middle + kAround))};
}

BracketingSheet::BracketingSheet(NikonControl* control, QWidget* parent)
    : QDialog(parent), m_control(control) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Bracketing"));

    m_from = new QComboBox(this);
    m_from->setObjectName(QStringLiteral("shutterMin"));
    m_to = new QComboBox(this);
    m_to->setObjectName(QStringLiteral("shutterMax"));
    m_step = new QComboBox(this);
    m_step->setObjectName(QStringLiteral("shutterStep"));
    m_step->addItems({tr("Every shutter speed"), tr("Every 2nd shutter speed"),
                      tr("Every 3rd shutter speed"), tr("Every 4th shutter speed"),
                      tr("Every 5th shutter speed"), tr("Every 6th shutter speed")});
    m_delay = new QDoubleSpinBox(this);
    m_delay->setObjectName(QStringLiteral("shutterDelay"));
    m_delay->setDecimals(1);
    m_delay->setSingleStep(0.5);
    m_delay->setRange(0.0, 60.0);
    m_delay->setSuffix(tr(" s"));
    m_shots = new QLabel(this);
    m_shots->setObjectName(QStringLiteral("shotCount"));

    auto* form = new QFormLayout;
    form->addRow(tr("From shutter speed:"), m_from);
    form->addRow(tr("To shutter speed:"), m_to);
    form->addRow(tr("Step:"), m_step);
    form->addRow(tr("Pause between shots:"), m_delay);
    form->addRow(QString(), m_shots);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton* start = buttons->addButton(tr("Start"), QDialogButtonBox::AcceptRole);
    start->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &BracketingSheet::startClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &BracketingSheet::cancelClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // The lists hold the timed speeds only; each item's data is its index into the
    // camera's speeds.
    connect(m_from, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_control && index >= 0)
            m_control->setShutterMin(m_from->itemData(index).toUInt());
        updateShotCount();
    });
    connect(m_to, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_control && index >= 0)
            m_control->setShutterMax(m_to->itemData(index).toUInt());
        updateShotCount();
    });
    connect(m_step, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_control && index >= 0)
            m_control->setShutterStep(uint(index));
        updateShotCount();
    });
    // The pause is kept in half seconds.
    connect(m_delay, &QDoubleSpinBox::valueChanged, this, [this](double seconds) {
        if (m_control)
            m_control->setShutterDelay(uint(std::lround(seconds * 2.0)));
    });
    load();
}

void BracketingSheet::reject() {
    emit cancelClicked();
}

void BracketingSheet::showEvent(QShowEvent* event) {
    load();
    QDialog::showEvent(event);
}

namespace {
// The item of `box` for the speed at `speed`, or for the timed speed nearest to it
// ("Bulb" and the like cannot be bracketed: their exposure is not the camera's to time).
int nearestItem(const QComboBox* box, uint speed) {
    int best = -1;
    qint64 bestDistance = 0;
    for (int i = 0; i < box->count(); ++i) {
        const qint64 distance = std::abs(qint64(box->itemData(i).toUInt()) - qint64(speed));
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}
} // namespace

// Shows what camera control holds now. An end that is no timed speed is moved to the
// nearest one, in camera control too, so that the series shown is the one shot.
void BracketingSheet::load() {
    const QSignalBlocker blockFrom(m_from);
    const QSignalBlocker blockTo(m_to);
    const QSignalBlocker blockStep(m_step);
    const QSignalBlocker blockDelay(m_delay);
    m_from->clear();
    m_to->clear();
    const bool enabled = m_control != nullptr;
    for (QWidget* widget : {static_cast<QWidget*>(m_from), static_cast<QWidget*>(m_to),
                            static_cast<QWidget*>(m_step), static_cast<QWidget*>(m_delay)})
        widget->setEnabled(enabled);
    if (!enabled) {
        updateShotCount();
        return;
    }
    const QStringList speeds = m_control->shutterValues();
    for (qsizetype i = 0; i < speeds.size(); ++i) {
        if (!isTimedSpeed(speeds[i]))
            continue;
        m_from->addItem(speeds[i], uint(i));
        m_to->addItem(speeds[i], uint(i));
    }
    m_from->setCurrentIndex(nearestItem(m_from, m_control->shutterMin()));
    m_to->setCurrentIndex(nearestItem(m_to, m_control->shutterMax()));
    if (m_from->currentIndex() >= 0 && m_to->currentIndex() >= 0) {
        m_control->setShutterMin(m_from->currentData().toUInt());
        m_control->setShutterMax(m_to->currentData().toUInt());
    }
    m_step->setCurrentIndex(std::min(int(m_control->shutterStep()), kLargestStep - 1));
    m_delay->setValue(m_control->shutterDelay() * 0.5);
    updateShotCount();
}

// The series camera control will shoot: every step from the lower end, and the upper
// end itself.
void BracketingSheet::updateShotCount() {
    if (!m_control) {
        m_shots->setText(tr("No camera control."));
        return;
    }
    const uint low = std::min(m_control->shutterMin(), m_control->shutterMax());
    const uint high = std::max(m_control->shutterMin(), m_control->shutterMax());
    const uint step = m_control->shutterStep() + 1;
    const uint shots = (high - low + step - 1) / step + 1;
    m_shots->setText(shots == 1 ? tr("1 shot") : tr("%1 shots").arg(shots));
}

} // namespace glimmerbox
