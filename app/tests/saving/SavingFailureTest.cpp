// A picture that cannot be written where it belongs, or cannot leave the temporary
// folder for it: it goes to the rescue folder, is shown there, joins no series, and the
// one alert says where it went.

#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "NewFileWriter.h"

#include "CaptureTestSupport.h"
#include "SmallDisk.h"
#include "StandInPhotoHost.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <dlfcn.h>
#include <sys/stat.h>

using namespace glimmerbox;

namespace {
std::atomic<int> gUmaskCalls{0};
}

// Counts every change of the process umask made in this program.
extern "C" mode_t umask(mode_t mask) {
    using Umask = mode_t (*)(mode_t);
    static const Umask real = reinterpret_cast<Umask>(::dlsym(RTLD_NEXT, "umask"));
    ++gUmaskCalls;
    return real(mask);
}

namespace {

using glimmerbox::testing::readFile;

class SavingFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
        delegate = std::make_unique<ApplicationDelegate>(defaults);
        qunsetenv("GLIMMERBOX_BUNDLES_DIR");
        delegate->saver().setUnsavedFolder(unsaved());
        window.show();
        delegate->setAlertWindow(&window);
        delegate->applicationDidFinishLaunching();
    }
    void TearDown() override {
        for (QMessageBox* alert : window.findChildren<QMessageBox*>())
            delete alert;
        delegate->applicationWillTerminate();
    }

    QString unsaved() const { return root.filePath(QStringLiteral("Unsaved")); }
    void saveInto(const QString& folder) {
        defaults.setValue(QLatin1String(kSaveFolderKey), folder);
    }
    // A plain file where the save folder should be: nobody, root included, writes there.
    QString blockedFolder() {
        const QString path = root.filePath(QStringLiteral("file"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    QList<QMessageBox*> alerts() const { return window.findChildren<QMessageBox*>(); }

    QTemporaryDir root;
    QTemporaryDir emptyBundles;
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    QWidget window;
    std::unique_ptr<ApplicationDelegate> delegate;
};

TEST_F(SavingFailureTest, FailedWriteIsRescuedAndShownButNotAddedToTheSeries) {
    const QString blocked = blockedFolder();
    saveInto(blocked);
    delegate->saver().setDoBracketing(true);
    delegate->controlDidCaptureRAWImageWithData(nullptr, QByteArray("raw bytes"));

    const QString rescued = unsaved() + QStringLiteral("/DSC_0000_BKT01.nef");
    EXPECT_EQ(delegate->filePath(), rescued) << "the rescued picture is shown";
    EXPECT_TRUE(delegate->saver().filenames().isEmpty()) << "the series holds no missing file";
    EXPECT_EQ(readFile(rescued), "raw bytes");

    ASSERT_EQ(alerts().size(), 1);
    EXPECT_EQ(alerts()[0]->icon(), QMessageBox::Critical);
    EXPECT_EQ(alerts()[0]->windowModality(), Qt::NonModal);
    EXPECT_TRUE(alerts()[0]->text().contains(blocked + QStringLiteral("/DSC_0000_BKT01.nef")));
    EXPECT_TRUE(alerts()[0]->text().contains(rescued)) << alerts()[0]->text().toStdString();
    EXPECT_TRUE(alerts()[0]->text().contains(QStringLiteral("exists and can be written to")));
}

TEST_F(SavingFailureTest, PictureThatCanBeSavedNowhereIsSaid) {
    const QString blocked = blockedFolder();
    saveInto(blocked);
    delegate->saver().setUnsavedFolder(blocked + QStringLiteral("/Unsaved"));
    delegate->controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg"));
    ASSERT_EQ(alerts().size(), 1);
    EXPECT_TRUE(alerts()[0]->text().contains(QStringLiteral("saved nowhere")))
        << alerts()[0]->text().toStdString();
    EXPECT_TRUE(delegate->filePath().isEmpty());
}

// The saver says whether a shot is on disk whole, where it belongs or rescued: camera control
// leaves a picture on the camera when it is not. A RAW+JPEG pair counts only when both of
// its files are.
TEST_F(SavingFailureTest, ShotIsOnDiskOnlyWhenEveryFileIs) {
    SmallDisk disk(root.filePath(QStringLiteral("disk")), 256 * 1024);
    ASSERT_TRUE(disk.isMounted()) << "a small disk is needed: " << disk.reason();
    const QString blocked = blockedFolder();
    const QByteArray jpeg(10 * 1024, 'j');
    const struct {
        const char* name;
        QString saveFolder;
        QString unsavedFolder;
        qsizetype rawBytes;
        bool pairOnDisk;
        bool jpegAloneOnDisk; // a JPEG shot afterwards
    } cases[] = {
        {"written where it belongs", root.filePath(QStringLiteral("Pictures")), unsaved(),
         100 * 1024, true, true},
        {"rescued", blocked, unsaved(), 100 * 1024, true, true},
        {"saved nowhere", blocked, blocked + QStringLiteral("/Unsaved"), 100 * 1024, false,
         false},
        {"its RAW fits nowhere", disk.path(), blocked + QStringLiteral("/Unsaved"), 512 * 1024,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saveInto(c.saveFolder);
        delegate->saver().setUnsavedFolder(c.unsavedFolder);
        EXPECT_EQ(delegate->saver().saveRAWAndJPEGImages(QByteArray(c.rawBytes, 'r'), jpeg),
                  c.pairOnDisk);
        EXPECT_EQ(delegate->saver().saveImage(jpeg, QStringLiteral("jpg")), c.jpegAloneOnDisk);
    }
}

// Shot 2 of 3 cannot be saved and goes to the rescue folder; shot 3 still gets its own
// number, so no two files of the series share a name.
TEST_F(SavingFailureTest, SeriesWithAFailedShotKeepsOneNamePerShot) {
    const QString pictures = root.filePath(QStringLiteral("Pictures"));
    ASSERT_TRUE(QDir().mkpath(pictures));
    const QString blocked = blockedFolder();
    delegate->saver().setDoBracketing(true);
    for (int shot = 1; shot <= 3; ++shot) {
        saveInto(shot == 2 ? blocked : pictures);
        delegate->controlDidCaptureJPEGImageWithData(nullptr, "shot " + QByteArray::number(shot));
    }
    EXPECT_EQ(readFile(pictures + QStringLiteral("/DSC_0000_BKT01.jpg")), "shot 1");
    EXPECT_EQ(readFile(unsaved() + QStringLiteral("/DSC_0000_BKT02.jpg")), "shot 2");
    EXPECT_EQ(readFile(pictures + QStringLiteral("/DSC_0000_BKT03.jpg")), "shot 3");
    EXPECT_EQ(QDir(pictures).entryList(QDir::Files).size(), 2);
}

// A picture waiting in the temporary folder leaves it for a save folder on another
// file system: kept bracket shots (a series too short to merge) and failed imports
// alike. A full disk there sends it whole to the rescue folder, with the alert; no
// empty or partial file is left on the disk.
TEST_F(SavingFailureTest, PictureLeavingTheTemporaryFolderCrossesFileSystems) {
    struct Case {
        const char* name;
        bool bracketShot; // else a capture whose import failed
        bool fullDisk;
    };
    const Case cases[] = {
        {"kept bracket shot", true, false},
        {"kept bracket shot, full disk", true, true},
        {"failed import", false, false},
        {"failed import, full disk", false, true},
    };
    const QByteArray picture(100 * 1024, 'p');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        delegate.reset();
        QDir(unsaved()).removeRecursively();
        defaults.setValue(QLatin1String(kSaveIndexKey), 0);
        SetUp();
        SmallDisk disk(root.filePath(QStringLiteral("disk")), 256 * 1024);
        ASSERT_TRUE(disk.isMounted()) << disk.reason();
        if (c.fullDisk) {
            ASSERT_TRUE(disk.fill(16 * 1024));
        }
        saveInto(disk.path());
        const QString expected = (c.fullDisk ? unsaved() : disk.path()) +
                                 (c.bracketShot ? QStringLiteral("/DSC_0000_BKT01.jpg")
                                                : QStringLiteral("/DSC_0000.jpg"));

        if (c.bracketShot) {
            defaults.setValue(QLatin1String(kCreateHighDynamicRangeImageKey), true);
            defaults.setValue(QLatin1String(kDeleteOriginalFilesKey), true);
            delegate->saver().setDoBracketing(true);
            delegate->controlDidCaptureJPEGImageWithData(nullptr, picture);
            delegate->controlDidFinishBracketing(nullptr);
        } else {
            delegate->setPhotoApplicationHost(
                std::make_unique<glimmerbox::testing::StandInPhotoHost>(false));
            defaults.setValue(QLatin1String(kImportApplicationNameKey), 2);
            delegate->controlDidCaptureJPEGImageWithData(nullptr, picture);
        }
        EXPECT_TRUE(glimmerbox::testing::waitUntil([&] { return QFileInfo::exists(expected); }));
        EXPECT_EQ(readFile(expected), picture);
        EXPECT_EQ(delegate->filePath(), expected) << "the viewer follows the picture";
        EXPECT_TRUE(QDir(delegate->temporaryDirectory()).entryList(QDir::Files).isEmpty());
        QStringList onDisk = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
        onDisk.removeAll(QStringLiteral("filler"));
        EXPECT_EQ(onDisk.size(), c.fullDisk ? 0 : 1) << onDisk.join(' ').toStdString();
        const QList<QMessageBox*> shown = alerts();
        const bool saveAlert = std::any_of(shown.begin(), shown.end(), [](QMessageBox* alert) {
            return alert->windowTitle() == QStringLiteral("The picture could not be saved.");
        });
        EXPECT_EQ(saveAlert, c.fullDisk);
    }
}

// A small full disk as the save folder: the picture goes to the rescue folder, is
// shown there, and no partial file stays on the full disk.
TEST_F(SavingFailureTest, FullDiskRescuesThePicture) {
    SmallDisk disk(root.filePath(QStringLiteral("disk")), 256 * 1024);
    ASSERT_TRUE(disk.isMounted()) << disk.reason();
    ASSERT_TRUE(disk.fill(16 * 1024));
    saveInto(disk.path());
    const QByteArray picture(100 * 1024, 'p');
    delegate->controlDidCaptureJPEGImageWithData(nullptr, picture);

    EXPECT_EQ(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"filler"});
    EXPECT_EQ(readFile(unsaved() + QStringLiteral("/DSC_0000.jpg")), picture);
    EXPECT_EQ(delegate->filePath(), unsaved() + QStringLiteral("/DSC_0000.jpg"));
    ASSERT_EQ(alerts().size(), 1);
    // The alert advised checking the folder; it says the disk is full and how much room
    // the picture needs.
    const QString message = alerts()[0]->text();
    EXPECT_TRUE(message.contains(QStringLiteral("is full"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("needs 100.0 kB"))) << message.toStdString();
    EXPECT_TRUE(message.contains(disk.path())) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("exists and can be written to")))
        << message.toStdString();
}

