#pragma once
// The queue of shots still to take in a counted or bracketing series, and whether the
// series is a bracketing one.
//
// The one structure both camera threads touch. Shared by NikonControl and its worker (a
// worker left running at quit keeps it alive). The main thread appends entries and takes
// the first one only inside a request that passed the request guard (no shot in flight);
// the worker takes the next entry when a shot completes and empties the queue when a
// series is stopped or the camera goes. Every access goes through the mutex, so either
// thread may call any member.

#include <QMutex>

#include <cstddef>
#include <deque>
#include <optional>

// The options of one queued shot.
struct CaptureOptions {
    // Shutter-speed index to set before the shot; none keeps the camera's speed.
    std::optional<uint> shutter;
    // Seconds to wait after the previous shot of the series has completed.
    double delay = 0.0;

    bool operator==(const CaptureOptions&) const = default;
};

class ShotQueue {
public:
    void append(const CaptureOptions& options);
    // Removes and returns the first entry, or none when the queue is empty.
    std::optional<CaptureOptions> takeFirst();
    void clear();
    std::size_t size() const;
    std::deque<CaptureOptions> entries() const;

    // A bracketing series is running (set by its start, cleared by its stop).
    void setBracketing(bool running);
    // Ends a running bracketing series: returns whether one was running.
    bool endBracketing();
    bool bracketing() const;

    // The program is quitting: empties the queue and takes no shot any more (requests
    // already on their way to the worker are dropped too). Returns the entries dropped.
    std::size_t close();
    bool closed() const;
    // Camera control is opened again.
    void reopen();

private:
    mutable QMutex m_mutex;
    std::deque<CaptureOptions> m_entries;
    bool m_bracketing = false;
    bool m_closed = false;
};
