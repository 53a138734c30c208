/*
 * Tests moveFileWithoutReplacing. Within one folder, it must refuse an existing destination, keep
 * both files intact and report a missing source. Across file systems, on a small mounted disk, a
 * copy that runs out of space must leave no partial file and an unchanged source, and a later move
 * must succeed. Each test works in its own QTemporaryDir.
 */
#include "FileMove.h"

#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tonalith;

namespace {

// Bytes vary with position, so a truncated or shifted copy compares unequal.
QByteArray pattern(int size) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 31 + 7);
    return data;
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    // ASSERT macros return only from this helper, so a failed write does not stop the calling
    // test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing file reads as "<missing>", which differs from any content written here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString& folder) {
    // Hidden and system entries are listed too, so a leftover temporary file would show up.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class FileMoveTest : public ::testing::Test {
protected:
    QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

TEST_F(FileMoveTest, NeverReplacesWithinOneFileSystem) {
    writeFile(file("a.exr"), "result");
    writeFile(file("taken.exr"), "someone else's");

    EXPECT_EQ(moveFileWithoutReplacing(file("a.exr"), file("taken.exr")),
              MoveResult::DestinationExists);
    EXPECT_EQ(readFile(file("a.exr")), "result");
    EXPECT_EQ(readFile(file("taken.exr")), "someone else's");

    EXPECT_EQ(moveFileWithoutReplacing(file("a.exr"), file("b.exr")), MoveResult::Moved);
    EXPECT_FALSE(QFile::exists(file("a.exr")));
    EXPECT_EQ(readFile(file("b.exr")), "result");

    QString error;
    EXPECT_EQ(moveFileWithoutReplacing(file("missing.exr"), file("c.exr"), &error),
              MoveResult::Failed);
    EXPECT_FALSE(error.isEmpty());
}

// Across file systems the bytes are copied; a full disk leaves no partial file to
// block a retry, and the source stays whole.
TEST_F(FileMoveTest, AcrossFileSystemsFullDiskLeavesNoPartialFile) {
    // A 256 KiB disk mounted under the test folder; when it cannot be mounted, the test is skipped
    // with the reason.
    SmallDisk disk(file("disk"), 256 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << disk.reason();
    const QByteArray big = pattern(160 * 1024);
    writeFile(file("big.exr"), big);
    writeFile(disk.path() + "/taken.exr", "someone else's");
    // With 64 KiB more taken, the 160 KiB copy is expected to fail for lack of space.
    ASSERT_TRUE(disk.fill(64 * 1024));

    QString error;
    EXPECT_EQ(moveFileWithoutReplacing(file("big.exr"), disk.path() + "/big.exr", &error),
              MoveResult::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(file("big.exr")), big);
    // Only the filler and the earlier file remain: the failed copy left nothing under big.exr.
    EXPECT_EQ(entries(disk.path()), (QStringList{"filler", "taken.exr"}));

    // With space freed, an existing destination is still refused, and then the real move succeeds
    // and removes the source.
    disk.removeFiller();
    EXPECT_EQ(moveFileWithoutReplacing(file("big.exr"), disk.path() + "/taken.exr"),
              MoveResult::DestinationExists);
    EXPECT_EQ(readFile(disk.path() + "/taken.exr"), "someone else's");
    EXPECT_EQ(moveFileWithoutReplacing(file("big.exr"), disk.path() + "/big.exr"),
              MoveResult::Moved);
    EXPECT_EQ(readFile(disk.path() + "/big.exr"), big);
    EXPECT_FALSE(QFile::exists(file("big.exr")));
    EXPECT_EQ(entries(disk.path()), (QStringList{"big.exr", "taken.exr"}));
}

} // namespace
