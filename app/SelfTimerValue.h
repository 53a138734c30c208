#pragma once
// The seconds elapsed in a self-timer countdown, shown on the countdown sheet.

#include "UserDefaults.h"

namespace glimmerbox {

// "SelfTimerDelay" (read at each call) minus the seconds left, never below 0.
uint selfTimerElapsedSeconds(const UserDefaults& defaults, uint secondsLeft);

} // namespace glimmerbox
