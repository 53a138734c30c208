#pragma once
// Measuring helpers shared by the benchmarks that run a Qt event loop.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <ctime>
#include <functional>

namespace bench {

// Runs the event loop until `done` answers true; false when `timeoutMs` passed first.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Processor time of `clock` (a thread's or the process's) in milliseconds.
inline double cpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Processor time of the calling thread in milliseconds.
inline double threadCpuMs() {
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}

} // namespace bench
