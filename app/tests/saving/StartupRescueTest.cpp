// What a start does with the pictures a killed run left: it finds that run's folder
// wherever the run worked, puts its captures where the user finds them, and says so
// in one alert.

#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "ImageFixtures.h"
#include "MergeRecord.h"
#include "TemporaryFolder.h"
#include "WindowTestSupport.h"

#include "ProcessTemporaryFolder.h"
#include "TestUsers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QWidget>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace glimmerbox;

namespace {

// Sets an environment variable to a path (or, with a null path, removes it) for the
// life of the object.
class ScopedPathEnvironment {
public:
    ScopedPathEnvironment(const char* name, const QString& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~ScopedPathEnvironment() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

using glimmerbox::testing::readFile;
using glimmerbox::testing::writeFileOrFail;

using MakeFolder = std::function<tonalith::ProcessTemporaryFolder*()>;

// A run of the program, in a child process, killed (SIGKILL) while the `shots`
// waited in the folder that `make` gave it. Returns that folder; empty when the run
// could not make it.
QString killedRun(const MakeFolder& make, const QStringList& shots) {
    int fds[2];
    if (::pipe(fds) != 0)
        return QString();
    const pid_t child = ::fork();
    if (child < 0)
        return QString();
    if (child == 0) {
        ::close(fds[0]);
        tonalith::ProcessTemporaryFolder* folder = make();
        QByteArray path = QFile::encodeName(folder->path());
        for (const QString& shot : shots) {
            QFile file(folder->path() + shot);
            if (!file.open(QIODevice::WriteOnly) || file.write("shot " + shot.toUtf8()) < 0)
                path.clear();
        }
        path += '\n';
        if (::write(fds[1], path.constData(), size_t(path.size())) < 0)
            ::_exit(1);
        for (;;)
            ::pause(); // working, until the kill
    }
    ::close(fds[1]);
    QFile reply;
    QByteArray path;
    if (reply.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        path = reply.readLine().trimmed(); // waits until the run has written its shots
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return QFile::decodeName(path);
}

QList<QMessageBox*> alertsOf(const QWidget& window) {
    return window.findChildren<QMessageBox*>();
}

void closeAlertsOf(const QWidget& window) {
    for (QMessageBox* alert : alertsOf(window))
        alert->close();
}

class StartupRescueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emptyBundles.isValid());
        ASSERT_TRUE(root.isValid());
    }
    // No camera: the start only rescues.
    QTemporaryDir emptyBundles;
    ScopedPathEnvironment bundles{"GLIMMERBOX_BUNDLES_DIR", emptyBundles.path()};
    QTemporaryDir root;
};

// Another user made the program's names in the shared temporary location, so that
// each start of an earlier version worked in a fresh folder and never looked in the
// previous one: three shots of a killed series stayed hidden there. The folder is now
// the user's own, in the cache under HOME (no runtime folder), and a start looks in
// every folder the user's runs may have used.
TEST_F(StartupRescueTest, KilledSeriesInASquattedTemporaryLocationIsRescued) {
    // The machine's folders, which the other user can reach (the test's own temporary
    // folder is closed to others).
    QTemporaryDir machine(QStringLiteral("/tmp/glimmerbox-machine-XXXXXX"));
    ASSERT_TRUE(machine.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(machine.path()).constData(), 0755), 0);
    const QString shared = machine.filePath(QStringLiteral("tmp"));
    const QString home = machine.filePath(QStringLiteral("home"));
    const QString pictures = root.filePath(QStringLiteral("Pictures"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_TRUE(QDir().mkpath(home));

    const TestUser other = testUser("gbx-other");
    ASSERT_TRUE(other.exists()) << other.reason.toStdString();
    const QString identifier = QLatin1String(kApplicationIdentifier);
    const QStringList planted{shared + '/' + identifier,
                              shared + '/' + identifier + '-' + QString::number(::geteuid())};
    ASSERT_EQ(runAs(other,
                    [&] {
                        for (const QString& name : planted) {
                            if (::mkdir(QFile::encodeName(name).constData(), 0700) != 0)
                                return 1;
                        }
                        return 0;
                    }),
              0);

    ScopedPathEnvironment tmpdir("TMPDIR", shared);
    ScopedPathEnvironment homeFolder("HOME", home);
    ScopedPathEnvironment noCache("XDG_CACHE_HOME", QString());
    ScopedPathEnvironment noRuntime("XDG_RUNTIME_DIR", QString());

    const QStringList series{QStringLiteral("DSC_0012_BKT01.nef"),
                             QStringLiteral("DSC_0012_BKT02.nef"),
                             QStringLiteral("DSC_0012_BKT03.nef")};
    const QString killed =
        killedRun([&] { return new tonalith::ProcessTemporaryFolder(identifier, shared); }, series);
    ASSERT_FALSE(killed.isEmpty());
    ASSERT_TRUE(killed.startsWith(planted[1] + '-')) << killed.toStdString();

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "after an earlier version's run" : "after a run of this one");
        UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
        ApplicationDelegate delegate(defaults);
        defaults.registerDefaults({{QLatin1String(kSaveFolderKey), pictures}});
        QWidget window;
        delegate.setAlertWindow(&window);
        delegate.applicationDidFinishLaunching();

        const QString cache = home + QStringLiteral("/.cache");
        EXPECT_TRUE(delegate.temporaryDirectory().startsWith(cache + '/' + identifier + "/run-"))
            << delegate.temporaryDirectory().toStdString();
        EXPECT_TRUE(tonalith::isPrivateFolder(cache)) << "made by the program, mode 0700";
        EXPECT_TRUE(tonalith::isPrivateFolder(cache + '/' + identifier));
        for (const QString& shot : series)
            EXPECT_EQ(readFile(pictures + '/' + shot), "shot " + shot.toUtf8());
        EXPECT_FALSE(QFileInfo::exists(killed));
        EXPECT_EQ(alertsOf(window).size(), 1);
        closeAlertsOf(window);

        if (start == 0) {
            for (const QString& shot : series)
                ASSERT_TRUE(QFile::remove(pictures + '/' + shot));
            // This version killed during the same series.
            const QString again =
                killedRun([&] { return new tonalith::ProcessTemporaryFolder(identifier); }, series);
            EXPECT_TRUE(again.startsWith(cache + '/' + identifier + "/run-"))
                << again.toStdString();
        }
        delegate.applicationWillTerminate();
    }
    for (const QString& name : planted) {
        EXPECT_EQ(QFileInfo(name).ownerId(), other.uid);
        EXPECT_TRUE(QDir(name).isEmpty());
    }
}

