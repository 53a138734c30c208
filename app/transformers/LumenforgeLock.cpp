/*
 * Returns one function-local static mutex, the same to every caller.
 */
#include "LumenforgeLock.h"

namespace glimmerbox {

std::mutex& lumenforgeMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace glimmerbox
