/*
 * Checks how captures left in a waiting folder are rescued into a save folder. rescueCapture moves
 * one file to its final path, or to the first free numbered name beside it. rescueCaptures walks a
 * whole folder, honours the final paths that import requests carry, falls back to a second folder,
 * and reports what was rescued, incomplete or left behind. A forked-writer test kills writeNewFile
 * at random moments and then checks that recoverUnfinishedFiles leaves only whole, visible
 * pictures. isWholePicture is checked against whole and cut JPEG, RAW and TIFF data.
 */
#include "CaptureRescue.h"

#include "FileMove.h"
#include "ImageFixtures.h"
#include "NewFileWriter.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace glimmerbox;

namespace {

using glimmerbox::testing::readFile;
using glimmerbox::testing::writeFileOrFail;

class CaptureRescueTest : public ::testing::Test {
protected:
    // Both folders are made before each test because, as a later test notes, a rescue makes no
    // save folder of its own.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(waiting()));
        ASSERT_TRUE(QDir().mkpath(saveFolder()));
    }
    QString waiting() const { return root.filePath(QStringLiteral("tmp/run-abc")); }
    QString saveFolder() const { return root.filePath(QStringLiteral("Pictures")); }
    QTemporaryDir root;
};

// Taken names are never replaced: the capture goes to the first free name beside.
TEST_F(CaptureRescueTest, CaptureGoesToItsFinalPathOrAFreeNameBeside) {
    // Each case lists the names already present in the target folder and the name the capture is
    // expected to land under.
    const struct {
        const char* name;
        QStringList taken;
        const char* expected;
    } cases[] = {
        {"free", {}, "DSC_0005.nef"},
        {"taken", {"DSC_0005.nef"}, "DSC_0005 2.nef"},
        {"taken twice", {"DSC_0005.nef", "DSC_0005 2.nef"}, "DSC_0005 3.nef"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder (case0, case1, …), so files from an earlier case never
        // take a name in a later one.
        const QString folder = saveFolder() + QStringLiteral("/case") + QString::number(n++);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& name : c.taken)
            writeFileOrFail(folder + QLatin1Char('/') + name, "earlier: " + name.toUtf8());
        // The capture is written again on every pass, because a successful rescue moves it out of
        // the waiting folder, as the check below confirms.
        const QString capture = waiting() + QStringLiteral("/DSC_0005.nef");
        writeFileOrFail(capture, "the capture");

        // The requested target is always the plain name. For example, with DSC_0005.nef and
        // DSC_0005 2.nef taken, the capture is expected at DSC_0005 3.nef.
        const QString rescued = rescueCapture(capture, folder + QStringLiteral("/DSC_0005.nef"));
        EXPECT_EQ(rescued, folder + QLatin1Char('/') + QLatin1String(c.expected));
        EXPECT_EQ(readFile(rescued), "the capture");
        EXPECT_FALSE(QFile::exists(capture));
        // Each taken file must still hold its "earlier: " bytes, which proves it was not
        // overwritten.
        for (const QString& name : c.taken)
            EXPECT_EQ(readFile(folder + QLatin1Char('/') + name), "earlier: " + name.toUtf8());
    }
}

// The waiting folder holds two captures, a lock file, a hidden leftover and a symbolic link to a
// file outside it. Only the two captures may come out.
TEST_F(CaptureRescueTest, EveryCaptureInAFolderIsRescuedButNotLocksOrLinks) {
    writeFileOrFail(waiting() + QStringLiteral("/DSC_0001.nef"), "one");
    writeFileOrFail(waiting() + QStringLiteral("/DSC_0002.jpg"), "two");
    writeFileOrFail(waiting() + QStringLiteral("/.lock"), "");
    writeFileOrFail(waiting() + QStringLiteral("/.DSC_0003.nef.x1y2"), "unfinished write");
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere.nef"));
    writeFileOrFail(elsewhere, "not ours");
    // The link target lies outside the waiting folder. The test checks that the link is not
    // carried into the save folder and that its target keeps its bytes.
    ASSERT_TRUE(QFile::link(elsewhere, waiting() + QStringLiteral("/link.nef")));
    const QString imported = root.filePath(QStringLiteral("Pictures/Shoot/DSC_0002.jpg"));
    // A rescue makes no folder: the save folder may be a disk that went away.
    ASSERT_TRUE(QDir().mkpath(saveFolder()));
    // The import's folder Pictures/Shoot is made here too, because the rescue will not make it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(imported).absolutePath()));

    // The third argument maps the waiting path of DSC_0002.jpg to an import's final path. That
    // capture therefore goes to Pictures/Shoot rather than to the save folder.
    const RescueReport report = rescueCaptures(
        waiting(), saveFolder(), {{waiting() + QStringLiteral("/DSC_0002.jpg"), imported}});

    EXPECT_TRUE(report.leftBehind.isEmpty());
    // Two rescued entries: DSC_0001.nef into the save folder and DSC_0002.jpg to its import path.
    EXPECT_EQ(report.rescued.size(), 2);
    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0001.nef")), "one");
    EXPECT_EQ(readFile(imported), "two") << "the final path an import request carries wins";
    EXPECT_FALSE(QFile::exists(saveFolder() + QStringLiteral("/link.nef")));
    EXPECT_FALSE(QFile::exists(saveFolder() + QStringLiteral("/.lock")));
    EXPECT_EQ(readFile(elsewhere), "not ours");
}

