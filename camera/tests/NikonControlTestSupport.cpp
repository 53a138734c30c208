/*
 * Support for the camera-control tests. PropertyRecorder links each notify signal of the observed
 * object's own class, not inherited ones, to its record() slot, and stores the property's name and
 * value in arrival order. waitUntil drives the main event loop in short slices until a predicate
 * holds or a deadline passes. Watchdog starts a thread that aborts the process unless the
 * destructor wakes it first. main sets up googletest, the simulated module bundles when built for
 * them, and the QCoreApplication that every test needs.
 */
#include "NikonControlTestSupport.h"

#include "ModuleLoader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaProperty>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

PropertyRecorder::PropertyRecorder(QObject* observed) : m_observed(observed) {
    const QMetaObject* meta = observed->metaObject();
    // Looked up on the recorder's own meta-object so the QMetaMethod overload of connect can join
    // any notify signal to the one slot.
    const int slot = metaObject()->indexOfSlot("record()");
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal())
            connect(observed, property.notifySignal(), this, metaObject()->method(slot));
    }
}

QStringList PropertyRecorder::names() const {
    QStringList list;
    for (const Change& change : m_changes)
        list.append(change.property);
    return list;
}

int PropertyRecorder::count(const QString& property) const {
    int n = 0;
    for (const Change& change : m_changes)
        n += change.property == property ? 1 : 0;
    return n;
}

// Finds the property whose notify signal is the sender's and records only the first match, so a
// signal shared by several properties records one name.
void PropertyRecorder::record() {
    const QMetaObject* meta = m_observed->metaObject();
    const int signal = senderSignalIndex();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.notifySignalIndex() == signal) {
            m_changes.push_back({QString::fromLatin1(property.name()), property.read(m_observed)});
            return;
        }
    }
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Slices of at most 10 ms let the predicate and the deadline be checked often, and
        // sendPostedEvents delivers events posted meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// m_thread is declared last, so the mutex, condition variable and m_done exist before the thread's
// lambda uses them.
Watchdog::Watchdog(int seconds, const char* what)
    : m_thread([this, seconds, what] {
          std::unique_lock<std::mutex> lock(m_mutex);
          // The predicate covers spurious wakeups and a disarm that lands before the wait starts;
          // false means the time ran out with m_done still unset.
          if (!m_disarmed.wait_for(lock, std::chrono::seconds(seconds),
                                   [this] { return m_done; })) {
              std::fprintf(stderr, "watchdog: %s did not finish within %d s\n", what, seconds);
              std::fflush(stderr);
              std::abort();
          }
      }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so the waiting thread cannot check m_done and then miss the notify.
        m_done = true;
    }
    m_disarmed.notify_all();
    // Joining is required: destroying a joinable std::thread terminates the program.
    m_thread.join();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef NIKONCONTROL_TEST_BUNDLES_DIR
    // A directory already in the environment wins over the built-in one.
    if (qEnvironmentVariableIsEmpty("GLIMMERBOX_BUNDLES_DIR"))
        qputenv("GLIMMERBOX_BUNDLES_DIR", NIKONCONTROL_TEST_BUNDLES_DIR);
    selectModuleSet(ModuleSet::Simulated);
#endif
    // Created after InitGoogleTest has removed googletest's own flags from argc and argv.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("GlimmerboxTests"));
    QCoreApplication::setApplicationName(QStringLiteral("nikoncontrol_tests"));
    return RUN_ALL_TESTS();
}
