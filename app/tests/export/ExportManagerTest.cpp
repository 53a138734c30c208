/*
 * Exercises ExportManager, which takes export requests on the calling thread, runs them one at a
 * time on a worker thread against a desktop host, and reports each back to its delegate on the
 * main thread in request order. RecordingHost replaces the desktop: it logs every call under a
 * mutex and can hold a script until the test releases a semaphore, so requests can be queued
 * behind a running import. Requests made with no worker are failed before exportImageAtPath()
 * returns, and stopManager() waits for the import in progress and fails those still queued.
 */
#include "ExportManager.h"
#include "EventWait.h"
#include "ExportApplication.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace glimmerbox;

namespace {

constexpr int kTimeoutMs = kEventWaitMs;

using glimmerbox::testing::waitUntil;

// True when the main thread is asleep in a futex wait, as in a blocking queued call, at
// several looks in a row (a lock taken in passing is let go sooner). The kernel names the
// place a sleeping thread waits in in /proc.
bool mainThreadBlocked() {
    // On Linux the main thread's task id equals the process id, so this is the main thread's wchan
    // file.
    const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/wchan";
    // Five looks 2 ms apart; one look outside a futex, or an unreadable file, answers false.
    for (int look = 0; look < 5; ++look) {
        if (look > 0)
            QThread::msleep(2);
        // Zeroed and read one byte short, so strstr always finds a terminator.
        char where[64] = {};
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        const ssize_t length = ::read(fd, where, sizeof where - 1);
        ::close(fd);
        if (length <= 0 || std::strstr(where, "futex") == nullptr)
            return false;
    }
    return true;
}

// Records what the manager asks of the desktop, on the worker thread, and answers as
// the test says. Scripts can be held until the test lets them run.
class RecordingHost : public PhotoApplicationHost {
public:
    bool running = true;
    bool launchSucceeds = true;
    // The script's answer; by default "true" (imported).
    std::function<std::optional<QString>(const QString&)> answer = [](const QString&) {
        return std::optional<QString>(QStringLiteral("true"));
    };
    // When set, each script signals scriptStarted and then waits up to kTimeoutMs for a
    // scriptMayEnd permit; timing out returns std::nullopt, the same answer as a script error.
    bool holdScripts = false;
    QSemaphore scriptStarted;
    QSemaphore scriptMayEnd;

    bool isApplicationRunning(const QString& identifier) override {
        record(QStringLiteral("running ") + identifier);
        return running;
    }
    bool launchApplicationHidden(const QString& identifier) override {
        record(QStringLiteral("launch ") + identifier);
        return launchSucceeds;
    }
    std::optional<QString> runScript(const QString& text) override {
        record(QStringLiteral("script"));
        {
            std::lock_guard lock(m_mutex);
            m_scripts.append(text);
        }
        // Released before any hold, so a test can tell the import has begun before queuing more
        // requests.
        scriptStarted.release();
        if (holdScripts && !scriptMayEnd.tryAcquire(1, kTimeoutMs))
            return std::nullopt;
        return answer(text);
    }

    // Returns copies, read outside the lock.
    QStringList calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    QStringList scripts() const {
        std::lock_guard lock(m_mutex);
        return m_scripts;
    }

private:
    void record(const QString& call) {
        std::lock_guard lock(m_mutex);
        m_calls.append(call);
    }
    mutable std::mutex m_mutex;
    QStringList m_calls;
    QStringList m_scripts;
};

// One delegate callback: which of the two methods fired and the arguments it received.
struct Result {
    bool exported;
    QString path;
    int application;
    QString project;
    QVariant userInfo;
};

// Answers yes to both respondsTo checks and asserts each callback runs on the application's main
// thread, the only thread that touches results.
class RecordingExportDelegate : public QObject, public ExportManagerDelegate {
public:
    bool respondsToDidExportImage() const override { return true; }
    void exportManagerDidExportImageAtPath(ExportManager*, const QString& path, int application,
                                           const QString& project,
                                           const QVariant& userInfo) override {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        results.push_back({true, path, application, project, userInfo});
    }
    bool respondsToDidNotExportImage() const override { return true; }
    void exportManagerDidNotExportImageAtPath(ExportManager*, const QString& path, int application,
                                              const QString& project,
                                              const QVariant& userInfo) override {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        results.push_back({false, path, application, project, userInfo});
    }
    std::vector<Result> results;
};

class ExportManagerTest : public ::testing::Test {
protected:
    // The manager owns the host; the raw pointer stays valid while manager lives. delegate is
    // declared first, so the manager is destroyed before it.
    ExportManagerTest() {
        auto recording = std::make_unique<RecordingHost>();
        host = recording.get();
        manager = std::make_unique<ExportManager>(std::move(recording));
        manager->setDelegate(&delegate);
    }

    // Every request names the project "Glimmerbox" and carries its path plus ".final" as user
    // info, so each result can be matched to its request.
    void request(const QString& path, int application, bool launch = true, bool create = true) {
        manager->exportImageAtPath(path, application, QStringLiteral("Glimmerbox"), launch, create,
                                   QVariant(path + QStringLiteral(".final")));
    }

