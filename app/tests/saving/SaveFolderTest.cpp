// A save folder on a disk that goes away mid-shoot and comes back, with the simulated
// camera through the whole application: the choice is kept, the going is said once,
// and the pictures and the leftovers of killed writes go back to it.

#include "CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using namespace glimmerbox;
using namespace glimmerbox::testing;

namespace {

class SaveFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(card()));
        rig.defaults.setValue(key(kSaveFolderKey), card());
        ASSERT_TRUE(rig.launchWithCamera());
    }

    // The folder the user chose, on the disk that is unplugged and plugged in again.
    QString card() const { return rig.root.filePath(QStringLiteral("Card/DCIM")); }
    QString unplugged() const { return rig.root.filePath(QStringLiteral("Unplugged")); }

    // Takes a picture and returns where it was saved.
    QString shoot() {
        QSignalSpy shown(rig.delegate.get(), &ApplicationDelegate::filePathChanged);
        rig.control()->capture();
        EXPECT_TRUE(waitUntil([&] { return shown.count() > 0 && !rig.control()->busy(); }));
        return rig.delegate->filePath();
    }

    QList<QMessageBox*> missingFolderAlerts() const {
        QList<QMessageBox*> alerts = visibleAlerts();
        alerts.removeIf([](QMessageBox* alert) {
            return alert->text() != QStringLiteral("The save folder is missing");
        });
        return alerts;
    }

    DelegateRig rig{APP_TEST_BUNDLES_DIR, "model=D90;attach=0;size=360x240"};
};

TEST_F(SaveFolderTest, VanishedSaveFolderIsKeptSaidOnceAndReturnedTo) {
    EXPECT_EQ(QFileInfo(shoot()).absolutePath(), card());

    // The disk is unplugged: its folder is gone.
    ASSERT_TRUE(QDir().rename(rig.root.filePath(QStringLiteral("Card")), unplugged()));
    const QString first = shoot();
    EXPECT_EQ(QFileInfo(first).absolutePath(), rig.saveFolder());
    EXPECT_GT(QFileInfo(first).size(), 0);
    EXPECT_EQ(rig.defaults.stringForKey(key(kSaveFolderKey)), card()) << "the choice is kept";
    const QList<QMessageBox*> alerts = missingFolderAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->icon(), QMessageBox::Critical);
    EXPECT_TRUE(alerts[0]->informativeText().contains(card()));
    EXPECT_TRUE(alerts[0]->informativeText().contains(rig.saveFolder()));
    closeAlerts();

    // Once said is enough while it stays away.
    EXPECT_EQ(QFileInfo(shoot()).absolutePath(), rig.saveFolder());
    EXPECT_TRUE(missingFolderAlerts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(card())) << "the missing folder is not made anew";

    // A write killed on the disk just before it went left a whole picture behind.
    const QByteArray picture(4096, 'k');
    {
        QFile leftover(unplugged() + QStringLiteral("/DCIM/.DSC_0042.jpg.q7w2e9r4t1-4096"));
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write(picture);
    }
    // Plugged in again: pictures go back to it, and the leftover is seen to.
    ASSERT_TRUE(QDir().rename(unplugged(), rig.root.filePath(QStringLiteral("Card"))));
    EXPECT_EQ(QFileInfo(shoot()).absolutePath(), card());
    EXPECT_EQ(readFile(card() + QStringLiteral("/DSC_0042.jpg")), picture);
    EXPECT_TRUE(missingFolderAlerts().isEmpty());

    // Unplugged once more: said once more.
    ASSERT_TRUE(QDir().rename(rig.root.filePath(QStringLiteral("Card")), unplugged()));
    EXPECT_EQ(QFileInfo(shoot()).absolutePath(), rig.saveFolder());
    EXPECT_EQ(missingFolderAlerts().size(), 1);
    EXPECT_EQ(rig.defaults.integerForKey(key(kSaveIndexKey)), 5);
}

// A write killed in the default folder while it stood in for the missing one left a
// whole picture behind: the next start puts it under its name, although the chosen
// folder is back.
TEST(SaveFolderStandInTest, LeftoverInTheStandInFolderIsRecoveredAtLaunch) {
    QTemporaryDir noBundles;
    DelegateRig rig(QFile::encodeName(noBundles.path()));
    const QString card = rig.root.filePath(QStringLiteral("Card"));
    ASSERT_TRUE(QDir().mkpath(card));
    ASSERT_TRUE(QDir().mkpath(rig.saveFolder()));
    rig.defaults.setValue(key(kSaveFolderKey), card);
    const QByteArray picture(4096, 's');
    {
        QFile leftover(rig.saveFolder() + QStringLiteral("/.DSC_0017.jpg.q7w2e9r4t1-4096"));
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write(picture);
    }
    rig.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(readFile(rig.saveFolder() + QStringLiteral("/DSC_0017.jpg")), picture);
}

