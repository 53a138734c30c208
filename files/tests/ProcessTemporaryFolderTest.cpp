#include "ProcessTemporaryFolder.h"

#include "TestUsers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace tonalith;

namespace {

void writeFolderFile(const QString& path, const QByteArray& content = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFolderFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class ProcessTemporaryFolderTest : public ::testing::Test {
protected:
    QString base() const { return m_dir.path(); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

TEST_F(ProcessTemporaryFolderTest, EachProcessFolderIsPrivateAndItsOwn) {
    ProcessTemporaryFolder first(QStringLiteral("App"), base());
    ProcessTemporaryFolder second(QStringLiteral("App"), base());
    ASSERT_TRUE(first.isValid());
    ASSERT_TRUE(second.isValid());
    EXPECT_EQ(first.perUserPath(), path("App") + "/");
    EXPECT_NE(first.path(), second.path());
    for (const ProcessTemporaryFolder* folder : {&first, &second}) {
        EXPECT_TRUE(folder->path().startsWith(folder->perUserPath()));
        EXPECT_TRUE(folder->path().endsWith('/'));
        EXPECT_TRUE(isPrivateFolder(folder->path()));
    }
    EXPECT_TRUE(isPrivateFolder(first.perUserPath()));

    // A second running program clears nothing of the first's.
    writeFolderFile(first.path() + "DSC_0001.nef", "waiting capture");
    int rescueCalls = 0;
    EXPECT_EQ(second.clearAbandonedFolders([&](const QString&) {
        ++rescueCalls;
        return true;
    }),
              0);
    EXPECT_EQ(rescueCalls, 0);
    EXPECT_EQ(readFolderFile(first.path() + "DSC_0001.nef"), "waiting capture");

    const QString gone = first.path();
    first.remove();
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(second.path()));
}

TEST_F(ProcessTemporaryFolderTest, FoldersOfEndedProcessesAreRescuedThenRemoved) {
    QString abandoned;
    QString unrescued;
    {
        ProcessTemporaryFolder ended(QStringLiteral("App"), base());
        abandoned = ended.path();
        writeFolderFile(abandoned + "DSC_0002.nef", "left behind");
        ended.keep(); // its process ended without clearing up
    }
    {
        ProcessTemporaryFolder ended(QStringLiteral("App"), base());
        unrescued = ended.path();
        writeFolderFile(unrescued + "DSC_0003.nef", "cannot be moved yet");
        ended.keep();
    }
    // An owner that died before making its lock.
    const QString lockless = path("App/run-nolock");
    ASSERT_TRUE(QDir().mkpath(lockless));
    ASSERT_EQ(::chmod(QFile::encodeName(lockless).constData(), 0700), 0);
    ASSERT_TRUE(QFileInfo::exists(abandoned + ".lock"));

    ProcessTemporaryFolder running(QStringLiteral("App"), base());
    QStringList seen;
    const int removed = running.clearAbandonedFolders([&](const QString& folder) {
        seen.append(folder);
        // What is rescued is still there when the rescue runs.
        if (folder == unrescued)
            return false;
        EXPECT_TRUE(folder != abandoned || QFile::exists(folder + "DSC_0002.nef"));
        return true;
    });
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(seen.size(), 3);
    EXPECT_TRUE(seen.contains(abandoned));
    EXPECT_TRUE(seen.contains(lockless + "/"));
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_FALSE(QFileInfo::exists(lockless));
    EXPECT_EQ(readFolderFile(unrescued + "DSC_0003.nef"), "cannot be moved yet")
        << "a folder whose rescue failed is kept for a later start";
    EXPECT_TRUE(QFileInfo::exists(running.path()));
}

// A shared temporary location where another user (or a link) took the name: the
// folder is never used; a private one is made instead and the planted one is left.
TEST_F(ProcessTemporaryFolderTest, FolderThatIsNotPrivateIsNeverUsed) {
    const QString victim = path("victim");
    ASSERT_TRUE(QDir().mkpath(victim));
    writeFolderFile(victim + "/keep.jpg");

    struct Case {
        const char* name;
        std::function<bool(const QString&)> plant;
        bool needsRoot;
    };
    const Case cases[] = {
        {"link to another folder", [&](const QString& at) { return QFile::link(victim, at); },
         false},
        {"folder open to everyone",
         [](const QString& at) {
             return QDir().mkpath(at) && ::chmod(QFile::encodeName(at).constData(), 0777) == 0;
         },
         false},
        {"plain file",
         [](const QString& at) {
             QFile file(at);
             return file.open(QIODevice::WriteOnly);
         },
         false},
        {"another user's folder",
         [](const QString& at) {
             return QDir().mkpath(at) && ::chmod(QFile::encodeName(at).constData(), 0700) == 0 &&
                    ::chown(QFile::encodeName(at).constData(), 65534, 65534) == 0;
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.name
                      << ": planting another user's folder needs root\n";
            continue;
        }
        const QString caseBase = path("base") + QString::number(n++);
        ASSERT_TRUE(QDir().mkpath(caseBase));
        const QString planted = caseBase + "/App";
        ASSERT_TRUE(c.plant(planted));
        const QFileInfo before(planted);

        ProcessTemporaryFolder folder(QStringLiteral("App"), caseBase);
        ASSERT_TRUE(folder.isValid());
        EXPECT_FALSE(folder.path().startsWith(planted + "/")) << folder.path().toStdString();
        EXPECT_TRUE(isPrivateFolder(folder.perUserPath()));
        EXPECT_TRUE(isPrivateFolder(folder.path()));
        EXPECT_EQ(QFileInfo(planted).isSymLink(), before.isSymLink());
        EXPECT_EQ(QFileInfo(planted).ownerId(), before.ownerId());
        EXPECT_TRUE(QDir(victim).entryList(QDir::Files | QDir::Hidden) == QStringList{"keep.jpg"});

        // The next start finds the same per-user folder.
        ProcessTemporaryFolder again(QStringLiteral("App"), caseBase);
        EXPECT_EQ(again.perUserPath(), folder.perUserPath());
    }
}

TEST_F(ProcessTemporaryFolderTest, RemovalNeverFollowsLinks) {
    const QString victim = path("victim");
    ASSERT_TRUE(QDir().mkpath(victim + "/inner"));
    writeFolderFile(victim + "/keep.jpg");
    writeFolderFile(victim + "/inner/keep.tif");

    ProcessTemporaryFolder folder(QStringLiteral("Work"), base());
    ASSERT_TRUE(folder.isValid());
    const QString made = folder.path();
    ASSERT_TRUE(QDir().mkpath(made + "sub"));
    writeFolderFile(made + "sub/a.jpg");
    ASSERT_TRUE(QFile::link(victim, made + "linkToVictim"));
    ASSERT_TRUE(QFile::link(victim + "/keep.jpg", made + "linkToFile"));

    folder.remove();
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_TRUE(QFile::exists(victim + "/keep.jpg"));
    EXPECT_TRUE(QFile::exists(victim + "/inner/keep.tif"));

    // The folder itself replaced by a link: only the link goes.
    ASSERT_TRUE(QFile::link(victim, path("linkedWork")));
    removeTemporaryDirectory(path("linkedWork/"));
    EXPECT_FALSE(QFileInfo(path("linkedWork")).isSymLink());
    EXPECT_TRUE(QFile::exists(victim + "/keep.jpg"));
}

// Two people on one machine: the photographer, whose runs these are, and another
// user who can make names in the shared temporary location before them.
class SharedMachineTest : public ProcessTemporaryFolderTest {
protected:
    void SetUp() override {
        photographer = testUser("gbx-photographer");
        other = testUser("gbx-other");
        ASSERT_TRUE(photographer.exists() && other.exists())
            << (photographer.reason + other.reason).toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(base()).constData(), 0755), 0);
        ASSERT_TRUE(QDir().mkpath(shared()));
        ASSERT_EQ(::chmod(QFile::encodeName(shared()).constData(), 01777), 0);
        ASSERT_TRUE(QDir().mkpath(home()));
        ASSERT_EQ(
            ::chown(QFile::encodeName(home()).constData(), photographer.uid, photographer.gid), 0);
        // The other user takes the program's names first.
        ASSERT_EQ(runAs(other,
                        [&] {
                            for (const QString& name : {QStringLiteral("App"), ownName()}) {
                                if (::mkdir(QFile::encodeName(shared() + '/' + name), 0700) != 0)
                                    return 1;
                            }
                            return 0;
                        }),
                  0);
    }
    QString shared() const { return path("shared"); }
    QString home() const { return path("home"); }
    QString ownName() const { return "App-" + QString::number(photographer.uid); }

    // A run of the program that is killed while `shots` captures wait in its folder:
    // made by `make`, left without clearing up.
    int killedRun(const std::function<ProcessTemporaryFolder*()>& make, int shots) {
        return runAs(photographer, [&] {
            ProcessTemporaryFolder* killed = make();
            if (!killed->isValid())
                return 1;
            for (int shot = 1; shot <= shots; ++shot)
                writeFolderFile(killed->path() + QStringLiteral("DSC_000%1_BKT0%1.nef").arg(shot),
                                "shot");
            ::_exit(0); // as a kill: no destructor runs, the lock goes with the process
        });
    }
    // The next start: the captures it finds in earlier runs' folders, 99 when
    // their folders were not removed.
    int capturesFoundBy(const std::function<ProcessTemporaryFolder*()>& make) {
        return runAs(photographer, [&] {
            std::unique_ptr<ProcessTemporaryFolder> next(make());
            int found = 0;
            const int removed = next->clearAbandonedFolders([&](const QString& folder) {
                found += int(QDir(folder).entryList({QStringLiteral("DSC_*")}, QDir::Files).size());
                return true;
            });
            return removed > 0 || found == 0 ? found : 99;
        });
    }

    void setEnvironment(const char* name, const QString& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }

    TestUser photographer;
    TestUser other;
};

// Another user made both of the program's names in the shared temporary location:
// each start then works in a fresh folder of its own, and the next start still
// finds what a killed one left in its folder.
TEST_F(SharedMachineTest, EarlierRunsAreFoundWhenAnotherUserTookTheNames) {
    const auto inShared = [&] {
        return new ProcessTemporaryFolder(QStringLiteral("App"), shared());
    };
    ASSERT_EQ(killedRun(inShared, 3), 0);
    const QStringList madeFolders =
        QDir(shared()).entryList({ownName() + "-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(madeFolders.size(), 1) << "the killed run worked in a folder of its own";

    EXPECT_EQ(capturesFoundBy(inShared), 3);
    EXPECT_TRUE(QDir(shared() + '/' + madeFolders.first())
                    .entryList({QStringLiteral("run-*")}, QDir::Dirs)
                    .isEmpty());
    // The other user's folders are as they were.
    for (const QString& name : {QStringLiteral("App"), ownName()}) {
        EXPECT_EQ(QFileInfo(shared() + '/' + name).ownerId(), other.uid);
        EXPECT_TRUE(QDir(shared() + '/' + name).isEmpty());
    }
}

// Where the program's own per-user folder lives: where only the user makes names.
// A start also finds the runs an earlier version left in the temporary location.
TEST_F(SharedMachineTest, PerUserFolderLivesWhereOnlyTheUserMakesNames) {
    const QString runtime = path("runtime");
    const QString openCache = path("open-cache");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), photographer.uid, photographer.gid),
              0);
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(openCache));
    ASSERT_EQ(::chmod(QFile::encodeName(openCache).constData(), 01777), 0);

