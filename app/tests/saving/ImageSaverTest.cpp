#include "ImageSaver.h"
#include "ApplicationDefaults.h"
#include "NewFileWriter.h"
#include "ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

using namespace glimmerbox;

namespace {

QByteArray bytes(char seed, int size) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + i * 7);
    return data;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct ImportRequest {
    QString path;
    int application;
    QString project;
    bool launch;
    bool create;
    QString finalPath;
};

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
        saver = std::make_unique<ImageSaver>(*defaults, temporaryFolder);
    }

    int saveIndex() const { return defaults->integerForKey(QLatin1String(kSaveIndexKey)); }
    void setDefault(const char* key, const QVariant& value) {
        defaults->setValue(QLatin1String(key), value);
    }
};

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
        const QString path = saveFolder + QStringLiteral("/DSC_%1.%2")
                                              .arg(index++, 4, 10, QLatin1Char('0'))
                                              .arg(QLatin1String(c.extension));
        ASSERT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(readFile(path), c.data);
    }
    // Nothing else is left behind, no temporary files among them.
    EXPECT_EQ(entries(saveFolder).size(), 4);
}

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
    EXPECT_EQ(saveIndex(), 5);
}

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

// Nothing at the "SaveFolder" path, also a link that points nowhere: the registered
// folder is used (and made), and nothing is made at the missing path.
TEST_F(ImageSaverTest, MissingSaveFolderFallsBackToCreatedDefault) {
    const QString gone = root.filePath(QStringLiteral("gone"));
    const QString dangling = root.filePath(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("nowhere")), dangling));
    for (const QString& missing : {gone, dangling}) {
        SCOPED_TRACE(missing.toStdString());
        QDir(saveFolder).removeRecursively();
        setDefault(kSaveFolderKey, missing);
        const QString path = saver->pathForImageWithIndex(1, {}, QStringLiteral("jpg"), false);

        EXPECT_FALSE(defaults->hasUserValue(QLatin1String(kSaveFolderKey)));
        EXPECT_EQ(path, saveFolder + QStringLiteral("/DSC_0001.jpg"));
        EXPECT_TRUE(QFileInfo(saveFolder).isDir());
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("nowhere"))));
    }
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST_F(ImageSaverTest, ExistingUserFolderIsKept) {
    const QString mine = root.filePath(QStringLiteral("mine"));
    ASSERT_TRUE(QDir().mkpath(mine));
    setDefault(kSaveFolderKey, mine);
    saver->saveImage(bytes('m', 10), QStringLiteral("jpg"));
    EXPECT_TRUE(QFileInfo::exists(mine + QStringLiteral("/DSC_0000.jpg")));
    EXPECT_TRUE(defaults->hasUserValue(QLatin1String(kSaveFolderKey)));
}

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

    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), notAFolder + QStringLiteral("/DSC_0000.nef"));
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());
}

TEST_F(ImageSaverTest, ReadOnlyFolderIsReportedAndLeavesNothing) {
    ASSERT_TRUE(QDir().mkpath(saveFolder));
    ReadOnlyFolder readOnly(saveFolder);
    ASSERT_EQ(readOnly.failure(), "");
    QSignalSpy failed(saver.get(), &ImageSaver::saveFailed);
    saver->saveImage(bytes('f', 10), QStringLiteral("nef"));
    readOnly.restore();

    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(entries(saveFolder).isEmpty());
}

} // namespace
