/*
 * Turns seconds left into seconds elapsed against the stored delay: a delay of 10 with 3 left
 * gives 7, while a non-positive delay or at least as many seconds left gives 0.
 */
#include "SelfTimerValue.h"

#include "ApplicationDefaults.h"

namespace glimmerbox {

uint selfTimerElapsedSeconds(const UserDefaults& defaults, uint secondsLeft) {
    const int delay = defaults.integerForKey(QLatin1String(kSelfTimerDelayKey));
    return delay > 0 && uint(delay) > secondsLeft ? uint(delay) - secondsLeft : 0;
}

} // namespace glimmerbox
