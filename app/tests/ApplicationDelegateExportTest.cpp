// The application delegate with its export manager and export plug-ins: imports with
// the host of this platform (no photo application is installed, so a choice of one
// means no import) and with a stand-in application whose imports fail (the capture
// must land in the save folder), the delegate's result handlers, and the hand-over of
// captures to the plug-ins.

#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "ExportPlugIn.h"
#include "MainWindow.h"
#include "StandInPhotoHost.h"
#include "TemporaryFolder.h"
#include "WindowTestSupport.h"

#include "ProcessTemporaryFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <sys/stat.h>

using namespace glimmerbox;
using namespace std::chrono_literals;

namespace {

using glimmerbox::testing::readFile;
using glimmerbox::testing::ScopedEnvironment;
using glimmerbox::testing::waitUntil;
using glimmerbox::testing::writeFileOrFail;

// Everything in a folder but the lock of a process's temporary folder.
QStringList entriesWithoutLock(const QString& folder) {
    // Hidden and system entries count too, so a note such as ".merging" is seen; names are sorted,
    // so the list compares directly with an ordered one.
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    names.removeAll(QStringLiteral(".lock"));
    return names;
}

// The root holds the store's ini file and the save folder; the empty folder serves as a bundles
// and plug-ins folder holding nothing.
class ApplicationDelegateExportTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QTemporaryDir emptyFolder;
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    // No camera and no plug-ins unless a test says otherwise.
    std::unique_ptr<ScopedEnvironment> bundles =
        std::make_unique<ScopedEnvironment>("GLIMMERBOX_BUNDLES_DIR", emptyFolder.path().toUtf8());
    ScopedEnvironment plugIns{"GLIMMERBOX_PLUGINS_DIR", emptyFolder.path().toUtf8()};

    // Nothing creates this folder until a capture or a move needs it.
    QString saveFolder() const { return root.filePath(QStringLiteral("Pictures")); }

    // Registers the table, then points the save folder below the test's folder and
    // chooses iPhoto as import application; with `failingImports` the delegate imports
    // into a stand-in iPhoto whose every import fails.
    void chooseIPhoto(ApplicationDelegate* failingImports = nullptr) {
        // Registered, not set, so the save folder stays the table's value and the user's choice
        // stays unset.
        defaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder()}});
        // The value 2 is the application the tests later ask isApplicationInstalled and the
        // handlers about.
        defaults.setValue(QLatin1String(kImportApplicationNameKey), 2);
        if (failingImports)
            failingImports->setPhotoApplicationHost(
                std::make_unique<glimmerbox::testing::StandInPhotoHost>(false));
    }
};

// The manager exists from construction but gets its thread only at launch; termination stops the
// thread and clears it.
TEST_F(ApplicationDelegateExportTest, ManagerRunsFromLaunchToTermination) {
    ApplicationDelegate delegate(defaults);
    ExportManager* manager = delegate.exportManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->delegate(), &delegate);
    EXPECT_EQ(manager->thread(), nullptr);
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(manager->thread(), nullptr);
    EXPECT_TRUE(manager->thread()->isRunning());
    delegate.applicationWillTerminate();
    EXPECT_EQ(manager->thread(), nullptr);
}

TEST_F(ApplicationDelegateExportTest, ImportedFileIsRemovedAfterTheDelayNotBefore) {
    ApplicationDelegate delegate(defaults);
    chooseIPhoto();
    delegate.applicationDidFinishLaunching();
    const QString finalPath = saveFolder() + QStringLiteral("/DSC_0000.jpg");
    // Each file is reported imported with the same final path, so only the removal delay decides
    // when it goes.
    const auto imported = [&](const QString& name) {
        const QString path = delegate.temporaryDirectory() + QLatin1Char('/') + name;
        writeFileOrFail(path, "imported");
        delegate.exportManagerDidExportImageAtPath(delegate.exportManager(), path, 2,
                                                   QStringLiteral("Glimmerbox"), finalPath);
        return path;
    };

    // One imported with a delay no test outlasts, then one with a short delay: when the
    // second has gone after its delay, the first, imported earlier, must still be there.
    delegate.setImportedFileRemovalDelay(std::chrono::hours(1));
    const QString kept = imported(QStringLiteral("DSC_0000.jpg"));
    EXPECT_TRUE(QFileInfo::exists(kept)) << "not removed at once";
    // The delay is read per file: the earlier file keeps its hour while the next gets 300 ms.
    delegate.setImportedFileRemovalDelay(300ms);
    const QString removed = imported(QStringLiteral("DSC_0001.jpg"));
    EXPECT_TRUE(QFileInfo::exists(removed)) << "not removed at once";
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(removed); }));
    EXPECT_TRUE(QFileInfo::exists(kept)) << "removed before its delay";
    // An imported file is never moved to its final path, even after its removal.
    EXPECT_FALSE(QFileInfo::exists(finalPath)) << "the photo application keeps it";
    delegate.applicationWillTerminate();
}

