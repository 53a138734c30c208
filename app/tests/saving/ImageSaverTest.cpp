/*
 * Exercises ImageSaver against a temporary root. It covers numbering from the stored save index,
 * RAW+JPEG pairs sharing one number, bracketing series with BKT suffixes, never overwriting,
 * falling back when the chosen save folder is missing, importing through the temporary folder with
 * a final path, and reporting unwritable folders. The fixture registers defaults in defaults.ini,
 * with the save folder moved into the root, before building the saver, so later setDefault calls
 * act as user values. One forked test kills a writer through the file-size limit, and another
 * overrides renameat2 so a name is taken between naming and moving.
 */
#include "ImageSaver.h"
#include "ApplicationDefaults.h"
#include "FileMove.h"
#include "NewFileWriter.h"
#include "ReadOnlyFolder.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace glimmerbox;

namespace {
// A path that another program takes just before this one moves a file there; set
// before it is armed.
char gTakenBeforeRename[4096];
// Atomic, so that exchange below lets exactly one rename trigger the take.
std::atomic<bool> gTakeBeforeRename{false};
} // namespace

// Puts a file at gTakenBeforeRename the first time a file is to be moved there.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags) noexcept {
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    // RTLD_NEXT finds the next definition of renameat2 after this one, normally the C library's.
    // It is looked up once and kept in a function-local static.
    static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat2"));
    // The path is compared only while armed. exchange(false) returns true for the first matching
    // call only, so later renames pass straight through.
    if (gTakeBeforeRename && std::strcmp(to, gTakenBeforeRename) == 0 &&
        gTakeBeforeRename.exchange(false)) {
        // O_EXCL creates an empty file without touching one already there. The test later checks
        // that this file is still size 0.
        const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    // The real rename then runs with the target already present.
    return real(fromFolder, from, toFolder, to, flags);
}

namespace {

// Byte i is seed + 7·i truncated to char, so different seeds give different contents and readFile
// comparisons can tell the files apart.
QByteArray bytes(char seed, int size) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + i * 7);
    return data;
}

using glimmerbox::testing::readFile;

// Lists hidden and system entries too, excluding . and .., sorted by name, so stray temporary
// files show up in the checks.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// One recorded exportImageAtPath call, with its arguments in order.
struct ImportRequest {
    QString path;
    int application;
    QString project;
    bool launch;
    bool create;
    QString finalPath;
};

// Accepts only applications 1 and 2 and records each request instead of acting on it.
class RecordingImportQueue : public ImportQueue {
public:
    bool isValidApplication(int application) const override {
        return application == 1 || application == 2;
    }
    void exportImageAtPath(const QString& path, int application, const QString& project,
                           bool launch, bool create, const QString& finalPath) override {
        requests.push_back({path, application, project, launch, create, finalPath});
    }
    std::vector<ImportRequest> requests;
};

class ImageSaverTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString saveFolder;
    QString temporaryFolder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ImageSaver> saver;

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        saveFolder = root.filePath(QStringLiteral("Pictures/Glimmerbox"));
        temporaryFolder = root.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(temporaryFolder));
        defaults = std::make_unique<UserDefaults>(root.filePath(QStringLiteral("defaults.ini")));
        registerApplicationDefaults(*defaults);
        // The registered save folder, moved out of the real home.
        defaults->registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder}});
        // The saver gets temporaryFolder as the place where imported and merge-only files wait.
        saver = std::make_unique<ImageSaver>(*defaults, temporaryFolder);
    }

    int saveIndex() const { return defaults->integerForKey(QLatin1String(kSaveIndexKey)); }
    void setDefault(const char* key, const QVariant& value) {
        defaults->setValue(QLatin1String(key), value);
    }
};

// Index 41 is stored, but resetSaveCount makes single shots start from 0. Three saves then give
// DSC_0000 to DSC_0002, leave the index at 3, and emit showFile once each.
TEST_F(ImageSaverTest, SingleShotsAfterResetAreNumberedFromZero) {
    setDefault(kSaveIndexKey, 41);
    saver->resetSaveCount();
    QSignalSpy shown(saver.get(), &ImageSaver::showFile);
    for (int i = 0; i < 3; ++i)
        saver->saveImage(bytes(char(i), 100), QStringLiteral("nef"));

    EXPECT_EQ(entries(saveFolder),
              (QStringList{QStringLiteral("DSC_0000.nef"), QStringLiteral("DSC_0001.nef"),
                           QStringLiteral("DSC_0002.nef")}));
    EXPECT_EQ(saveIndex(), 3);
    ASSERT_EQ(shown.count(), 3);
    EXPECT_EQ(shown.last().at(0).toString(), saveFolder + QStringLiteral("/DSC_0002.nef"));
}