// A plain file stands where both the save folder and the fallback should be, so no move can
// succeed.
TEST_F(CaptureRescueTest, UnwritableSaveFolderFallsBackThenLeavesCaptureInPlace) {
    writeFileOrFail(waiting() + QStringLiteral("/DSC_0001.nef"), "one");
    const QString notAFolder = root.filePath(QStringLiteral("file"));
    writeFileOrFail(notAFolder, "");

    // The fourth argument is the fallback folder. Passing the same non-folder makes both
    // destinations fail, so the capture stays in place and is listed in leftBehind.
    RescueReport report = rescueCaptures(waiting(), notAFolder, {}, notAFolder);
    EXPECT_EQ(report.leftBehind, QStringList{waiting() + QStringLiteral("/DSC_0001.nef")});
    EXPECT_EQ(readFile(waiting() + QStringLiteral("/DSC_0001.nef")), "one");

    const QString unsaved = root.filePath(QStringLiteral("Unsaved"));
    // With a fallback path that does not exist yet, the capture is expected inside it, so the
    // fallback folder is made on demand, unlike the save folder.
    report = rescueCaptures(waiting(), notAFolder, {}, unsaved);
    EXPECT_TRUE(report.leftBehind.isEmpty());
    EXPECT_EQ(readFile(unsaved + QStringLiteral("/DSC_0001.nef")), "one");
}

// The picture a writer writes under `name`: its size and bytes follow from the name.
QByteArray pictureFor(const QString& name) {
    // The size is 512 KiB plus seed % 4096 bytes, filled with one letter. For example, a hash of
    // 30 gives 524318 bytes of 'e'. The checker can therefore recompute the expected bytes from
    // the name alone.
    const uint seed = qHash(name);
    return QByteArray(int(512 * 1024 + seed % 4096), char('a' + seed % 26));
}

