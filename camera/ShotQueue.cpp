/*
 * Each member holds the mutex for its whole body, so a read-and-change such as endBracketing or
 * close is one step that the other thread cannot split.
 */
#include "ShotQueue.h"

void ShotQueue::append(const CaptureOptions& options) {
    QMutexLocker lock(&m_mutex);
    // A closed queue drops new shots silently; only reopen lets them in again.
    if (m_closed)
        return;
    m_entries.push_back(options);
}

std::optional<CaptureOptions> ShotQueue::takeFirst() {
    QMutexLocker lock(&m_mutex);
    if (m_entries.empty())
        return std::nullopt;
    CaptureOptions first = m_entries.front();
    m_entries.pop_front();
    return first;
}

void ShotQueue::clear() {
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

std::size_t ShotQueue::size() const {
    QMutexLocker lock(&m_mutex);
    return m_entries.size();
}

std::deque<CaptureOptions> ShotQueue::entries() const {
    QMutexLocker lock(&m_mutex);
    // Returns a copy, so the caller can walk it while the other thread changes the queue.
    return m_entries;
}

void ShotQueue::setBracketing(bool running) {
    QMutexLocker lock(&m_mutex);
    m_bracketing = running;
}

bool ShotQueue::endBracketing() {
    QMutexLocker lock(&m_mutex);
    const bool was = m_bracketing;
    m_bracketing = false;
    return was;
}

bool ShotQueue::bracketing() const {
    QMutexLocker lock(&m_mutex);
    return m_bracketing;
}

std::size_t ShotQueue::close() {
    QMutexLocker lock(&m_mutex);
    const std::size_t dropped = m_entries.size();
    m_entries.clear();
    m_bracketing = false;
    m_closed = true;
    return dropped;
}

bool ShotQueue::closed() const {
    QMutexLocker lock(&m_mutex);
    return m_closed;
}

// Entries and the bracketing flag that close emptied stay empty.
void ShotQueue::reopen() {
    QMutexLocker lock(&m_mutex);
    m_closed = false;
}