// A disk mounted at a folder (a tmpfs), unmounted and mounted again by the test.
// Mounting needs root: the test fails, saying so, without it.
class MountedDisk {
public:
    explicit MountedDisk(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        QDir().mkpath(folder);
    }
    ~MountedDisk() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    MountedDisk(const MountedDisk&) = delete;
    MountedDisk& operator=(const MountedDisk&) = delete;

    // Empty when done, else why not.
    std::string mount() {
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=4m,mode=0755") != 0)
            return std::string("cannot mount a tmpfs (needs root): ") + std::strerror(errno);
        m_mounted = true;
        return {};
    }
    std::string unmount() {
        if (::umount2(m_folder.constData(), 0) != 0)
            return std::string("cannot unmount: ") + std::strerror(errno);
        m_mounted = false;
        return {};
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

QStringList picturesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QList<QMessageBox*> missingFolderAlerts() {
    QList<QMessageBox*> alerts = visibleAlerts();
    alerts.removeIf([](QMessageBox* alert) {
        return alert->text() != QStringLiteral("The save folder is missing");
    });
    return alerts;
}

// Takes a picture with `delegate` and returns the folder it was saved in.
QString shootInto(ApplicationDelegate& delegate) {
    delegate.controlDidCaptureJPEGImageWithData(nullptr, "jpeg");
    return QFileInfo(delegate.filePath()).absolutePath();
}

// The save folder is a disk mounted in the home folder: unmounted, its empty mount
// point stays. Pictures go to the stand-in folder with one alert, also after a
// restart while it is unmounted, and back to the disk once it is mounted again.
TEST(SaveFolderMountTest, UnmountedSaveFolderCountsAsMissingAlsoAfterARestart) {
    QTemporaryDir noBundles;
    DelegateRig rig(QFile::encodeName(noBundles.path()));
    const QString disk = rig.root.filePath(QStringLiteral("home/Disk"));
    MountedDisk mounted(disk);
    ASSERT_EQ(mounted.mount(), "");
    rig.defaults.setValue(key(kSaveFolderKey), disk);
    rig.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(shootInto(*rig.delegate), disk);

    ASSERT_EQ(mounted.unmount(), "");
    EXPECT_EQ(shootInto(*rig.delegate), rig.saveFolder());
    EXPECT_EQ(missingFolderAlerts().size(), 1);
    EXPECT_EQ(picturesIn(disk), QStringList()) << "nothing hides under the mount point";
    closeAlerts();

    rig.delegate->applicationWillTerminate();
    rig.delegate.reset();
    rig.defaults.synchronize();
    {
        SCOPED_TRACE("restarted while unmounted");
        UserDefaults defaults(rig.root.filePath(QStringLiteral("defaults.ini")));
        ApplicationDelegate restarted(defaults);
        defaults.registerDefaults({{key(kSaveFolderKey), rig.saveFolder()}});
        restarted.setAlertWindow(&rig.window);
        restarted.applicationDidFinishLaunching();
        EXPECT_EQ(shootInto(restarted), rig.saveFolder());
        EXPECT_EQ(missingFolderAlerts().size(), 1);
        EXPECT_EQ(picturesIn(disk), QStringList());
        closeAlerts();

        ASSERT_EQ(mounted.mount(), "");
        EXPECT_EQ(shootInto(restarted), disk) << "back when the disk is";
        EXPECT_TRUE(missingFolderAlerts().isEmpty());
        EXPECT_EQ(defaults.stringForKey(key(kSaveFolderKey)), disk) << "the choice is kept";
        restarted.applicationWillTerminate();
    }
    rig.delegate = std::make_unique<ApplicationDelegate>(rig.defaults);
}

// A disk mounted on the chosen folder after it was chosen is the user's new disk:
// pictures go onto it; once it is unmounted again the folder counts as missing.
TEST(SaveFolderMountTest, DiskMountedOnTheChosenFolderIsTaken) {
    QTemporaryDir noBundles;
    DelegateRig rig(QFile::encodeName(noBundles.path()));
    const QString folder = rig.root.filePath(QStringLiteral("home/Shoot"));
    ASSERT_TRUE(QDir().mkpath(folder));
    rig.defaults.setValue(key(kSaveFolderKey), folder);
    rig.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(shootInto(*rig.delegate), folder);

    MountedDisk mounted(folder);
    ASSERT_EQ(mounted.mount(), "");
    EXPECT_EQ(shootInto(*rig.delegate), folder);
    EXPECT_EQ(picturesIn(folder).size(), 1) << "the picture is on the new disk";
    EXPECT_TRUE(missingFolderAlerts().isEmpty());

    ASSERT_EQ(mounted.unmount(), "");
    EXPECT_EQ(shootInto(*rig.delegate), rig.saveFolder());
    EXPECT_EQ(missingFolderAlerts().size(), 1);
}

} // namespace
