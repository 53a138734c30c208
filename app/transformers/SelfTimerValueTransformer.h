#pragma once
// Turns the self-timer's remaining seconds into the seconds elapsed since the
// countdown began: "SelfTimerDelay" (read at each call) minus the input.
//
// Takes a non-negative number; gives an unsigned number (QMetaType::UInt). A remaining
// time above the delay (the delay was shortened during the countdown) gives 0.

#include "ValueTransformer.h"

namespace glimmerbox {

class UserDefaults;

class SelfTimerValueTransformer : public ValueTransformer {
public:
    // `defaults` must outlive the transformer.
    explicit SelfTimerValueTransformer(const UserDefaults& defaults) : m_defaults(defaults) {}

    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;

private:
    const UserDefaults& m_defaults;
};

} // namespace glimmerbox