TEST_F(ApplicationDelegateExportTest, ImportedFilesWaitingForRemovalGoAtTermination) {
    ApplicationDelegate delegate(defaults);
    chooseIPhoto();
    delegate.applicationDidFinishLaunching();
    const QString path = delegate.temporaryDirectory() + QStringLiteral("/DSC_0000.jpg");
    writeFileOrFail(path, "imported");
    delegate.exportManagerDidExportImageAtPath(delegate.exportManager(), path, 2,
                                               QStringLiteral("Glimmerbox"),
                                               saveFolder() + QStringLiteral("/DSC_0000.jpg"));
    delegate.applicationWillTerminate();
    // The pending removal happens at termination instead of after the delay, and the file is not
    // moved into the save folder either.
    EXPECT_TRUE(entriesWithoutLock(saveFolder()).isEmpty()) << "an imported file is not kept twice";
}

// A taken final path gets a space and a counter before the extension: "DSC_0007.jpg" taken gives
// "DSC_0007 2.jpg", and both taken gives "DSC_0007 3.jpg".
TEST_F(ApplicationDelegateExportTest, FileThatWasNotImportedMovesToItsFinalPathAtOnce) {
    struct Case {
        const char* name;
        QStringList existing; // in the save folder before the move
        QString expected;     // where the file lands
    };
    const Case cases[] = {
        {"final path free", {}, "DSC_0007.jpg"},
        {"final path taken", {"DSC_0007.jpg"}, "DSC_0007 2.jpg"},
        {"final path and next taken", {"DSC_0007.jpg", "DSC_0007 2.jpg"}, "DSC_0007 3.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh save folder and its own delegate, so no case sees
        // another's files.
        QDir(saveFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(saveFolder()));
        for (const QString& name : c.existing)
            writeFileOrFail(saveFolder() + QLatin1Char('/') + name, "other");
        ApplicationDelegate delegate(defaults);
        chooseIPhoto();
        delegate.applicationDidFinishLaunching();
        const QString path = delegate.temporaryDirectory() + QStringLiteral("/DSC_0007.jpg");
        writeFileOrFail(path, "capture");

        // The file moves inside this call, so the checks below need no wait.
        delegate.exportManagerDidNotExportImageAtPath(
            delegate.exportManager(), path, 2, QStringLiteral("Glimmerbox"),
            saveFolder() + QStringLiteral("/DSC_0007.jpg"));
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(readFile(saveFolder() + QLatin1Char('/') + c.expected), "capture");
        // Files already in the save folder are never overwritten by the move.
        for (const QString& name : c.existing)
            EXPECT_EQ(readFile(saveFolder() + QLatin1Char('/') + name), "other");
        delegate.applicationWillTerminate();
    }
}

// With iPhoto chosen and an iPhoto that refuses every import, every capture of the
// simulated camera waits in the temporary folder, fails to import and ends in the save
// folder under the name it would have had without the import; the viewer follows it.
TEST_F(ApplicationDelegateExportTest, EveryCaptureEndsInTheSaveFolderWhenImportsFail) {
    // Replaced before the delegate is built, so the delegate finds the test bundles and with them
    // the simulated camera.
    bundles = std::make_unique<ScopedEnvironment>("GLIMMERBOX_BUNDLES_DIR", APP_TEST_BUNDLES_DIR);
    ScopedEnvironment camera("GLIMMERBOX_SIM_CAMERA", "model=D90;attach=0");
    ApplicationDelegate delegate(defaults);
    EXPECT_FALSE(delegate.exportManager()->isApplicationInstalled(2)) << "not on this desktop";
    chooseIPhoto(&delegate);
    EXPECT_TRUE(delegate.exportManager()->isApplicationInstalled(2));
    NikonControl* control = delegate.control();
    ASSERT_NE(control, nullptr);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return control->connected() && !control->busy(); }));

    const QStringList expected = {"DSC_0000.jpg", "DSC_0001.jpg", "DSC_0002.jpg"};
    // Each capture waits until the save folder holds one more file and the camera is idle, so the
    // numbers follow the shot order 0000, 0001, 0002.
    for (int shot = 0; shot < expected.size(); ++shot) {
        control->capture();
        ASSERT_TRUE(waitUntil([&] {
            return entriesWithoutLock(saveFolder()).size() == shot + 1 && !control->busy();
        })) << "shot "
            << shot;
    }
    EXPECT_EQ(entriesWithoutLock(saveFolder()), expected);
    for (const QString& name : expected)
        EXPECT_GT(QFileInfo(saveFolder() + QLatin1Char('/') + name).size(), 0);
    // Failed imports were moved out, not copied, so the temporary folder ends empty.
    EXPECT_TRUE(entriesWithoutLock(delegate.temporaryDirectory()).isEmpty());
    // The viewer follows the file to its place in the save folder, not the temporary path it was
    // written at.
    EXPECT_EQ(delegate.filePath(), saveFolder() + QStringLiteral("/DSC_0002.jpg"));
    delegate.applicationWillTerminate();
    EXPECT_EQ(entriesWithoutLock(saveFolder()), expected);
}

