// The tool never outlives the program that started it: a program killed during a
// merge (SIGKILL, nothing of it runs any more) takes its tool with it.

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

// Bounds the waits against a hang only.
constexpr int kWaitMs = 30000;

// Ended: gone, or a zombie that nobody has reaped yet.
bool hasEnded(pid_t pid) {
    // The command-name field of /proc/<pid>/stat is in parentheses and may itself contain ')' or
    // spaces, so the state letter is read two bytes past the last ')'. A file that cannot be
    // opened means the process is gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 || line.mid(end + 2, 1) == "Z";
}

TEST(ToolLifetimeTest, ToolEndsWhenItsProgramIsKilledDuringTheMerge) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"a.jpg", "b.jpg"}) {
        QFile input(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(input.open(QIODevice::WriteOnly));
        input.write("bracket");
    }
    const QString pidFile = folder.filePath(QStringLiteral("tool.pid"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The cache folder points inside the test's own folder. The fake tool is told to write its pid
    // there and sleep ten minutes, so it is still running when its program dies.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("FAKE_TOOL_PID_FILE"), pidFile);
    environment.insert(QStringLiteral("FAKE_TOOL_SLEEP_MS"), QStringLiteral("600000"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TONALITH_COMPOSITOR_RUN),
                  {QStringLiteral(TONALITH_FAKE_TOOL), folder.filePath(QStringLiteral("a.jpg")),
                   folder.filePath(QStringLiteral("b.jpg")),
                   folder.filePath(QStringLiteral("out.exr"))});
    ASSERT_TRUE(program.waitForStarted(kWaitMs));

    pid_t tool = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(pidFile);
            if (file.open(QIODevice::ReadOnly))
                tool = pid_t(file.readAll().trimmed().toInt());
            // Stops waiting early if the program exits before the tool reports, so a failed start
            // shows at once instead of after kWaitMs. An empty or half-written pid file parses as
            // 0 and is polled again.
            return tool > 0 || program.state() == QProcess::NotRunning;
        },
        kWaitMs));
    ASSERT_GT(tool, 0) << "the tool did not start: " << program.exitCode();

    ::kill(pid_t(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    const bool ended = QTest::qWaitFor([&] { return hasEnded(tool); }, kWaitMs);
    // A surviving tool is killed here so it does not outlive the test, and the failure is still
    // reported below.
    if (!ended)
        ::kill(tool, SIGKILL);
    EXPECT_TRUE(ended) << "the tool ran on without its program";
}

} // namespace