// Pictures rescued at a start are named in one alert: how many and where, also those
// that went to the Unsaved folder because the save folder could not take them, those
// that killed writes left there or cut short in the save folder, and the series whose
// merge the kill cut off.
TEST_F(StartupRescueTest, PicturesRescuedAtStartAreNamedInOneAlert) {
    const QByteArray jpeg = fixtures::cameraJpeg(320, 240);
    struct Case {
        const char* name;
        QStringList shots;         // a killed run's waiting captures
        bool saveFolderFull;       // the save folder takes nothing
        bool leftoversInUnsaved;   // a whole and a cut picture of killed writes there
        QStringList expectedTexts; // in the alert; none: no alert
        // The kill cut off the merge of a series: the shots above waited for it, and
        // its first shot is in the save folder.
        bool mergeCutOff = false;
        bool cutRawInSaveFolder = false; // a RAW write that the kill cut short
    };
    const Case cases[] = {
        {"nothing to rescue", {}, false, false, {}},
        {"a killed series, into the save folder",
         {"DSC_0020_BKT01.nef", "DSC_0020_BKT02.nef", "DSC_0020_BKT03.nef"},
         false,
         false,
         {"3 pictures", "<save>"}},
        {"one picture", {"DSC_0021.jpg"}, false, false, {"1 picture", "<save>"}},
        {"into the save folder and the Unsaved folder",
         {"DSC_0023.nef", "DSC_0024.nef"},
         false,
         true,
         {"4 pictures", "2 in <save>", "2 in <unsaved>", "1 of them is incomplete"}},
        {"save folder full: into the Unsaved folder, with what killed writes left there",
         {"DSC_0022_BKT01.nef", "DSC_0022_BKT02.nef"},
         true,
         true,
         {"4 pictures", "<unsaved>", "1 of them is incomplete"}},
        {"a merge cut off, its shots in the temporary and the save folder",
         {"DSC_0030_BKT02.nef", "DSC_0030_BKT03.nef"},
         false,
         false,
         {"2 pictures", "cut off", "its 3 pictures were kept, not merged, in <save>"},
         true},
        {"a merge cut off, its shots all in the save folder",
         {},
         false,
         false,
         {"cut off", "its 1 picture was kept, not merged, in <save>"},
         true},
        {"a RAW file cut short", {}, false, false, {"1 picture", "<unsaved>", "incomplete"},
         false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString caseRoot = root.filePath(QString::number(n++));
        const QString pictures = caseRoot + QStringLiteral("/Pictures");
        const QString unsaved = caseRoot + QStringLiteral("/Unsaved");
        ASSERT_TRUE(QDir().mkpath(caseRoot));
        QString killed;
        if (!c.shots.isEmpty() || c.mergeCutOff) {
            killed = killedRun(
                [] {
                    return new tonalith::ProcessTemporaryFolder(
                        QLatin1String(kApplicationIdentifier));
                },
                c.shots);
            ASSERT_FALSE(killed.isEmpty());
        }
        const QString firstShot = pictures + QStringLiteral("/DSC_0030_BKT01.nef");
        if (c.mergeCutOff) {
            ASSERT_TRUE(QDir().mkpath(pictures));
            writeFileOrFail(firstShot, "first shot");
            QList<RecordedPicture> noted{{firstShot, firstShot}};
            for (const QString& shot : c.shots)
                noted.append({killed + shot, pictures + '/' + shot});
            noteMergeStarted(killed, noted);
        }
        const QByteArray raw = "raw" + jpeg;
        if (c.cutRawInSaveFolder) {
            ASSERT_TRUE(QDir().mkpath(pictures));
            writeFileOrFail(pictures +
                                QStringLiteral("/.DSC_0031.nef.q7w2e9r4t1-%1").arg(raw.size()),
                            raw.left(raw.size() / 3));
        }
        if (c.leftoversInUnsaved) {
            ASSERT_TRUE(QDir().mkpath(unsaved));
            writeFileOrFail(
                unsaved + QStringLiteral("/.DSC_0019.jpg.q7w2e9r4t1-%1").arg(jpeg.size()), jpeg);
            writeFileOrFail(unsaved + QStringLiteral("/.DSC_0018.jpg.0q7w2e9r4t1x"),
                            jpeg.left(jpeg.size() / 2));
        }

        UserDefaults defaults{caseRoot + QStringLiteral("/defaults.ini")};
        ApplicationDelegate delegate(defaults);
        defaults.registerDefaults({{QLatin1String(kSaveFolderKey), pictures}});
        if (c.saveFolderFull) {
            writeFileOrFail(caseRoot + QStringLiteral("/full"), "a file, not a folder");
            defaults.setValue(QLatin1String(kSaveFolderKey), caseRoot + QStringLiteral("/full"));
        }
        delegate.saver().setUnsavedFolder(unsaved);
        QWidget window;
        window.show();
        delegate.setAlertWindow(&window);
        delegate.applicationDidFinishLaunching();

        const QList<QMessageBox*> alerts = alertsOf(window);
        if (c.expectedTexts.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty());
        } else {
            ASSERT_EQ(alerts.size(), 1);
            EXPECT_EQ(alerts[0]->icon(), QMessageBox::Critical);
            EXPECT_EQ(alerts[0]->windowModality(), Qt::NonModal);
            EXPECT_TRUE(alerts[0]->isVisible());
            const QString message = alerts[0]->informativeText();
            for (QString text : c.expectedTexts) {
                text.replace(QStringLiteral("<save>"), QLatin1Char('"') + pictures + '"');
                text.replace(QStringLiteral("<unsaved>"), QLatin1Char('"') + unsaved + '"');
                EXPECT_TRUE(message.contains(text))
                    << message.toStdString() << "\nlacks " << text.toStdString();
            }
        }
        const QString destination = c.saveFolderFull ? unsaved : pictures;
        for (const QString& shot : c.shots)
            EXPECT_EQ(readFile(destination + '/' + shot), "shot " + shot.toUtf8());
        if (c.mergeCutOff) {
            EXPECT_EQ(readFile(firstShot), "first shot");
        }
        if (c.cutRawInSaveFolder) {
            EXPECT_EQ(readFile(unsaved + QStringLiteral("/DSC_0031 (incomplete).nef")),
                      raw.left(raw.size() / 3));
        }
        if (c.leftoversInUnsaved) {
            EXPECT_EQ(readFile(unsaved + QStringLiteral("/DSC_0019.jpg")), jpeg);
            EXPECT_EQ(readFile(unsaved + QStringLiteral("/DSC_0018 (incomplete).jpg")),
                      jpeg.left(jpeg.size() / 2));
        }
        closeAlertsOf(window);
        delegate.applicationWillTerminate();
    }
}

} // namespace
