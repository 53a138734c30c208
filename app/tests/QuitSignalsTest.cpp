#include "QuitSignals.h"
#include "EventWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace glimmerbox;

namespace {

TEST(QuitSignalsTest, TermAndIntBecomeAQuitRequest) {
    QuitSignals quitSignals;
    ASSERT_TRUE(quitSignals.isInstalled());
    QSignalSpy quit(&quitSignals, &QuitSignals::quitRequested);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        quit.clear();
        ASSERT_EQ(std::raise(signal), 0); // would end the test program without the handler
        ASSERT_TRUE(QTest::qWaitFor([&] { return quit.count() > 0; }, kEventWaitMs));
        EXPECT_EQ(quit.at(0).at(0).toInt(), signal);
    }
}

} // namespace

namespace {

// The program itself, ended by a signal as by a logout or Ctrl-C: it quits normally,
// rescuing a waiting capture into the save folder and removing its temporary folder.
TEST(QuitSignalsTest, ProgramEndedBySignalShutsDownNormally) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString tmp = root.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(QDir().mkpath(tmp));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        // No runtime folder: the program's temporary folder is in the cache under HOME.
        environment.remove(QStringLiteral("XDG_CACHE_HOME"));
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("GLIMMERBOX_BUNDLES_DIR"),
                           QStringLiteral(APP_TEST_BUNDLES_DIR));
        environment.insert(QStringLiteral("GLIMMERBOX_SIM_CAMERA"),
                           QStringLiteral("model=D90;attach=0"));

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(GLIMMERBOX_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted(kEventWaitMs));

        const QString perUser = home + QStringLiteral("/.cache/org.glimmerbox.Glimmerbox");
        QString running;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList runs =
                    QDir(perUser).entryList({QStringLiteral("run-*")}, QDir::Dirs);
                if (!runs.isEmpty())
                    running = perUser + QLatin1Char('/') + runs.first();
                return !running.isEmpty();
            },
            kEventWaitMs));
        // The program makes its run folder after it has set up its signal handlers: from
        // here on a signal quits it normally, whether or not it has finished launching.
        {
            QFile waiting(running + QStringLiteral("/DSC_0042.jpg"));
            ASSERT_TRUE(waiting.open(QIODevice::WriteOnly));
            waiting.write("waiting capture");
        }

        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signal), 0);
        ASSERT_TRUE(program.waitForFinished(kEventWaitMs));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(running));
        QFile rescued(home + QStringLiteral("/Pictures/Glimmerbox/DSC_0042.jpg"));
        ASSERT_TRUE(rescued.open(QIODevice::ReadOnly));
        EXPECT_EQ(rescued.readAll(), QByteArray("waiting capture"));
    }
}

} // namespace