    RecordingExportDelegate delegate;
    RecordingHost* host = nullptr;
    std::unique_ptr<ExportManager> manager;
};

TEST_F(ExportManagerTest, RequestsQueuedDuringAnImportComeOutInOrderWithTheirOwnResults) {
    host->holdScripts = true;
    // b answers "false", as when the project is missing and creation is off.
    host->answer = [](const QString& text) -> std::optional<QString> {
        if (text.contains(QStringLiteral("/b.nef")))
            return QStringLiteral("false"); // project missing, creation off
        return QStringLiteral("true");
    };
    manager->startManager();
    request(QStringLiteral("/a.nef"), ExportApplicationIPhoto);
    // Waits until a's script is running, so b, c and d queue behind it.
    ASSERT_TRUE(host->scriptStarted.tryAcquire(1, kTimeoutMs));
    request(QStringLiteral("/b.nef"), ExportApplicationAperture, true, false);
    request(QStringLiteral("/c.nef"), ExportApplicationNone);
    request(QStringLiteral("/d.nef"), ExportApplicationIPhoto);
    // Three permits: one each for a, b and d; c has no application and never reaches the host.
    host->scriptMayEnd.release(3);

    ASSERT_TRUE(waitUntil([&] { return delegate.results.size() == 4; }));
    const std::vector<std::pair<QString, bool>> expected = {
        {"/a.nef", true}, {"/b.nef", false}, {"/c.nef", false}, {"/d.nef", true}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(delegate.results[i].path, expected[i].first);
        EXPECT_EQ(delegate.results[i].exported, expected[i].second);
        EXPECT_EQ(delegate.results[i].userInfo.toString(), expected[i].first + ".final");
        EXPECT_EQ(delegate.results[i].project, QStringLiteral("Glimmerbox"));
    }
    EXPECT_EQ(delegate.results[1].application, ExportApplicationAperture);
    EXPECT_EQ(delegate.results[2].application, ExportApplicationNone);

    const QStringList scripts = host->scripts();
    // Scripts name the application and quote the path; b's also turns creation off because create
    // was false.
    ASSERT_EQ(scripts.size(), 3);
    EXPECT_TRUE(scripts[0].contains("tell application \"iPhoto\"") &&
                scripts[0].contains("\"/a.nef\""));
    EXPECT_TRUE(scripts[1].contains("tell application \"Aperture\"") &&
                scripts[1].contains("\"/b.nef\"") && scripts[1].contains("do_create to false"));
    EXPECT_TRUE(scripts[2].contains("\"/d.nef\""));
    manager->stopManager();
}

// Each case runs one request through a fresh manager and host and checks the host calls in order:
// running check, then launch only when not running and launch is allowed, then the script. Numbers
// 1 and 2 pick Aperture and iPhoto; 0, 3 and -1 reach no host call. Only the answer "true" counts
// as exported.
TEST_F(ExportManagerTest, OneImportAsksTheHostInItsOrder) {
    struct Case {
        const char* name;
        int application;
        bool running;
        bool launch;
        bool launchSucceeds;
        std::optional<QString> scriptResult;
        QStringList calls;
        bool exported;
    };
    const QString iPhoto = QStringLiteral("com.apple.iPhoto");
    const QString aperture = QStringLiteral("com.apple.Aperture");
    const std::optional<QString> imported = QStringLiteral("true");
    const Case cases[] = {
        {"no application", 0, true, true, true, imported, {}, false},
        {"unknown number", 3, true, true, true, imported, {}, false},
        {"negative number", -1, true, true, true, imported, {}, false},
        {"iPhoto running", 2, true, false, true, imported, {"running " + iPhoto, "script"}, true},
        {"Aperture running",
         1,
         true,
         false,
         true,
         imported,
         {"running " + aperture, "script"},
         true},
        {"not running, launch off", 2, false, false, true, imported, {"running " + iPhoto}, false},
        {"not running, launched",
         2,
         false,
         true,
         true,
         imported,
         {"running " + iPhoto, "launch " + iPhoto, "script"},
         true},
        {"not running, launch fails",
         1,
         false,
         true,
         false,
         imported,
         {"running " + aperture, "launch " + aperture},
         false},
        {"project missing, creation off",
         1,
         true,
         true,
         true,
         QStringLiteral("false"),
         {"running " + aperture, "script"},
         false},
        {"script returns nothing to tell",
         2,
         true,
         true,
         true,
         QString(),
         {"running " + iPhoto, "script"},
         false},
        {"script error", 2, true, true, true, std::nullopt, {"running " + iPhoto, "script"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recording = std::make_unique<RecordingHost>();
        RecordingHost* caseHost = recording.get();
        caseHost->running = c.running;
        caseHost->launchSucceeds = c.launchSucceeds;
        caseHost->answer = [result = c.scriptResult](const QString&) { return result; };
        ExportManager caseManager(std::move(recording));
        RecordingExportDelegate caseDelegate;
        caseManager.setDelegate(&caseDelegate);
        caseManager.startManager();
        caseManager.exportImageAtPath(QStringLiteral("/x.jpg"), c.application, QStringLiteral("P"),
                                      c.launch, true, QVariant());
        ASSERT_TRUE(waitUntil([&] { return caseDelegate.results.size() == 1; }));
        EXPECT_EQ(caseDelegate.results[0].exported, c.exported);
        EXPECT_EQ(caseDelegate.results[0].application, c.application);
        EXPECT_EQ(caseHost->calls(), c.calls);
        // Stopped within the iteration so its worker is done before the manager and delegate leave
        // scope.
        caseManager.stopManager();
    }
}

TEST_F(ExportManagerTest, RequestWithoutWorkerFailsBeforeTheCallReturns) {
    // No worker yet: the failure reaches the delegate synchronously, so it is counted right after
    // the call.
    request(QStringLiteral("/before.jpg"), ExportApplicationIPhoto);
    ASSERT_EQ(delegate.results.size(), 1u);
    EXPECT_FALSE(delegate.results[0].exported);

    QSignalSpy threadChanges(manager.get(), &ExportManager::threadChanged);
    manager->startManager();
    ASSERT_NE(manager->thread(), nullptr);
    EXPECT_TRUE(manager->thread()->isRunning());
    // A second startManager() starts no new thread, so threadChanged counts only the start and the
    // stop.
    manager->startManager(); // already running: nothing happens
    manager->stopManager();
    EXPECT_EQ(manager->thread(), nullptr);
    EXPECT_EQ(threadChanges.count(), 2);

    request(QStringLiteral("/after.jpg"), ExportApplicationIPhoto);
    ASSERT_EQ(delegate.results.size(), 2u);
    EXPECT_FALSE(delegate.results[1].exported);
    EXPECT_EQ(delegate.results[1].path, QStringLiteral("/after.jpg"));
    EXPECT_EQ(delegate.results[1].userInfo.toString(), QStringLiteral("/after.jpg.final"));
    // Neither request reached the host.
    EXPECT_TRUE(host->calls().isEmpty());
}

TEST_F(ExportManagerTest, StopWaitsForTheImportInProgressAndHandsBackTheQueuedRequests) {
    host->holdScripts = true;
    manager->startManager();
    request(QStringLiteral("/a.nef"), ExportApplicationIPhoto);
    ASSERT_TRUE(host->scriptStarted.tryAcquire(1, kTimeoutMs));
    request(QStringLiteral("/b.jpg"), ExportApplicationIPhoto);
    request(QStringLiteral("/c.nef"), ExportApplicationIPhoto);
    // Lets the held import end once stopManager() below blocks on it; the exit
    // request it waits for is queued behind the two requests above.
    std::thread releaser([this] {
        // The deadline bounds the wait if the block is never seen; the script is released after
        // the loop either way.
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!mainThreadBlocked() && !deadline.hasExpired())
            QThread::msleep(1);
        host->scriptMayEnd.release();
    });
    // Blocks until a's held import ends and the queued b and c are handed back as failures.
    manager->stopManager();
    releaser.join();

    EXPECT_EQ(manager->thread(), nullptr);
    ASSERT_EQ(delegate.results.size(), 3u) << "every result is in before stopManager returns";
    EXPECT_EQ(delegate.results[0].path, QStringLiteral("/a.nef"));
    EXPECT_TRUE(delegate.results[0].exported);
    EXPECT_EQ(delegate.results[1].path, QStringLiteral("/b.jpg"));
    EXPECT_FALSE(delegate.results[1].exported);
    EXPECT_EQ(delegate.results[1].userInfo.toString(), QStringLiteral("/b.jpg.final"));
    EXPECT_EQ(delegate.results[2].path, QStringLiteral("/c.nef"));
    EXPECT_FALSE(delegate.results[2].exported);
    // Only a's script ran.
    EXPECT_EQ(host->scripts().size(), 1) << "queued requests are not imported after the stop";

    // No result arrives later.
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.results.size(), 3u);
}

// A plain QObject that is no ExportManagerDelegate gets no callbacks, and the fixture's delegate
// was replaced, so nothing is recorded.
TEST_F(ExportManagerTest, DelegateThatDoesNotAnswerHearsNothing) {
    QObject silent;
    manager->setDelegate(&silent);
    manager->startManager();
    request(QStringLiteral("/x.jpg"), ExportApplicationIPhoto);
    manager->stopManager();
    EXPECT_TRUE(delegate.results.empty());

    // A delegate that went away reads as none.
    {
        // Destroyed at the end of the block, after which delegate() returns null.
        RecordingExportDelegate gone;
        manager->setDelegate(&gone);
    }
    EXPECT_EQ(manager->delegate(), nullptr);
    // With no worker and no delegate, the request fails with nobody to tell and must not touch the
    // destroyed delegate.
    request(QStringLiteral("/y.jpg"), ExportApplicationIPhoto);
}

} // namespace
