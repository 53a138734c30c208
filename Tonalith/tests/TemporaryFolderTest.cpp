/*
 * Checks the temporary-folder helpers on a real file system inside a per-test QTemporaryDir: where
 * the default folder lies, that creating one leaves an empty mode-0700 directory in place of
 * whatever held the name, and that neither creating nor removing follows a symbolic link into
 * another folder. Paths are compared as strings, so the trailing slash the helpers add is part of
 * each check.
 */
#include "TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tonalith;

namespace {

void writeFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Uses lstat so a link reports its own type rather than its target's. A missing path yields 0, for
// which S_ISDIR is false and the permission bits never equal 0700.
mode_t modeOf(const QString& path) {
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

class TemporaryFolderTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

TEST_F(TemporaryFolderTest, DefaultIsTheUsersOwnTemporaryLocation) {
    // TMPDIR is process-wide and the test main sets it for every test, so the saved value is put
    // back at the end.
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/somewhere/private");
    EXPECT_EQ(defaultTemporaryDirectory(), QString("/somewhere/private/Tonalith.framework/"));
    qunsetenv("TMPDIR");
    // Without TMPDIR the folder falls back to /tmp and carries the effective user id, e.g.
    // /tmp/Tonalith.framework-501/ for uid 501, so users of one machine get separate folders.
    EXPECT_EQ(defaultTemporaryDirectory(), QString("/tmp/Tonalith.framework-%1/").arg(::geteuid()));
    qputenv("TMPDIR", saved);
}

TEST_F(TemporaryFolderTest, CreatesAPrivateEmptyFolderReplacingWhatWasThere) {
    const QString folder = path("nested/Tonalith.framework/");
    ASSERT_TRUE(QDir().mkpath(folder + "left/over"));
    writeFile(folder + "left/over/old.jpg");

    EXPECT_EQ(createTemporaryDirectory(folder), folder);
    EXPECT_TRUE(S_ISDIR(modeOf(folder)));
    EXPECT_EQ(modeOf(folder) & 0777, 0700u);
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    const QString file = path("plain");
    writeFile(file);
    // A plain file of that name is replaced by a directory, and the returned path gains a trailing
    // slash.
    EXPECT_EQ(createTemporaryDirectory(file), file + "/");
    EXPECT_TRUE(QFileInfo(file).isDir());
}

TEST_F(TemporaryFolderTest, PlantedLinkIsReplacedNotFollowed) {
    const QString victim = path("victim");
    ASSERT_TRUE(QDir().mkpath(victim));
    writeFile(victim + "/keep.jpg");
    const QString folder = path("Tonalith.framework");
    ASSERT_TRUE(QFile::link(victim, folder));

    EXPECT_EQ(createTemporaryDirectory(folder), folder + "/");
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFile::exists(victim + "/keep.jpg"));
}

TEST_F(TemporaryFolderTest, RemovalNeverFollowsLinks) {
    const QString victim = path("victim");
    ASSERT_TRUE(QDir().mkpath(victim + "/inner"));
    writeFile(victim + "/keep.jpg");
    writeFile(victim + "/inner/keep.tif");

    const QString folder = createTemporaryDirectory(path("work"));
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(QDir().mkpath(folder + "sub"));
    writeFile(folder + "sub/a.jpg");
    ASSERT_TRUE(QFile::link(victim, folder + "linkToVictim"));
    ASSERT_TRUE(QFile::link(victim + "/keep.jpg", folder + "linkToFile"));

    removeTemporaryDirectory(folder);
    EXPECT_FALSE(QFileInfo::exists(path("work")));
    EXPECT_TRUE(QFile::exists(victim + "/keep.jpg"));
    EXPECT_TRUE(QFile::exists(victim + "/inner/keep.tif"));

    // The folder itself replaced by a link: only the link goes.
    ASSERT_TRUE(QFile::link(victim, path("linkedWork")));
    removeTemporaryDirectory(path("linkedWork/"));
    EXPECT_FALSE(QFileInfo(path("linkedWork")).isSymLink());
    EXPECT_TRUE(QFile::exists(victim + "/keep.jpg"));
}

} // namespace
