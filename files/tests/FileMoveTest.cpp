#include "FileMove.h"

#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tonalith;

namespace {

QByteArray pattern(int size) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 31 + 7);
    return data;
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString& folder) {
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
    SmallDisk disk(file("disk"), 256 * 1024);
    ASSERT_TRUE(disk.isMounted()) << disk.reason();
    const QByteArray big = pattern(160 * 1024);
    writeFile(file("big.exr"), big);
    writeFile(disk.path() + "/taken.exr", "someone else's");
    ASSERT_TRUE(disk.fill(64 * 1024));

    QString error;
    EXPECT_EQ(moveFileWithoutReplacing(file("big.exr"), disk.path() + "/big.exr", &error),
              MoveResult::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(file("big.exr")), big);
    EXPECT_EQ(entries(disk.path()), (QStringList{"filler", "taken.exr"}));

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

namespace {

// A hidden file as a writer leaves it: ".<name>.<random>-<size>" holding `content`.
QString writeLeftover(const QString& folder, const QString& name, const QByteArray& content,
                      qint64 completeSize) {
    const QString path =
        QStringLiteral("%1/.%2.k3j9x2m1q8p-%3").arg(folder, name).arg(completeSize);
    writeFile(path, content);
    return path;
}

// The one move of a picture: its final path, a free name beside it, else the fallback
// folder; the picture is whole wherever it ends, and never replaces another file.
TEST_F(FileMoveTest, PictureGoesToItsFinalPathAFreeNameOrTheFallbackFolder) {
    SmallDisk disk(file("disk"), 256 * 1024);
    ASSERT_TRUE(disk.isMounted()) << disk.reason();
    const QByteArray picture = pattern(100 * 1024);
    struct Case {
        const char* name;
        QString finalFolder;
        QStringList taken;
        bool fullDisk;
        QString expected; // empty: stays at its source
        bool fellBack;
        bool folderGone = false; // the final folder is not there (its disk went away)
    };
    const QString save = file("save");
    const QString fallback = file("Unsaved");
    const Case cases[] = {
        {"free", save, {}, false, save + "/DSC_0005.jpg", false},
        {"taken twice",
         save,
         {"DSC_0005.jpg", "DSC_0005 2.jpg"},
         false,
         save + "/DSC_0005 3.jpg",
         false},
        {"other file system", disk.path(), {}, false, disk.path() + "/DSC_0005.jpg", false},
        {"full disk of another file system",
         disk.path(),
         {},
         true,
         fallback + "/DSC_0005.jpg",
         true},
        {"full disk, fallback taken", disk.path(), {}, true, fallback + "/DSC_0005 2.jpg", true},
        {"final folder gone", file("gone"), {}, false, fallback + "/DSC_0005.jpg", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(save).removeRecursively();
        QDir(fallback).removeRecursively();
        for (const QString& name : entries(disk.path()))
            QFile::remove(disk.path() + '/' + name);
        if (!c.folderGone)
            QDir().mkpath(c.finalFolder);
        for (const QString& name : c.taken)
            writeFile(c.finalFolder + '/' + name, "other");
        if (QString(c.name).contains("fallback taken")) {
            QDir().mkpath(fallback);
            writeFile(fallback + "/DSC_0005.jpg", "other");
        }
        if (c.fullDisk) {
            ASSERT_TRUE(disk.fill(16 * 1024));
        }
        const QString source = file("DSC_0005.jpg");
        writeFile(source, picture);

        const PictureMove moved = movePicture(source, c.finalFolder + "/DSC_0005.jpg", fallback);
        EXPECT_EQ(moved.path, c.expected);
        EXPECT_EQ(moved.fellBack, c.fellBack);
        EXPECT_EQ(readFile(c.expected), picture);
        EXPECT_FALSE(QFile::exists(source));
        for (const QString& name : c.taken)
            EXPECT_EQ(readFile(c.finalFolder + '/' + name), "other");
        if (c.fullDisk) {
            EXPECT_EQ(entries(disk.path()), QStringList{"filler"}) << "no empty or partial file";
        }
        if (c.folderGone) {
            EXPECT_FALSE(QFile::exists(c.finalFolder)) << "a folder that went is not made anew";
        }
    }

    // Nowhere to go: the picture stays whole where it was.
    const QString source = file("DSC_0006.jpg");
    writeFile(source, picture);
    writeFile(file("blocked"), "a file, not a folder");
    const PictureMove moved =
        movePicture(source, file("blocked") + "/DSC_0006.jpg", file("blocked") + "/Unsaved");
    EXPECT_TRUE(moved.path.isEmpty());
    EXPECT_FALSE(moved.error.isEmpty());
    EXPECT_EQ(readFile(source), picture);
}

// What killed writers leave: whole pictures come back under their names, a cut one is
// kept in the folder for incomplete pictures under a name that says so, an empty one
// and working copies go, and nothing that is not a leftover is touched.
TEST_F(FileMoveTest, RecoveryPutsWholePicturesInPlaceAndKeepsCutOnes) {
    const QString folder = file("save");
    QDir().mkpath(folder);
    const QByteArray picture = pattern(5000);
    writeLeftover(folder, "DSC_0027.jpg", picture, picture.size());
    writeLeftover(folder, "DSC_0028.jpg", picture.left(1000), picture.size());
    writeLeftover(folder, "DSC_0032.nef", picture.left(3000), 8 * picture.size());
    writeLeftover(folder, "DSC_0033.nef", QByteArray(), picture.size());
    writeFile(folder + "/DSC_0029.nef", "taken");
    writeLeftover(folder, "DSC_0029.nef", picture, picture.size());
    writeFile(folder + "/.DSC_0030.jpg.k3j9x2m1q8p-c", picture.left(10)); // a working copy
    writeFile(folder + "/.DSC_0031.jpg.0k3j9x2m1q8p", picture);           // the older form
    writeFile(folder + "/.directory", "user's");
    writeFile(folder + "/.notes.txt", "user's");
    writeFile(folder + "/.holiday.jpg.backup", "user's");

    const QString incomplete = file("incomplete");
    const LeftoverReport report = recoverUnfinishedFiles(
        folder, [](const QString&, const QString&) { return true; }, incomplete);
    EXPECT_EQ(report.removed, 2) << "the working copy and the empty file";
    QStringList cut = report.incomplete;
    cut.sort();
    EXPECT_EQ(cut, (QStringList{incomplete + "/DSC_0028 (incomplete).jpg",
                                incomplete + "/DSC_0032 (incomplete).nef"}));
    EXPECT_EQ(readFile(incomplete + "/DSC_0028 (incomplete).jpg"), picture.left(1000));
    EXPECT_EQ(readFile(incomplete + "/DSC_0032 (incomplete).nef"), picture.left(3000));
    QStringList recovered = report.recovered;
    recovered.sort();
    EXPECT_EQ(recovered, (QStringList{folder + "/DSC_0027.jpg", folder + "/DSC_0029 2.nef",
                                      folder + "/DSC_0031.jpg"}));
    EXPECT_EQ(entries(folder),
              (QStringList{".directory", ".holiday.jpg.backup", ".notes.txt", "DSC_0027.jpg",
                           "DSC_0029 2.nef", "DSC_0029.nef", "DSC_0031.jpg"}));
    EXPECT_EQ(readFile(folder + "/DSC_0027.jpg"), picture);
    EXPECT_EQ(readFile(folder + "/DSC_0029.nef"), "taken");
}

// A file still being written (its writer holds the lock) and another user's file are
// not leftovers of this user's killed writes.
TEST_F(FileMoveTest, RecoveryLeavesRunningWritesAndOtherUsersAlone) {
    const QString folder = file("save");
    QDir().mkpath(folder);
    QByteArray name;
    const int fd = createFileBeside(QFile::encodeName(folder + "/DSC_0040.jpg"), &name, 4);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, "abcd", 4));
    const QString foreign = writeLeftover(folder, "DSC_0041.jpg", "abcd", 4);
    const bool chowned = ::geteuid() == 0 && ::chown(QFile::encodeName(foreign), 12345, 12345) == 0;
    if (!chowned)
        QFile::remove(foreign);

    const LeftoverReport report = recoverUnfinishedFiles(folder);
    EXPECT_TRUE(report.recovered.isEmpty());
    EXPECT_EQ(report.removed, 0);
    EXPECT_TRUE(QFile::exists(QFile::decodeName(name)));
    if (chowned) {
        EXPECT_TRUE(QFile::exists(foreign));
    }

    // Once its writer is gone, the whole file is a leftover like any other.
    ::close(fd);
    EXPECT_EQ(recoverUnfinishedFiles(folder).recovered, QStringList{folder + "/DSC_0040.jpg"});
}

// Hidden files whose name part is "." or ".." are the user's own: they are no
// picture's name, and nothing goes to the folder's parent or further up.
TEST_F(FileMoveTest, LeftoverWithoutAPlainNameStaysInItsFolder) {
    const QString top = file("top");
    const QString folder = top + "/parent/save";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray content = pattern(12248);
    const QStringList names{"...b-12248", "....a-12248", "...k3j9x2m1q8pz", "....k3j9x2m1q8pz"};
    for (const QString& name : names)
        writeFile(folder + '/' + name, content);

    const LeftoverReport report = recoverUnfinishedFiles(
        folder, [](const QString&, const QString&) { return true; }, file("incomplete"));
    EXPECT_TRUE(report.recovered.isEmpty()) << report.recovered.join(' ').toStdString();
    EXPECT_EQ(report.removed, 0);
    EXPECT_EQ(entries(top), QStringList{"parent"});
    EXPECT_EQ(entries(top + "/parent"), QStringList{"save"});
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(entries(folder), sorted);
    for (const QString& name : names)
        EXPECT_EQ(readFile(folder + '/' + name), content) << name.toStdString();
    EXPECT_FALSE(QFile::exists(file("incomplete")));
}

// The older form does not say how long the picture is: only a whole one is taken for
// a picture; a cut one goes to the folder for incomplete pictures, under a name that
// says so; without a test of wholeness, or a folder to put it, it stays hidden.
TEST_F(FileMoveTest, OldFormLeftoverIsAdoptedOnlyWhenWhole) {
    const QByteArray whole = "whole" + pattern(3000);
    const QByteArray cut = "cut" + pattern(1000);
    const auto isWhole = [](const QString& path, const QString& finalName) {
        EXPECT_TRUE(finalName.startsWith("DSC_")) << finalName.toStdString();
        return readFile(path).startsWith("whole");
    };
    struct Case {
        const char* name;
        QByteArray content;
        bool withTest;
        bool withIncompleteFolder;
        QStringList takenIncomplete;
        QStringList expectedFolder;     // the folder's entries afterwards
        QStringList expectedIncomplete; // the incomplete folder's entries afterwards
    };
    const QString hidden = ".DSC_0007.jpg.0k3j9x2m1q8p";
    const Case cases[] = {
        {"whole", whole, true, true, {}, {"DSC_0007.jpg"}, {}},
        {"cut", cut, true, true, {}, {}, {"DSC_0007 (incomplete).jpg"}},
        {"cut, name taken",
         cut,
         true,
         true,
         {"DSC_0007 (incomplete).jpg"},
         {},
         {"DSC_0007 (incomplete) 2.jpg", "DSC_0007 (incomplete).jpg"}},
        {"cut, no incomplete folder", cut, true, false, {}, {hidden}, {}},
        {"no test of wholeness", whole, false, true, {}, {hidden}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = file("save") + QString::number(n);
        const QString incomplete = file("incomplete") + QString::number(n++);
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(folder + '/' + hidden, c.content);
        if (!c.takenIncomplete.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(incomplete));
            for (const QString& name : c.takenIncomplete)
                writeFile(incomplete + '/' + name, "an earlier one");
        }

        const LeftoverReport report = recoverUnfinishedFiles(
            folder, c.withTest ? WholePictureTest(isWhole) : WholePictureTest(),
            c.withIncompleteFolder ? incomplete : QString());
        EXPECT_EQ(entries(folder), c.expectedFolder);
        EXPECT_EQ(entries(incomplete), c.expectedIncomplete);
        EXPECT_EQ(report.removed, 0);
        if (c.expectedFolder == QStringList{"DSC_0007.jpg"}) {
            EXPECT_EQ(report.recovered, QStringList{folder + "/DSC_0007.jpg"});
            EXPECT_EQ(readFile(folder + "/DSC_0007.jpg"), whole);
        } else if (c.expectedFolder.isEmpty()) {
            ASSERT_EQ(report.incomplete.size(), 1);
            EXPECT_EQ(readFile(report.incomplete.first()), cut);
            for (const QString& name : c.takenIncomplete)
                EXPECT_EQ(readFile(incomplete + '/' + name), "an earlier one");
        } else {
            EXPECT_EQ(report.kept, QStringList{folder + '/' + hidden});
            EXPECT_EQ(readFile(folder + '/' + hidden), c.content);
        }
    }
}

} // namespace
