/*
 * Converts the self-timer's remaining seconds into elapsed seconds and reads the configured delay
 * from the user defaults at each call. isNumber limits input to the integer and floating-point
 * QMetaTypes.
 */
#include "SelfTimerValueTransformer.h"

#include "ApplicationDefaults.h"
#include "UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace glimmerbox {

namespace {

bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

QMetaType SelfTimerValueTransformer::transformedValueClass() const {
    return QMetaType::fromType<uint>();
}

QVariant SelfTimerValueTransformer::transformedValue(const QVariant& value) const {
    if (!isNumber(value))
        return {};
    const double remaining = value.toDouble();
    if (!std::isfinite(remaining) || remaining < 0)
        return {};
    const qlonglong delay =
        std::max(0, m_defaults.integerForKey(QLatin1String(kSelfTimerDelayKey)));
    // Remaining time is truncated and capped at the delay. With delay 10, an input of 3.7 gives 10
    // - 3 = 7, and 12 gives 0. A negative stored delay counts as 0.
    const qlonglong left = std::min<qlonglong>(qlonglong(remaining), delay);
    return QVariant::fromValue(uint(delay - left));
}

} // namespace glimmerbox