    struct Case {
        const char* name;
        QString home, cache, runtime;
        QString expected; // the per-user folder; ending in "-": a prefix
    };
    const Case cases[] = {
        {"no runtime folder: the cache under HOME", home(), {}, {}, home() + "/.cache/App/"},
        {"the cache before the runtime folder", home(), {}, runtime, home() + "/.cache/App/"},
        {"XDG_CACHE_HOME", home(), home() + "/cache", runtime, home() + "/cache/App/"},
        {"no home: the runtime folder", {}, {}, runtime, runtime + "/App/"},
        {"a cache others can write to is not used", {}, openCache, runtime, runtime + "/App/"},
        {"nothing else: the temporary location", {}, {}, {}, shared() + '/' + ownName() + "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.cache.isEmpty() && c.cache != openCache) {
            ASSERT_TRUE(QDir().mkpath(c.cache));
            ASSERT_EQ(
                ::chown(QFile::encodeName(c.cache).constData(), photographer.uid, photographer.gid),
                0);
        }
        const int status = runAs(photographer, [&] {
            setEnvironment("TMPDIR", shared());
            setEnvironment("HOME", c.home);
            setEnvironment("XDG_CACHE_HOME", c.cache);
            setEnvironment("XDG_RUNTIME_DIR", c.runtime);
            ProcessTemporaryFolder folder(QStringLiteral("App"));
            const QString perUser = folder.perUserPath();
            const bool where =
                c.expected.endsWith('-') ? perUser.startsWith(c.expected) : perUser == c.expected;
            if (!where) {
                std::cerr << "per-user folder " << perUser.toStdString() << "\n";
                return 1;
            }
            if (!folder.isValid() || !isPrivateFolder(perUser) ||
                (QFileInfo(perUser).permissions() & QFileDevice::ReadOther))
                return 2;
            // A cache folder made here is private too.
            const QString cacheFolder = QFileInfo(perUser + "..").canonicalFilePath();
            if (c.expected == home() + "/.cache/App/" && !isPrivateFolder(cacheFolder))
                return 3;
            return 0;
        });
        EXPECT_EQ(status, 0);
    }

    // An earlier version worked in the temporary location (in a folder of its own, as
    // the names were taken) and was killed; the start of this one finds its shots.
    ASSERT_EQ(
        killedRun([&] { return new ProcessTemporaryFolder(QStringLiteral("App"), shared()); }, 3),
        0);
    EXPECT_EQ(capturesFoundBy([&] {
                  qputenv("TMPDIR", QFile::encodeName(shared()));
                  qputenv("HOME", QFile::encodeName(home()));
                  qunsetenv("XDG_CACHE_HOME");
                  qunsetenv("XDG_RUNTIME_DIR");
                  return new ProcessTemporaryFolder(QStringLiteral("App"));
              }),
              3);
}

} // namespace