// Writers killed at random moments while saving, then one recovery: no hidden file is
// left, every picture a writer reported saved is whole, and every picture there is.
TEST_F(CaptureRescueTest, KilledWritersLeaveOnlyWholePictures) {
    const QString folder = saveFolder();
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 random(22);
    QSet<QString> reported;
    constexpr int kKills = 6;
    for (int kill = 0; kill < kKills; ++kill) {
        int fds[2];
        // The child reports each saved name on this pipe, and only after writeNewFile returned
        // Written. A reported name therefore claims a finished save.
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child closes the read end and writes up to 1000 shots named K<kill>_<shot>.jpg, so
        // names never repeat across rounds.
        if (child == 0) {
            ::close(fds[0]);
            for (int shot = 0; shot < 1000; ++shot) {
                const QString name = QStringLiteral("K%1_%2.jpg").arg(kill).arg(shot);
                QString error;
                if (writeNewFile(folder + QLatin1Char('/') + name, pictureFor(name), &error) ==
                    NewFileResult::Written) {
                    const QByteArray line = name.toUtf8() + '\n';
                    // A failed pipe write ends the loop. _exit below skips the test framework's
                    // and Qt's exit handlers in the forked copy.
                    if (::write(fds[1], line.constData(), size_t(line.size())) < 0)
                        break;
                }
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        ::usleep(useconds_t(5000 + random() % 40000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QFile lines;
        // QFile takes over the read end and closes it when it goes out of scope.
        ASSERT_TRUE(lines.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        // Splitting on newlines leaves an empty last piece after the final '\n', which is skipped.
        for (const QByteArray& line : lines.readAll().split('\n')) {
            if (!line.isEmpty())
                reported.insert(QString::fromUtf8(line));
        }
    }

    // One recovery runs after all six rounds, so it must handle leftovers from every killed writer
    // at once.
    tonalith::recoverUnfinishedFiles(folder);
    // Hidden and System are included so that leftover dot files show up in the listing.
    const QStringList all =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : all) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << "a hidden file is left";
        // Every visible file must match pictureFor exactly, so a truncated picture fails here.
        EXPECT_TRUE(readFile(folder + QLatin1Char('/') + name) == pictureFor(name)) << "not whole";
    }
    // Every name a writer reported must have survived the kill and the recovery.
    for (const QString& name : std::as_const(reported))
        EXPECT_TRUE(all.contains(name)) << name.toStdString() << " was reported saved";
}

// A picture of the older hidden form carries no size: it is whole when it reaches
// its format's end. What cannot be told whole is not.
TEST(PictureWholenessTest, APictureIsWholeOnlyToItsEnd) {
    QTemporaryDir dir;
    // The JPEG and RAW fixtures must not be empty, or the cut cases below would prove nothing.
    const QByteArray jpeg = fixtures::cameraJpeg(640, 480);
    const QByteArray raw = fixtures::cameraRaw(640, 480);
    const QByteArray tiff =
        fixtures::bytesOf(simcamera::renderTiff(64, 48, fixtures::cameraExposure()));
    ASSERT_FALSE(jpeg.isEmpty());
    ASSERT_FALSE(raw.isEmpty());
    // The kind of picture comes from finalName's extension. The "DSC_0007.JPG" case expects the
    // match to ignore letter case.
    const struct {
        const char* name;
        const char* finalName;
        QByteArray content;
        bool whole;
    } cases[] = {
        {"whole JPEG", "DSC_0007.jpg", jpeg, true},
        {"JPEG under another case", "DSC_0007.JPG", jpeg, true},
        {"JPEG cut to half", "DSC_0007.jpg", jpeg.left(jpeg.size() / 2), false},
        {"JPEG without its last byte", "DSC_0007.jpg", jpeg.chopped(1), false},
        {"end marker only", "DSC_0007.jpg", QByteArray("\xff\xd9", 2), false},
        {"empty JPEG", "DSC_0007.jpg", QByteArray(), false},
        {"whole RAW", "DSC_0007.nef", raw, true},
        {"RAW cut to half", "DSC_0007.nef", raw.left(raw.size() / 2), false},
        {"RAW cut by one byte", "DSC_0007.nef", raw.chopped(1), false},
        {"RAW header only", "DSC_0007.nef", raw.left(4096), false},
        {"not a RAW", "DSC_0007.nef", QByteArray(5000, 'x'), false},
        {"TIFF: cannot be told", "DSC_0007.tiff", tiff, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same hidden path is rewritten for every case. Only its content and the given final
        // name decide the result.
        const QString path = dir.filePath(QStringLiteral(".leftover"));
        writeFileOrFail(path, c.content);
        EXPECT_EQ(isWholePicture(path, QString::fromLatin1(c.finalName)), c.whole);
    }
}

// A JPEG of the older hidden form cut to half was taken for DSC_0007.jpg: now only
// the whole one is put in place, the cut one goes to the Unsaved folder under a
// name that says it is incomplete, and the folder goes only when nothing is left.
TEST_F(CaptureRescueTest, CutPictureOfTheOlderFormIsKeptAsIncomplete) {
    const QByteArray jpeg = fixtures::cameraJpeg(640, 480);
    // The cut JPEG stands in for DSC_0007.jpg and a whole one for DSC_0008.jpg, both in the older
    // hidden form.
    writeFileOrFail(waiting() + QStringLiteral("/.DSC_0007.jpg.0k3j9x2m1q8p"),
                    jpeg.left(jpeg.size() / 2));
    writeFileOrFail(waiting() + QStringLiteral("/.DSC_0008.jpg.1k3j9x2m1q8p"), jpeg);
    const QString unsaved = root.filePath(QStringLiteral("Unsaved"));

    // With the Unsaved folder given as fallback, the whole picture goes to the save folder and the
    // cut one goes to Unsaved.
    RescueReport report = rescueCaptures(waiting(), saveFolder(), {}, unsaved);
    EXPECT_EQ(report.rescued, QStringList{saveFolder() + QStringLiteral("/DSC_0008.jpg")});
    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0008.jpg")), jpeg);
    EXPECT_FALSE(QFile::exists(saveFolder() + QStringLiteral("/DSC_0007.jpg")));
    // The incomplete copy keeps its stem and extension with " (incomplete)" inserted between them.
    const QString incomplete = unsaved + QStringLiteral("/DSC_0007 (incomplete).jpg");
    EXPECT_EQ(report.incomplete, QStringList{incomplete});
    EXPECT_EQ(readFile(incomplete), jpeg.left(jpeg.size() / 2));
    EXPECT_TRUE(report.leftBehind.isEmpty());

    // With nowhere to put it, the cut picture stays and keeps its folder.
    writeFileOrFail(waiting() + QStringLiteral("/.DSC_0009.jpg.2k3j9x2m1q8p"), jpeg.left(100));
    // With no fallback folder given, the cut picture cannot be placed anywhere and is reported as
    // left behind under its hidden path.
    report = rescueCaptures(waiting(), saveFolder(), {}, QString());
    EXPECT_EQ(report.leftBehind,
              QStringList{waiting() + QStringLiteral("/.DSC_0009.jpg.2k3j9x2m1q8p")});
}

} // namespace