// Twelve shots, every third of them (0, 3, 6, 9) a RAW+JPEG pair.
TEST_F(ApplicationDelegateExportTest, QuittingWithImportsQueuedLosesNoCapture) {
    ApplicationDelegate delegate(defaults);
    chooseIPhoto(&delegate);
    delegate.applicationDidFinishLaunching();
    // Handed over one after the other without returning to the event loop, so that
    // the imports are still queued, running or reporting when the program quits.
    constexpr int kShots = 12;
    for (int shot = 0; shot < kShots; ++shot) {
        if (shot % 3 == 0)
            delegate.controlDidCaptureRAWImageWithDataAndJPEGImageWithData(
                nullptr, QByteArray("raw ") + QByteArray::number(shot),
                QByteArray("jpeg ") + QByteArray::number(shot));
        else
            delegate.controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg ") +
                                                                     QByteArray::number(shot));
    }
    delegate.applicationWillTerminate();

    // The temporary folder itself is gone after termination, with no capture left in it.
    EXPECT_FALSE(QFileInfo::exists(delegate.temporaryDirectory()));
    for (int shot = 0; shot < kShots; ++shot) {
        SCOPED_TRACE(shot);
        // Each shot takes one number, and both files of a pair share it: shot 3 gives DSC_0003.jpg
        // and DSC_0003.nef.
        const QString stem =
            saveFolder() + QStringLiteral("/DSC_%1").arg(shot, 4, 10, QLatin1Char('0'));
        EXPECT_EQ(readFile(stem + QStringLiteral(".jpg")),
                  QByteArray("jpeg ") + QByteArray::number(shot));
        if (shot % 3 == 0) {
            EXPECT_EQ(readFile(stem + QStringLiteral(".nef")),
                      QByteArray("raw ") + QByteArray::number(shot));
        }
    }
    // Twelve JPEG files and four RAW files: 16 entries.
    EXPECT_EQ(entriesWithoutLock(saveFolder()).size(), kShots + kShots / 3);
}