TEST_F(ImageSaverTest, EveryKindIsWrittenWithItsExactBytes) {
    struct KindCase {
        const char* extension;
        QByteArray data;
    };
    const KindCase cases[] = {
        {"nef", bytes('R', 4096)},
        {"jpg", bytes('J', 3000)},
        {"tiff", bytes('T', 5000)},
        {"jpg", QByteArray()},
    };
    int index = 0;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.extension);
        saver->saveImage(c.data, QLatin1String(c.extension));
        // The expected name pads the running index to four digits. For example, the third case
        // gives DSC_0002.tiff. The empty jpg case must still produce a file.
        const QString path = saveFolder + QStringLiteral("/DSC_%1.%2")
                                              .arg(index++, 4, 10, QLatin1Char('0'))
                                              .arg(QLatin1String(c.extension));
        ASSERT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(readFile(path), c.data);
    }
    // Nothing else is left behind, no temporary files among them.
    EXPECT_EQ(entries(saveFolder).size(), 4);
}

// With index 5, both files are named DSC_0005, the index moves to 6, and only the RAW path is
// shown.
TEST_F(ImageSaverTest, RawAndJpegShareOneNumberAndOnlyRawIsShown) {
    setDefault(kSaveIndexKey, 5);
    QSignalSpy shown(saver.get(), &ImageSaver::showFile);
    const QByteArray raw = bytes('r', 2048), jpeg = bytes('j', 1024);
    saver->saveRAWAndJPEGImages(raw, jpeg);

    EXPECT_EQ(readFile(saveFolder + QStringLiteral("/DSC_0005.nef")), raw);
    EXPECT_EQ(readFile(saveFolder + QStringLiteral("/DSC_0005.jpg")), jpeg);
    EXPECT_EQ(saveIndex(), 6);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0).at(0).toString(), saveFolder + QStringLiteral("/DSC_0005.nef"));
}

// The series takes number 5 when it starts. Each save advances the BKT suffix 01, 02, 03, and the
// RAW+JPEG pair shares BKT04. filenames() lists the RAW paths only, while the JPEG file exists
// beside them.
TEST_F(ImageSaverTest, BracketingSeriesSharesNumberWithSuffixes) {
    setDefault(kSaveIndexKey, 5);
    saver->setDoBracketing(true);
    for (int i = 0; i < 3; ++i)
        saver->saveImage(bytes(char(i), 10), QStringLiteral("nef"));
    saver->saveRAWAndJPEGImages(bytes('a', 10), bytes('b', 10));

    const QStringList expected = {saveFolder + QStringLiteral("/DSC_0005_BKT01.nef"),
                                  saveFolder + QStringLiteral("/DSC_0005_BKT02.nef"),
                                  saveFolder + QStringLiteral("/DSC_0005_BKT03.nef"),
                                  saveFolder + QStringLiteral("/DSC_0005_BKT04.nef")};
    EXPECT_EQ(saver->filenames(), expected);
    EXPECT_TRUE(QFileInfo::exists(saveFolder + QStringLiteral("/DSC_0005_BKT04.jpg")));
    // The series took its number when it started.
    EXPECT_EQ(saveIndex(), 6);
    EXPECT_EQ(saver->seriesNumber(), 5u);
}

