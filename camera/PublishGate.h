#pragma once
// The worker's wait for the main thread to apply a published update, which the
// main thread can end for good (at quit) so that a waiting worker never holds up
// NikonControl::close().
//
// Shared by the worker (issue, wait) and the main thread (applied, end) through a
// shared_ptr, so an update still queued after the worker has gone stays valid.

#include <QMutex>
#include <QWaitCondition>

#include <cstdint>

class PublishGate {
public:
    // Worker: the number of the next update.
    std::uint64_t issue() {
        QMutexLocker lock(&m_mutex);
        return ++m_issued;
    }

    // Main thread: update `ticket` (and every one before it) has been applied.
    void applied(std::uint64_t ticket) {
        QMutexLocker lock(&m_mutex);
        if (ticket > m_applied)
            m_applied = ticket;
        m_changed.wakeAll();
    }

    // Main thread: no wait blocks any more, now or later.
    void end() {
        QMutexLocker lock(&m_mutex);
        m_ended = true;
        m_changed.wakeAll();
    }

    // Main thread, when it leaves a worker behind that did not end in time: no wait
    // blocks any more and nothing is sent any more.
    void abandon() {
        QMutexLocker lock(&m_mutex);
        m_ended = true;
        m_abandoned = true;
        m_changed.wakeAll();
    }

    // Worker: runs `send`, which hands something to the main thread, unless the
    // main thread has abandoned the worker; the lock keeps an abandon from
    // overtaking a send under way.
    template <typename Send> bool sendUnlessAbandoned(Send&& send) {
        QMutexLocker lock(&m_mutex);
        if (m_abandoned)
            return false;
        send();
        return true;
    }

    // Main thread, from inside a delivery: the picture handed over was not kept whole
    // (saved nowhere, or no one took it).
    void notKept() {
        QMutexLocker lock(&m_mutex);
        m_notKept = true;
    }

    // Worker, after its wait for a delivery: whether that delivery was not kept. Clears
    // the mark for the next one.
    bool takeNotKept() {
        QMutexLocker lock(&m_mutex);
        const bool notKept = m_notKept;
        m_notKept = false;
        return notKept;
    }

    bool abandoned() const {
        QMutexLocker lock(&m_mutex);
        return m_abandoned;
    }

    // Worker: blocks until `ticket` has been applied (true) or the gate has ended
    // (false).
    bool wait(std::uint64_t ticket) {
        QMutexLocker lock(&m_mutex);
        while (m_applied < ticket && !m_ended)
            m_changed.wait(&m_mutex);
        return m_applied >= ticket;
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    std::uint64_t m_issued = 0;
    std::uint64_t m_applied = 0;
    bool m_ended = false;
    bool m_abandoned = false;
    bool m_notKept = false;
};
