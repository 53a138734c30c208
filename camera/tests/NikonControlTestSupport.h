#pragma once
// Helpers of the camera-control tests: a recorder of NikonControl's change
// signals, bounded waits on the main event loop and a watchdog against hangs.

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Records, in order, the name of every property whose change signal fires, with
// the property's value read at that moment.
class PropertyRecorder : public QObject {
    Q_OBJECT

public:
    explicit PropertyRecorder(QObject* observed);

    struct Change {
        QString property;
        QVariant value;
    };
    const std::vector<Change>& changes() const { return m_changes; }
    QStringList names() const;
    int count(const QString& property) const;
    void clear() { m_changes.clear(); }

private slots:
    void record();

private:
    QObject* m_observed;
    std::vector<Change> m_changes;
};

// How long a wait for an event may last: reached only by a hang, even on a loaded machine
// running the sanitizer build with several test programs at once. A wait that checks that
// nothing happens passes its own short time instead.
inline constexpr int kEventWaitMs = 30000;

// Runs the main event loop until `done` holds or `timeoutMs` has passed; returns
// whether it holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = kEventWaitMs);

// Aborts the test program when it is not disarmed (destroyed) within `seconds`:
// a test that would hang fails instead.
class Watchdog {
public:
    explicit Watchdog(int seconds, const char* what);
    ~Watchdog();

private:
    std::mutex m_mutex;
    std::condition_variable m_disarmed;
    bool m_done = false;
    std::thread m_thread;
};