// A burst of failures shows one alert that counts the further ones.
TEST_F(SavingFailureTest, OneAlertCountsFurtherFailures) {
    saveInto(blockedFolder());
    for (int shot = 0; shot < 3; ++shot)
        delegate->controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg"));
    ASSERT_EQ(alerts().size(), 1);
    const QString further = alerts()[0]->informativeText();
    EXPECT_TRUE(further.contains(QStringLiteral("2 more pictures"))) << further.toStdString();
    EXPECT_TRUE(further.contains(unsaved() + QStringLiteral("/DSC_0002.jpg")));
    for (const char* name : {"DSC_0000.jpg", "DSC_0001.jpg", "DSC_0002.jpg"})
        EXPECT_TRUE(QFile::exists(unsaved() + QLatin1Char('/') + QLatin1String(name)));

    // Once it is closed, the next failure has an alert of its own again.
    alerts()[0]->done(QMessageBox::Ok);
    delete alerts()[0];
    delegate->controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg"));
    ASSERT_EQ(alerts().size(), 1);
    EXPECT_TRUE(alerts()[0]->informativeText().isEmpty());
}

TEST(UnsavedFolderTest, LivesInTheUsersDataFolder) {
    EXPECT_EQ(ApplicationDelegate::defaultUnsavedFolder(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  QStringLiteral("/Glimmerbox/Unsaved"));
}

// Files get the mode the umask allows, and the umask is never changed to find it
// out: another thread creating a file meanwhile would get the wrong mode.
TEST(NewFileWriterTest, FileModeFollowsTheUmaskWithoutChangingIt) {
    QTemporaryDir folder;
    const mode_t before = ::umask(027);
    gUmaskCalls = 0;
    QString error;
    const QString path = folder.filePath(QStringLiteral("DSC_0001.nef"));
    const NewFileResult result = writeNewFile(path, QByteArray("raw"), &error);
    const int calls = gUmaskCalls;
    ::umask(before);
    ASSERT_EQ(result, NewFileResult::Written) << error.toStdString();
    EXPECT_EQ(calls, 0) << "the process umask was changed while writing";
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

} // namespace