// Two earlier files hold DSC_0000.nef and DSC_0000 2.nef, so the new shot must land at DSC_0000
// 3.nef and leave both untouched.
TEST_F(ImageSaverTest, ExistingFilesAreNeverOverwritten) {
    ASSERT_TRUE(QDir().mkpath(saveFolder));
    const QByteArray earlier = bytes('e', 64);
    for (const char* name : {"DSC_0000.nef", "DSC_0000 2.nef"}) {
        QFile file(saveFolder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    const QByteArray shot = bytes('n', 64);
    saver->saveImage(shot, QStringLiteral("nef"));

    EXPECT_EQ(readFile(saveFolder + QStringLiteral("/DSC_0000.nef")), earlier);
    EXPECT_EQ(readFile(saveFolder + QStringLiteral("/DSC_0000 2.nef")), earlier);
    EXPECT_EQ(readFile(saveFolder + QStringLiteral("/DSC_0000 3.nef")), shot);
}

// The name for index 9 is free when it is chosen, and then another writer takes it. writeNewFile
// must report AlreadyExists, keep that file's bytes, and leave no file of its own.
TEST_F(ImageSaverTest, WriterRefusesATargetThatAppearedAfterNaming) {
    ASSERT_TRUE(QDir().mkpath(saveFolder));
    const QString path = saver->pathForImageWithIndex(9, {}, QStringLiteral("nef"), false);
    {
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("someone else's");
    }
    QString error;
    EXPECT_EQ(writeNewFile(path, bytes('x', 10), &error), NewFileResult::AlreadyExists);
    EXPECT_EQ(readFile(path), QByteArray("someone else's"));
    EXPECT_EQ(entries(saveFolder).size(), 1);
}

// Nothing at the user's "SaveFolder" path, also a link that points nowhere (a disk
// unplugged): the registered folder is used (and made), nothing is made at the missing
// path, the user's choice is kept, and pictures go back to it once it is there again.
// Its going and its return are each said once.
TEST_F(ImageSaverTest, MissingSaveFolderIsKeptAndReturnedTo) {
    const QString gone = root.filePath(QStringLiteral("gone"));
    const QString dangling = root.filePath(QStringLiteral("dangling"));
    const QString nowhere = root.filePath(QStringLiteral("nowhere"));
    ASSERT_TRUE(QFile::link(nowhere, dangling));
    // Both a path that does not exist and a link whose target does not exist count as missing.
    for (const QString& missing : {gone, dangling}) {
        SCOPED_TRACE(missing.toStdString());
        // The registered folder is removed each round, so the saver must make it again.
        QDir(saveFolder).removeRecursively();
        setDefault(kSaveFolderKey, missing);
        QSignalSpy wentMissing(saver.get(), &ImageSaver::saveFolderMissing);
        QSignalSpy returned(saver.get(), &ImageSaver::saveFolderReturned);
        // Each of shots 1 and 2 is asked for twice, with the last argument false and then true.
        // All four calls must still yield exactly one saveFolderMissing signal.
        for (quint64 shot = 1; shot <= 2; ++shot) {
            EXPECT_EQ(saver->pathForImageWithIndex(shot, {}, QStringLiteral("jpg"), false),
                      saveFolder + QStringLiteral("/DSC_000%1.jpg").arg(shot));
            saver->pathForImageWithIndex(shot, {}, QStringLiteral("jpg"), true);
        }
        EXPECT_EQ(defaults->stringForKey(QLatin1String(kSaveFolderKey)), missing);
        EXPECT_TRUE(QFileInfo(saveFolder).isDir());
        EXPECT_FALSE(QFileInfo::exists(nowhere));
        ASSERT_EQ(wentMissing.count(), 1);
        EXPECT_EQ(wentMissing.at(0).at(0).toString(), missing);
        EXPECT_EQ(wentMissing.at(0).at(1).toString(), saveFolder);

        // It is back: pictures go there again, and a second going is said again.
        ASSERT_TRUE(QDir().mkpath(missing == gone ? gone : nowhere));
        EXPECT_EQ(saver->pathForImageWithIndex(3, {}, QStringLiteral("jpg"), false),
                  missing + QStringLiteral("/DSC_0003.jpg"));
        ASSERT_EQ(returned.count(), 1);
        EXPECT_EQ(returned.at(0).at(0).toString(), missing);
        // Removing it again makes the next call report it missing a second time, while returned
        // stays at 1.
        ASSERT_TRUE(QDir(missing == gone ? gone : nowhere).removeRecursively());
        saver->pathForImageWithIndex(4, {}, QStringLiteral("jpg"), false);
        EXPECT_EQ(wentMissing.count(), 2);
        EXPECT_EQ(returned.count(), 1);
    }
    // Nothing was ever made at the gone path.
    EXPECT_FALSE(QFileInfo::exists(gone));
}

// The files of one shot share one name: a stray file that takes the name of one of
// them moves the whole shot on, in the folder written to and in its final paths.
TEST_F(ImageSaverTest, RawAndJpegOfOneShotShareOneFreeName) {
    struct Case {
        const char* name;
        QStringList taken; // in the save folder
        bool importing;
        const char* expectedPaths;  // stem of both files where they are written
        const char* expectedFinals; // stem of both final paths
    };
    // "each taken once": DSC_0000.nef takes the plain name and DSC_0000 2.jpg takes counter 2, so
    // both files go to counter 3. "imported": the temporary folder is empty, so the files wait
    // there as DSC_0000, while their final paths move to " 2" because the save folder holds
    // DSC_0000.jpg.
    const Case cases[] = {
        {"free", {}, false, "S/DSC_0000", "S/DSC_0000"},
        {"RAW name taken", {"DSC_0000.nef"}, false, "S/DSC_0000 2", "S/DSC_0000 2"},
        {"JPEG name taken", {"DSC_0000.jpg"}, false, "S/DSC_0000 2", "S/DSC_0000 2"},
        {"each taken once",
         {"DSC_0000.nef", "DSC_0000 2.jpg"},
         false,
         "S/DSC_0000 3",
         "S/DSC_0000 3"},
        {"imported", {"DSC_0000.jpg"}, true, "T/DSC_0000", "S/DSC_0000 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied each round so that one case's files take no name in the next.
        QDir(saveFolder).removeRecursively();
        QDir(temporaryFolder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(saveFolder));
        ASSERT_TRUE(QDir().mkpath(temporaryFolder));
        for (const QString& name : c.taken)
            QFile(saveFolder + QLatin1Char('/') + name).open(QIODevice::WriteOnly);
        RecordingImportQueue queue;
        saver->setImportQueue(&queue);
        // Application 2 is a valid import target, while 0 is rejected by isValidApplication, so
        // only the imported case queues requests.
        setDefault(kImportApplicationNameKey, c.importing ? 2 : 0);
        setDefault(kSaveIndexKey, 0);

        saver->saveRAWAndJPEGImages(bytes('r', 64), bytes('j', 32));
        // Replaces the leading S or T of a stem with the save or temporary folder. For example,
        // "S/DSC_0000 2" with "nef" gives saveFolder + "/DSC_0000 2.nef".
        const auto expand = [&](const char* stem, const char* extension) {
            QString path = QLatin1String(stem) + QLatin1Char('.') + QLatin1String(extension);
            return path.replace(0, 1, path.startsWith('S') ? saveFolder : temporaryFolder);
        };
        EXPECT_EQ(readFile(expand(c.expectedPaths, "nef")), bytes('r', 64));
        EXPECT_EQ(readFile(expand(c.expectedPaths, "jpg")), bytes('j', 32));
        if (c.importing) {
            ASSERT_EQ(queue.requests.size(), 2u);
            EXPECT_EQ(queue.requests[0].finalPath, expand(c.expectedFinals, "nef"));
            EXPECT_EQ(queue.requests[1].finalPath, expand(c.expectedFinals, "jpg"));
        }
        // The queue is local to this iteration, so the saver is detached before the queue is
        // destroyed.
        saver->setImportQueue(nullptr);
    }
}

// A series keeps one name for all its shots: a stray file under one of its names moves
// the whole series on to a name under which none of its shots exists, in the folder
// written to and in the save folder alike.
TEST_F(ImageSaverTest, SeriesStaysUnderOneName) {
    struct Case {
        const char* name;
        QStringList taken; // in the save folder
        bool mergeOnly;
        const char* expected; // the name after the suffix, before the extension
    };
    // Any shot of the series under a name moves every shot on: DSC_0005_BKT02.jpg alone gives " 2"
    // even to BKT01. Plain DSC_0005 names belong to the merge, not the series, and change nothing.
    const Case cases[] = {
        {"free", {}, false, ""},
        {"a later shot's name taken", {"DSC_0005_BKT02.jpg"}, false, " 2"},
        {"another kind of file", {"DSC_0005_BKT03.nef"}, false, " 2"},
        {"names with two counters taken",
         {"DSC_0005_BKT01.jpg", "DSC_0005_BKT04 2.tiff"},
         false,
         " 3"},
        {"the merged name is not the series'", {"DSC_0005.exr", "DSC_0005 2.jpg"}, false, ""},
        {"waiting for the merge", {"DSC_0005_BKT02.jpg"}, true, " 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(saveFolder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(saveFolder));
        for (const QString& name : c.taken)
            QFile(saveFolder + QLatin1Char('/') + name).open(QIODevice::WriteOnly);
        setDefault(kSaveIndexKey, 5);
        // Setting both keys makes the shots merge-only, so they are written to the temporary
        // folder, yet their names still avoid the save folder's files.
        setDefault(kCreateHighDynamicRangeImageKey, c.mergeOnly);
        setDefault(kDeleteOriginalFilesKey, c.mergeOnly);
        saver->setDoBracketing(true);
        for (int shot = 0; shot < 3; ++shot)
            saver->saveImage(bytes(char(shot), 16), QStringLiteral("jpg"));
        // seriesFiles is read before bracketing ends. The series is then closed and cleared so the
        // next case starts a new one.
        const QList<ImageSaver::SeriesFile> files = saver->seriesFiles();
        saver->setDoBracketing(false);
        saver->clearFilenames();

        ASSERT_EQ(files.size(), 3);
        for (int shot = 0; shot < 3; ++shot) {
            const QString name = QStringLiteral("DSC_0005_BKT%1%2.jpg")
                                     .arg(shot + 1, 2, 10, QLatin1Char('0'))
                                     .arg(QLatin1String(c.expected));
            EXPECT_EQ(files[shot].path,
                      (c.mergeOnly ? temporaryFolder : saveFolder) + QLatin1Char('/') + name);
            EXPECT_EQ(files[shot].finalPath, saveFolder + QLatin1Char('/') + name);
        }
        // Files left in the temporary folder are removed so they cannot take a name in the next
        // case.
        for (const QString& file : QDir(temporaryFolder).entryList(QDir::Files))
            QFile::remove(temporaryFolder + QLatin1Char('/') + file);
    }
}
// An existing folder set by the user receives the picture, and the user value stays set.
TEST_F(ImageSaverTest, ExistingUserFolderIsKept) {
    const QString mine = root.filePath(QStringLiteral("mine"));
    ASSERT_TRUE(QDir().mkpath(mine));
    setDefault(kSaveFolderKey, mine);
    saver->saveImage(bytes('m', 10), QStringLiteral("jpg"));
    EXPECT_TRUE(QFileInfo::exists(mine + QStringLiteral("/DSC_0000.jpg")));
    EXPECT_TRUE(defaults->hasUserValue(QLatin1String(kSaveFolderKey)));
}

// DSC_0000.nef already exists in the save folder. The shot waits in the temporary folder under the
// still-free DSC_0000.nef, with a final path of DSC_0000 2.nef.
TEST_F(ImageSaverTest, ImportedShotWaitsInTemporaryFolderWithFinalPath) {
    RecordingImportQueue queue;
    saver->setImportQueue(&queue);
    setDefault(kImportApplicationNameKey, 2);
    setDefault(kImportProjectNameKey, QStringLiteral("Shoot"));
    ASSERT_TRUE(QDir().mkpath(saveFolder));
    QFile(saveFolder + QStringLiteral("/DSC_0000.nef")).open(QIODevice::WriteOnly);

    const QByteArray raw = bytes('i', 100);
    saver->saveImage(raw, QStringLiteral("nef"));

    ASSERT_EQ(queue.requests.size(), 1u);
    const ImportRequest& request = queue.requests[0];
    EXPECT_EQ(request.path, temporaryFolder + QStringLiteral("/DSC_0000.nef"));
    EXPECT_EQ(readFile(request.path), raw);
    EXPECT_EQ(request.finalPath, saveFolder + QStringLiteral("/DSC_0000 2.nef"));
    EXPECT_EQ(request.application, 2);
    EXPECT_EQ(request.project, QStringLiteral("Shoot"));
    EXPECT_TRUE(request.launch);
    EXPECT_TRUE(request.create);
}

// High dynamic range merging plus deleting the originals makes the bracket files merge-only. They
// stay in the temporary folder and are never sent for import.
TEST_F(ImageSaverTest, MergeOnlyBracketFilesAreNotImported) {
    RecordingImportQueue queue;
    saver->setImportQueue(&queue);
    setDefault(kImportApplicationNameKey, 1);
    setDefault(kCreateHighDynamicRangeImageKey, true);
    setDefault(kDeleteOriginalFilesKey, true);
    saver->setDoBracketing(true);
    saver->saveRAWAndJPEGImages(bytes('a', 10), bytes('b', 10));

    EXPECT_TRUE(queue.requests.empty());
    EXPECT_EQ(saver->filenames(),
              QStringList{temporaryFolder + QStringLiteral("/DSC_0000_BKT01.nef")});
    EXPECT_TRUE(QFileInfo::exists(temporaryFolder + QStringLiteral("/DSC_0000_BKT01.jpg")));
}

// The imports of a series wait for its end (and its merge), so that the merge finds
// every shot; the series keeps them, RAW and JPEG files alike, with their final paths.
TEST_F(ImageSaverTest, ImportsOfABracketingSeriesWaitForTheSeries) {
    RecordingImportQueue queue;
    saver->setImportQueue(&queue);
    setDefault(kImportApplicationNameKey, 2);
    setDefault(kCreateHighDynamicRangeImageKey, true);
    setDefault(kSaveIndexKey, 5);
    saver->setDoBracketing(true);
    // The JPEG shot takes BKT01 and the RAW+JPEG pair takes BKT02, giving three series files in
    // that order.
    saver->saveImage(bytes('a', 10), QStringLiteral("jpg"));
    saver->saveRAWAndJPEGImages(bytes('b', 10), bytes('c', 10));
    EXPECT_TRUE(queue.requests.empty());

    const QList<ImageSaver::SeriesFile> files = saver->seriesFiles();
    ASSERT_EQ(files.size(), 3);
    const QStringList names{"DSC_0005_BKT01.jpg", "DSC_0005_BKT02.nef", "DSC_0005_BKT02.jpg"};
    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(files[i].path, temporaryFolder + QLatin1Char('/') + names[i]);
        EXPECT_EQ(files[i].finalPath, saveFolder + QLatin1Char('/') + names[i]);
        EXPECT_FALSE(files[i].mergeOnly);
        ASSERT_TRUE(files[i].import.has_value());
        EXPECT_EQ(files[i].import->path, files[i].path);
        saver->queueImport(*files[i].import);
    }
    ASSERT_EQ(queue.requests.size(), 3u);
    EXPECT_EQ(queue.requests[2].finalPath, saveFolder + QStringLiteral("/DSC_0005_BKT02.jpg"));
}

// A valid application that the desktop does not have means no import at all.
TEST_F(ImageSaverTest, ApplicationThatIsNotInstalledMeansNoImport) {
    // The application number is valid, but isApplicationInstalled reports false. The shot is
    // therefore saved directly into the save folder, and nothing waits in the temporary folder.
    class NothingInstalled : public RecordingImportQueue {
    public:
        bool isApplicationInstalled(int) const override { return false; }
    } queue;
    saver->setImportQueue(&queue);
    setDefault(kImportApplicationNameKey, 2);
    saver->saveImage(bytes('a', 10), QStringLiteral("jpg"));
    EXPECT_TRUE(queue.requests.empty());
    EXPECT_TRUE(QFileInfo::exists(saveFolder + QStringLiteral("/DSC_0000.jpg")));
    EXPECT_TRUE(entries(temporaryFolder).isEmpty());
}

TEST_F(ImageSaverTest, UnwritableSaveFolderIsReportedAndLeavesNothing) {
    // A plain file where the folder should be: no user, root included, can write there.
    const QString notAFolder = root.filePath(QStringLiteral("file"));
    {
        QFile file(notAFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    setDefault(kSaveFolderKey, notAFolder);
    QSignalSpy failed(saver.get(), &ImageSaver::saveFailed);
    saver->saveImage(bytes('f', 10), QStringLiteral("nef"));

    // saveFailed is expected once, carrying the intended path and a non-empty message.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), notAFolder + QStringLiteral("/DSC_0000.nef"));
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());
}

TEST_F(ImageSaverTest, ReadOnlyFolderIsReportedAndLeavesNothing) {
    ASSERT_TRUE(QDir().mkpath(saveFolder));
    // An empty failure() means the folder was made read-only. restore runs right after the save,
    // before any check that could end the test early.
    ReadOnlyFolder readOnly(saveFolder);
    ASSERT_EQ(readOnly.failure(), "");
    QSignalSpy failed(saver.get(), &ImageSaver::saveFailed);
    saver->saveImage(bytes('f', 10), QStringLiteral("nef"));
    readOnly.restore();

    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(entries(saveFolder).isEmpty());
}

// A program killed while it writes the long RAW file of a RAW+JPEG shot (here by the
// file-size limit, which kills exactly there): the JPEG file, written first, is whole
// in the save folder, and the image number the shot took is on disk, so the next run
// gives it to no other shot (a series' number likewise, from its start).
TEST_F(ImageSaverTest, KillDuringTheRawWriteKeepsTheJpegAndTheNumber) {
    // Each case gives the JPEG file expected to survive. In the series case, a first shot takes
    // BKT01, so the pair becomes BKT02.
    struct Case {
        const char* name;
        bool series;
        const char* jpeg; // the JPEG file that survives
    };
    const Case cases[] = {
        {"single shot", false, "DSC_0007.jpg"},
        {"second shot of a series", true, "DSC_0007_BKT02.jpg"},
    };
    // The 4 MiB RAW file exceeds the 1 MiB file-size limit set in the child, while the 64 KiB JPEG
    // file fits under it.
    const QByteArray raw = bytes('R', 4 * 1024 * 1024);
    const QByteArray jpeg = bytes('J', 64 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(saveFolder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(saveFolder));
        setDefault(kSaveIndexKey, 7);
        // The index 7 is flushed to defaults.ini so the child, reading the same file, starts from
        // it.
        defaults->synchronize();

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child turns off core dumps and limits file size. Writing past the limit raises
            // SIGXFSZ, whose default action ends the process.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            const rlimit fileSize{1024 * 1024, 1024 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            // The child builds its own defaults and saver from the same file, as a fresh run
            // would.
            UserDefaults childDefaults(root.filePath(QStringLiteral("defaults.ini")));
            registerApplicationDefaults(childDefaults);
            childDefaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder}});
            ImageSaver childSaver(childDefaults, temporaryFolder);
            if (c.series) {
                childSaver.setDoBracketing(true);
                childSaver.saveImage(jpeg, QStringLiteral("jpg"));
            }
            childSaver.saveRAWAndJPEGImages(raw, jpeg);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must have died from a signal, and that signal must be SIGXFSZ.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the RAW write was not cut off";
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

        tonalith::recoverUnfinishedFiles(saveFolder);
        const QString kept = saveFolder + QLatin1Char('/') + QLatin1String(c.jpeg);
        EXPECT_EQ(readFile(kept), jpeg) << entries(saveFolder).join(' ').toStdString();
        // Recovery must leave no RAW file in view, only the whole JPEG file.
        EXPECT_TRUE(QDir(saveFolder).entryList({QStringLiteral("*.nef")}, QDir::Files).isEmpty());

        // What the next run reads: the number is used up.
        QFile stored(root.filePath(QStringLiteral("defaults.ini")));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        // The stored SaveIndex of 8 shows that number 7 was written to disk before the RAW write
        // began.
        EXPECT_TRUE(stored.readAll().contains("SaveIndex=8"));
    }
}

// Another program takes the RAW file's name after the shot was named and its JPEG
// file written: the shot moves on to the next name free for both, taking its JPEG
// file with it, and the other program's file is left alone.
TEST_F(ImageSaverTest, NameTakenDuringAShotMovesTheWholeShot) {
    ASSERT_TRUE(QDir().mkpath(saveFolder));
    const QByteArray taken = QFile::encodeName(saveFolder + QStringLiteral("/DSC_0000.nef"));
    // Copying at most size − 1 bytes keeps the final byte of the zero-initialised buffer as the
    // terminator.
    std::strncpy(gTakenBeforeRename, taken.constData(), sizeof gTakenBeforeRename - 1);
    gTakeBeforeRename = true;
    QSignalSpy shown(saver.get(), &ImageSaver::showFile);
    // Expected trace: DSC_0000 is chosen and the JPEG file is written. Then the hook creates
    // DSC_0000.nef just before the RAW file moves there. The shot moves to DSC_0000 2 and takes
    // its JPEG file along, leaving the empty file in place.
    saver->saveRAWAndJPEGImages(bytes('r', 64), bytes('j', 32));
    // Disarmed here in case no rename ever targeted the path.
    gTakeBeforeRename = false;

    EXPECT_EQ(entries(saveFolder),
              (QStringList{"DSC_0000 2.jpg", "DSC_0000 2.nef", "DSC_0000.nef"}));
    EXPECT_EQ(readFile(saveFolder + QStringLiteral("/DSC_0000 2.nef")), bytes('r', 64));
    EXPECT_EQ(readFile(saveFolder + QStringLiteral("/DSC_0000 2.jpg")), bytes('j', 32));
    EXPECT_EQ(QFileInfo(saveFolder + QStringLiteral("/DSC_0000.nef")).size(), 0);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0).at(0).toString(), saveFolder + QStringLiteral("/DSC_0000 2.nef"));
}

} // namespace
