#pragma once
// Lumenforge's image readers keep process-wide state (the last message of each kind,
// the interned pixel types) and are written for one thread: every call into them from
// the program, on any thread, holds this one lock.

#include <mutex>

namespace glimmerbox {

std::mutex& lumenforgeMutex();

} // namespace glimmerbox
