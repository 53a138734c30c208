#include "ProcessTemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

using namespace tonalith;

namespace {

void writeFile(const QString& path, const QByteArray& content = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString& path) {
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
    writeFile(first.path() + "DSC_0001.nef", "waiting capture");
    int rescueCalls = 0;
    EXPECT_EQ(second.clearAbandonedFolders([&](const QString&) {
        ++rescueCalls;
        return true;
    }),
              0);
    EXPECT_EQ(rescueCalls, 0);
    EXPECT_EQ(readFile(first.path() + "DSC_0001.nef"), "waiting capture");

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
        writeFile(abandoned + "DSC_0002.nef", "left behind");
        ended.keep(); // its process ended without clearing up
    }
    {
        ProcessTemporaryFolder ended(QStringLiteral("App"), base());
        unrescued = ended.path();
        writeFile(unrescued + "DSC_0003.nef", "cannot be moved yet");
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
    EXPECT_EQ(readFile(unrescued + "DSC_0003.nef"), "cannot be moved yet")
        << "a folder whose rescue failed is kept for a later start";
    EXPECT_TRUE(QFileInfo::exists(running.path()));
}

// A shared temporary location where another user (or a link) took the name: the
// folder is never used; a private one is made instead and the planted one is left.
TEST_F(ProcessTemporaryFolderTest, FolderThatIsNotPrivateIsNeverUsed) {
    const QString victim = path("victim");
    ASSERT_TRUE(QDir().mkpath(victim));
    writeFile(victim + "/keep.jpg");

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
    writeFile(victim + "/keep.jpg");
    writeFile(victim + "/inner/keep.tif");

    ProcessTemporaryFolder folder(QStringLiteral("Work"), base());
    ASSERT_TRUE(folder.isValid());
    const QString made = folder.path();
    ASSERT_TRUE(QDir().mkpath(made + "sub"));
    writeFile(made + "sub/a.jpg");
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

} // namespace
