/*
 * Tests of the temporary-folder functions. They check how the path is built from a base, an
 * identifier and a user id, and that recreating the folder empties it and gives it mode 0700. They
 * also check that removal deletes links instead of following them, and that a folder others can
 * enter is not reported as private. The fixture's folder lies under a "parent" folder inside a
 * fresh temporary directory, and each test makes that parent itself.
 */
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace glimmerbox;

namespace {

TEST(TemporaryFolderTest, PathIsBaseDirectlyFollowedByIdentifier) {
    struct PathCase {
        const char* base;
        uint uid;
        const char* expected;
    };
    // With a base, a trailing slash or none gives the same single separator and no user id. With
    // an empty base the path falls under /tmp with "-" and the uid appended, e.g. uid 1000 gives
    // /tmp/org.example.App-1000.
    const PathCase cases[] = {
        {"/home/u/tmp/", 1000, "/home/u/tmp/org.example.App"},
        {"/home/u/tmp", 1000, "/home/u/tmp/org.example.App"},
        {"", 1000, "/tmp/org.example.App-1000"},
        {"", 0, "/tmp/org.example.App-0"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(applicationTemporaryDirectory(QLatin1String(c.base),
                                                QStringLiteral("org.example.App"), c.uid),
                  QLatin1String(c.expected));
    }
}

class TemporaryFolderFixture : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString folder() const { return root.filePath(QStringLiteral("parent/org.example.App")); }
};

TEST_F(TemporaryFolderFixture, RecreateEmptiesAndMakesItPrivate) {
    ASSERT_TRUE(QDir().mkpath(folder() + QStringLiteral("/left/over")));
    QFile old(folder() + QStringLiteral("/old.nef"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();

    ASSERT_TRUE(recreateTemporaryFolder(folder()));
    EXPECT_TRUE(QDir(folder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(folder()).constData(), &st), 0);
    // Only the permission bits are compared, so the file-type bits from lstat do not matter.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(removeTemporaryFolder(folder()));
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_TRUE(removeTemporaryFolder(folder())) << "nothing there is success";
}

TEST_F(TemporaryFolderFixture, LinksAreRemovedNeverFollowed) {
    const QString victim = root.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(QDir().mkpath(victim));
    QFile precious(victim + QStringLiteral("/precious.nef"));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();

    // A planted link at the folder's own name, and one inside it.
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("parent"))));
    // The folder's own path is now a symlink to the victim, so the recreate that follows has to
    // leave behind a real private folder, not the victim.
    ASSERT_TRUE(QFile::link(victim, folder()));
    ASSERT_TRUE(recreateTemporaryFolder(folder()));
    EXPECT_TRUE(isPrivateFolder(folder()));
    ASSERT_TRUE(QFile::link(victim, folder() + QStringLiteral("/inner")));

    EXPECT_TRUE(removeTemporaryFolder(folder()));
    // The file surviving shows that removal deleted the inner link without descending into its
    // target.
    EXPECT_TRUE(QFileInfo::exists(victim + QStringLiteral("/precious.nef")));
}

TEST_F(TemporaryFolderFixture, FolderOpenToOthersIsNotPrivate) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0777), 0);
    EXPECT_FALSE(isPrivateFolder(folder()));
    EXPECT_FALSE(isPrivateFolder(root.filePath(QStringLiteral("missing"))));
}

} // namespace