// Copies two sample plug-in bundles into a fresh folder, made readable and executable with mode
// 0755, and points the plug-ins variable there, overriding the base fixture's empty folder.
class PlugInsOfDelegateTest : public ApplicationDelegateExportTest {
protected:
    // The body runs after the members are built, so the plug-in folder already exists here.
    PlugInsOfDelegateTest() {
        ::chmod(QFile::encodeName(plugInFolder.path()).constData(), 0755);
        for (const char* name : {"SamplePlain.GlimmerboxExport", "SampleMenu.GlimmerboxExport"}) {
            const QString target = plugInFolder.filePath(QLatin1String(name));
            QFile::copy(QStringLiteral(APP_TEST_PLUGINS_DIR "/") + QLatin1String(name), target);
            ::chmod(QFile::encodeName(target).constData(), 0755);
        }
    }
    static QStringList exported(ExportPlugIn* plugIn) {
        // Reads the list of URLs the sample plug-ins keep as a property of their object.
        return dynamic_cast<QObject*>(plugIn)->property("exportedURLs").toStringList();
    }

    QTemporaryDir plugInFolder;
    ScopedEnvironment plugInsHere{"GLIMMERBOX_PLUGINS_DIR", plugInFolder.path().toUtf8()};
};

TEST_F(PlugInsOfDelegateTest, RawAndJpegShotIsHandedOverOnceAsTheRawFile) {
    ApplicationDelegate delegate(defaults);
    defaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder()}});
    ASSERT_EQ(delegate.exportPlugIns().size(), 2);
    delegate.applicationDidFinishLaunching();

    // A pair reaches each plug-in once, as the URL of the RAW file.
    delegate.controlDidCaptureRAWImageWithDataAndJPEGImageWithData(nullptr, "raw", "jpeg");
    const QStringList expected{
        QUrl::fromLocalFile(saveFolder() + QStringLiteral("/DSC_0000.nef")).toString()};
    for (ExportPlugIn* plugIn : delegate.exportPlugIns())
        EXPECT_EQ(exported(plugIn), expected);

    // With an import application chosen, the file handed over waits in the temporary
    // folder.
    defaults.setValue(QLatin1String(kImportApplicationNameKey), 2);
    delegate.setPhotoApplicationHost(
        std::make_unique<glimmerbox::testing::StandInPhotoHost>(false));
    delegate.controlDidCaptureJPEGImageWithData(nullptr, "jpeg");
    for (ExportPlugIn* plugIn : delegate.exportPlugIns()) {
        const QStringList urls = exported(plugIn);
        ASSERT_EQ(urls.size(), 2);
        EXPECT_EQ(urls[1], QUrl::fromLocalFile(delegate.temporaryDirectory() +
                                               QStringLiteral("/DSC_0001.jpg"))
                               .toString());
    }
    delegate.applicationWillTerminate();
    EXPECT_TRUE(QFileInfo::exists(saveFolder() + QStringLiteral("/DSC_0001.jpg")));
}

TEST_F(PlugInsOfDelegateTest, FailedSaveIsNotHandedOver) {
    ApplicationDelegate delegate(defaults);
    // A plain file in the place of the save folder makes the write fail.
    const QString notAFolder = root.filePath(QStringLiteral("file"));
    writeFileOrFail(notAFolder, "x");
    defaults.setValue(QLatin1String(kSaveFolderKey), notAFolder);
    delegate.controlDidCaptureRAWImageWithData(nullptr, "raw");
    for (ExportPlugIn* plugIn : delegate.exportPlugIns())
        EXPECT_TRUE(exported(plugIn).isEmpty());
    // Closes any window the failed save left open before the next test starts.
    for (QWidget* widget : QApplication::topLevelWidgets())
        widget->close();
}

TEST_F(PlugInsOfDelegateTest, PlugInsMenuIsTheSixthMenuOfTheMainWindow) {
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    const int menusBefore = window.menuBar()->actions().size();
    // The plug-ins menu goes in at index 5, so at least five menus must come before it.
    ASSERT_GE(menusBefore, 5);
    delegate.awakeFromNib(window);
    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), menusBefore + 1);
    EXPECT_EQ(menus[5]->text(), QStringLiteral("Plug-Ins"));
    ASSERT_NE(menus[5]->menu(), nullptr);
    const QList<QAction*> items = menus[5]->menu()->actions();
    // One item is expected though two plug-ins lie in the folder.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Send to Sample"));
}

} // namespace
