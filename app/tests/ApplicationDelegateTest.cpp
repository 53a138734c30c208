/*
 * Tests the application delegate's launch-to-termination cycle: whether camera control loads,
 * where captures are saved, and how its temporary folder is chosen and cleaned up. Camera modules
 * are found through the GLIMMERBOX_BUNDLES_DIR environment variable, so an empty folder gives a
 * delegate with no camera control. Each test builds the delegate on a throwaway defaults file,
 * then moves the save folder into the test's root. It then calls applicationDidFinishLaunching,
 * drives capture callbacks or the simulated camera, and calls applicationWillTerminate. Leftovers
 * of killed runs are planted on disk beforehand to check what launch and termination recover.
 */
#include "ApplicationDelegate.h"
#include "ApplicationDefaults.h"
#include "MainWindow.h"
#include "TemporaryFolder.h"
#include "WindowTestSupport.h"

#include "ProcessTemporaryFolder.h"

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace glimmerbox;

namespace {

using glimmerbox::testing::readFile;
using glimmerbox::testing::ScopedEnvironment;
using glimmerbox::testing::waitUntil;
using glimmerbox::testing::writeFileOrFail;

// Points the camera-module loader at `folder` for the life of the object.
class BundlesFolder : public ScopedEnvironment {
public:
    explicit BundlesFolder(const QByteArray& folder)
        : ScopedEnvironment("GLIMMERBOX_BUNDLES_DIR", folder) {}
};

// Every test gets a fresh root folder, so the defaults file, save folder and Unsaved folder never
// touch the user's real ones.
class ApplicationDelegateTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    // Declared after root because members are built in declaration order; root must exist before
    // its path names the defaults file.
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    QString saveFolder() const { return root.filePath(QStringLiteral("Pictures")); }

    // The registered save folder, moved out of the real home once the delegate has
    // registered the table.
    void redirectSaveFolder() {
        // The test relies on this registration replacing the delegate's own save-folder default
        // with one inside root, so it must run after the delegate is constructed.
        defaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder()}});
    }
};

TEST_F(ApplicationDelegateTest, RunsWithoutCameraControlWhenModulesAreMissing) {
    QTemporaryDir emptyBundles;
    // An empty modules folder leaves nothing to load, which is how a delegate without camera
    // control is made.
    BundlesFolder bundles(QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    redirectSaveFolder();
    ASSERT_EQ(delegate.control(), nullptr);
    // A fresh defaults file shows that the constructor registered the default save format.
    EXPECT_EQ(defaults.integerForKey(QLatin1String(kSaveFormatKey)), 42);

    MainWindow window(delegate, defaults);
    // With no camera control, the main window must show a label saying so instead.
    const auto labels = window.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text() == QStringLiteral("Camera control is not available.");
    }));

    const QString temporary = delegate.temporaryDirectory();
    // The temporary folder is already named at construction, under XDG_CACHE_HOME; its privacy is
    // only checked after launch.
    ASSERT_TRUE(temporary.startsWith(qEnvironmentVariable("XDG_CACHE_HOME")));
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(tonalith::isPrivateFolder(temporary));

    // Pictures handed over by camera control are saved and shown.
    QSignalSpy shown(&delegate, &ApplicationDelegate::filePathChanged);
    // A null control is passed because the capture callbacks are driven by hand here, with no
    // camera behind them.
    delegate.controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg bytes"));
    // The save count starts at zero in a fresh defaults file, so the first picture is DSC_0000.
    const QString expected = saveFolder() + QStringLiteral("/DSC_0000.jpg");
    EXPECT_EQ(delegate.filePath(), expected);
    EXPECT_EQ(shown.count(), 1);
    QFile saved(expected);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("jpeg bytes"));

    delegate.applicationWillTerminate();
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_TRUE(QFileInfo::exists(expected)) << "saved pictures outlive the temporary folder";
}

TEST_F(ApplicationDelegateTest, OpensCameraControlAtLaunchAndClosesAtTermination) {
    BundlesFolder bundles(APP_TEST_BUNDLES_DIR);
    // An empty simulated-camera setting is still enough for the modules to yield a control whose
    // delegate is this application delegate.
    ScopedEnvironment simulated("GLIMMERBOX_SIM_CAMERA", "");
    ApplicationDelegate delegate(defaults);
    ASSERT_NE(delegate.control(), nullptr);
    EXPECT_EQ(delegate.control()->delegate(), &delegate);
    EXPECT_TRUE(delegate.answers(NikonControlDelegate::Method::DidCaptureRAWAndJPEGImage));

    // The control's thread exists only between launch and termination: null before, running after
    // launch, null again once terminated.
    EXPECT_EQ(delegate.control()->thread(), nullptr);
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.control()->thread(), nullptr);
    EXPECT_TRUE(delegate.control()->thread()->isRunning());
    delegate.applicationWillTerminate();
    EXPECT_EQ(delegate.control()->thread(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(delegate.temporaryDirectory()));
}

TEST_F(ApplicationDelegateTest, ShotOfSimulatedCameraIsSavedAndShown) {
    BundlesFolder bundles(APP_TEST_BUNDLES_DIR);
    // Unlike the empty setting above, this one names a camera model, so a capture can actually
    // produce a picture.
    ScopedEnvironment camera("GLIMMERBOX_SIM_CAMERA", "model=D90;attach=0");
    ApplicationDelegate delegate(defaults);
    redirectSaveFolder();
    NikonControl* control = delegate.control();
    ASSERT_NE(control, nullptr);
    delegate.applicationDidFinishLaunching();
    // Capturing before the simulated camera reports connected and idle could race its attach, so
    // the test waits for both.
    ASSERT_TRUE(waitUntil([&] { return control->connected() && !control->busy(); }));

    QSignalSpy shown(&delegate, &ApplicationDelegate::filePathChanged);
    control->capture();
    // Waiting for idle as well as the signal makes sure the save has finished before the file is
    // checked.
    ASSERT_TRUE(waitUntil([&] { return shown.count() > 0 && !control->busy(); }));

    const QFileInfo saved(delegate.filePath());
    EXPECT_EQ(saved.absolutePath(), saveFolder());
    // Only the base name is compared, so the test does not depend on which image format the camera
    // delivers.
    EXPECT_EQ(saved.completeBaseName(), QStringLiteral("DSC_0000"));
    EXPECT_GT(saved.size(), 0);
    // One saved picture advances the stored save index from 0 to 1.
    EXPECT_EQ(defaults.integerForKey(QLatin1String(kSaveIndexKey)), 1);
    delegate.applicationWillTerminate();
}

TEST_F(ApplicationDelegateTest, FailedSaveShowsCriticalAlert) {
    QTemporaryDir emptyBundles;
    BundlesFolder bundles(QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    // A plain file at the save-folder path makes creating DSC_0000.nef inside it fail.
    const QString notAFolder = root.filePath(QStringLiteral("file"));
    {
        // The scope closes the file, so only an empty regular file remains at that path.
        QFile file(notAFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    defaults.setValue(QLatin1String(kSaveFolderKey), notAFolder);
    QWidget window;
    window.show();
    delegate.setAlertWindow(&window);

    delegate.controlDidCaptureRAWImageWithData(nullptr, QByteArray("raw"));

    // The alert is found as a child of the alert window, so it must be parented there; there must
    // be exactly one, critical and non-modal, naming the path that could not be written.
    const auto alerts = window.findChildren<QMessageBox*>();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->icon(), QMessageBox::Critical);
    EXPECT_EQ(alerts[0]->windowModality(), Qt::NonModal);
    EXPECT_TRUE(alerts[0]->text().contains(notAFolder + QStringLiteral("/DSC_0000.nef")));
    alerts[0]->close();
}

// Two Glimmerbox programs at once: the second's start leaves the first's waiting
// captures alone, and each has its own folder.
TEST_F(ApplicationDelegateTest, SecondRunningProgramKeepsTheFirstsCaptures) {
    QTemporaryDir emptyBundles;
    BundlesFolder bundles(QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate first(defaults);
    redirectSaveFolder();
    first.applicationDidFinishLaunching();
    // A capture waiting in the first program's temporary folder, as if its import had not run yet.
    const QString waiting = first.temporaryDirectory() + QStringLiteral("/DSC_0001.nef");
    writeFileOrFail(waiting, "waits for its import");

    {
        ApplicationDelegate second(defaults);
        EXPECT_NE(second.temporaryDirectory(), first.temporaryDirectory());
        // The second launch must treat the first's folder as belonging to a running program, not
        // as an ended run's leftovers to rescue.
        second.applicationDidFinishLaunching();
        EXPECT_EQ(readFile(waiting), "waits for its import");
        second.applicationWillTerminate();
        EXPECT_FALSE(QFileInfo::exists(second.temporaryDirectory()));
    }
    EXPECT_EQ(readFile(waiting), "waits for its import");
    // Had the second launch rescued it, the waiting capture would have been moved into the save
    // folder.
    EXPECT_FALSE(QFileInfo::exists(saveFolder() + QStringLiteral("/DSC_0001.nef")));
    first.applicationWillTerminate();
}

// Captures an ended run left behind reach the save folder at the next launch,
// never replacing a picture there; then their folder goes.
TEST_F(ApplicationDelegateTest, CapturesOfAnEndedRunAreRescuedAtLaunch) {
    QTemporaryDir emptyBundles;
    BundlesFolder bundles(QFile::encodeName(emptyBundles.path()));
    QString abandoned;
    {
        // A folder made the same way the delegate makes its own; keep() leaves it on disk when the
        // object goes, as a killed run would.
        tonalith::ProcessTemporaryFolder ended{QLatin1String(kApplicationIdentifier)};
        ASSERT_TRUE(ended.isValid());
        abandoned = ended.path();
        // No slash is added because path() is used here as ending in one.
        writeFileOrFail(abandoned + QStringLiteral("DSC_0003.nef"), "raw 3");
        writeFileOrFail(abandoned + QStringLiteral("DSC_0004.jpg"), "jpeg 4");
        ended.keep(); // the program was killed
    }
    ASSERT_TRUE(QDir().mkpath(saveFolder()));
    // Takes the name of one capture being rescued, so that capture must go under a free name
    // beside it.
    writeFileOrFail(saveFolder() + QStringLiteral("/DSC_0004.jpg"), "an earlier picture");

    ApplicationDelegate delegate(defaults);
    redirectSaveFolder();
    delegate.applicationDidFinishLaunching();

    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0003.nef")), "raw 3");
    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0004.jpg")), "an earlier picture");
    // The clash is settled by adding " 2" before the extension; the earlier picture is left
    // untouched.
    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0004 2.jpg")), "jpeg 4");
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    // Rescue removes only the ended run's folder, never the new run's own.
    EXPECT_TRUE(QFileInfo::exists(delegate.temporaryDirectory()));
    delegate.applicationWillTerminate();
}

// A hidden file as a killed writer leaves it: ".<name>.<random>-<size>", holding all
// `size` bytes when the write had finished.
void writeLeftover(const QString& folder, const QString& name, const QByteArray& content,
                   qint64 size) {
    // For example, name DSC_0028.jpg with size 4096 but only 100 bytes written gives a hidden file
    // whose length falls short of its suffix, which marks the write as cut short.
    writeFileOrFail(QStringLiteral("%1/.%2.q7w2e9r4t1-%3").arg(folder, name).arg(size), content);
}

QStringList hiddenFiles(const QString& folder) {
    // Listing with QDir::Hidden also returns ordinary files, so the next line keeps only names
    // starting with a dot.
    QStringList hidden = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    hidden.removeIf([](const QString& name) { return !name.startsWith(QLatin1Char('.')); });
    // A file named .lock is not a picture leftover and is left out of the count.
    hidden.removeAll(QStringLiteral(".lock"));
    return hidden;
}

// Writes that a kill ended between their flush and their move into place left whole
// pictures in hidden files, in the save folder and in an ended run's temporary
// folder: the next launch puts them under their names (or free names beside them);
// pictures whose write was cut short are kept in the Unsaved folder as incomplete.
TEST_F(ApplicationDelegateTest, LeftoversOfKilledWritesAreRecoveredAtLaunch) {
    QTemporaryDir emptyBundles;
    BundlesFolder bundles(QFile::encodeName(emptyBundles.path()));
    const QByteArray picture(4096, 'w');
    ASSERT_TRUE(QDir().mkpath(saveFolder()));
    writeLeftover(saveFolder(), QStringLiteral("DSC_0027.jpg"), picture, picture.size());
    // Declares 4096 bytes but holds 100, so it counts as incomplete.
    writeLeftover(saveFolder(), QStringLiteral("DSC_0028.jpg"), picture.left(100), picture.size());
    QString abandoned;
    {
        tonalith::ProcessTemporaryFolder ended{QLatin1String(kApplicationIdentifier)};
        ASSERT_TRUE(ended.isValid());
        abandoned = ended.path();
        writeLeftover(abandoned, QStringLiteral("DSC_0030.nef"), picture, picture.size());
        // Its whole content matches its declared size of 7, and it shares a name with the
        // save-folder leftover, so it ends up as DSC_0027 2.jpg.
        writeLeftover(abandoned, QStringLiteral("DSC_0027.jpg"), "jpeg 27", 7);
        // Holds 10 of its 4096 declared bytes, so it goes to the Unsaved folder instead of the
        // save folder.
        writeLeftover(abandoned, QStringLiteral("DSC_0031.nef"), picture.left(10), 4096);
        ended.keep(); // the program was killed
    }

    ApplicationDelegate delegate(defaults);
    redirectSaveFolder();
    const QString unsaved = root.filePath(QStringLiteral("Unsaved"));
    // Set before launch, because the leftovers are recovered during applicationDidFinishLaunching.
    delegate.saver().setUnsavedFolder(unsaved);
    delegate.applicationDidFinishLaunching();

    EXPECT_EQ(readFile(unsaved + QStringLiteral("/DSC_0028 (incomplete).jpg")), picture.left(100));
    EXPECT_EQ(readFile(unsaved + QStringLiteral("/DSC_0031 (incomplete).nef")), picture.left(10));
    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0027.jpg")), picture);
    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0027 2.jpg")), "jpeg 27");
    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0030.nef")), picture);
    // Only DSC_0027.jpg, DSC_0027 2.jpg and DSC_0030.nef may be there; the incomplete DSC_0028
    // went to Unsaved.
    EXPECT_EQ(QDir(saveFolder()).entryList(QDir::Files).size(), 3);
    EXPECT_TRUE(hiddenFiles(saveFolder()).isEmpty())
        << hiddenFiles(saveFolder()).join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    delegate.applicationWillTerminate();
}

// A new picture saved under the path already shown (the old one deleted and the
// number reset) is shown: the viewer, histogram and inspector are told again.
TEST_F(ApplicationDelegateTest, NewPictureUnderTheShownPathIsShown) {
    QTemporaryDir emptyBundles;
    BundlesFolder bundles(QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    redirectSaveFolder();
    delegate.applicationDidFinishLaunching();
    QSignalSpy shown(&delegate, &ApplicationDelegate::filePathChanged);
    delegate.controlDidCaptureJPEGImageWithData(nullptr, QByteArray("first"));
    const QString path = saveFolder() + QStringLiteral("/DSC_0000.jpg");
    ASSERT_EQ(delegate.filePath(), path);
    ASSERT_TRUE(QFile::remove(path));
    // With the old file deleted and the count reset, the next capture gets DSC_0000.jpg again, the
    // same path as before.
    delegate.resetSaveCount();
    delegate.controlDidCaptureJPEGImageWithData(nullptr, QByteArray("second"));
    EXPECT_EQ(delegate.filePath(), path);
    // The signal must fire again even though the path string did not change, so the views reload
    // the new picture.
    EXPECT_EQ(shown.count(), 2);
    EXPECT_EQ(readFile(path), "second");
    delegate.applicationWillTerminate();
}

// Records each export request instead of running it, so captures stay waiting in the temporary
// folder.
class FinalPathImportQueue : public ImportQueue {
public:
    // Only application 2 is accepted, which matches the value stored under the import-application
    // key below.
    bool isValidApplication(int application) const override { return application == 2; }
    void exportImageAtPath(const QString& path, int, const QString&, bool, bool,
                           const QString& finalPath) override {
        finalPaths.insert(path, finalPath);
    }
    QHash<QString, QString> finalPaths;
};

// Captures whose import never ran are moved to their final paths at termination
// instead of being deleted with the folder.
TEST_F(ApplicationDelegateTest, WaitingCapturesAreRescuedAtTermination) {
    QTemporaryDir emptyBundles;
    BundlesFolder bundles(QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    redirectSaveFolder();
    FinalPathImportQueue queue;
    delegate.saver().setImportQueue(&queue);
    // Selecting a valid import application makes each save go through the queue with a final path.
    defaults.setValue(QLatin1String(kImportApplicationNameKey), 2);
    delegate.applicationDidFinishLaunching();

    delegate.controlDidCaptureJPEGImageWithData(nullptr, QByteArray("waiting jpeg"));
    delegate.controlDidCaptureRAWImageWithData(nullptr, QByteArray("waiting raw"));
    ASSERT_EQ(queue.finalPaths.size(), 2);
    // Every queued source path lies in the temporary folder, because the import has not moved it
    // yet.
    for (auto it = queue.finalPaths.cbegin(); it != queue.finalPaths.cend(); ++it)
        ASSERT_TRUE(it.key().startsWith(delegate.temporaryDirectory()));
    // Someone took one of the final names meanwhile.
    writeFileOrFail(saveFolder() + QStringLiteral("/DSC_0001.nef"), "someone else's");

    const QString temporary = delegate.temporaryDirectory();
    delegate.applicationWillTerminate();
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0000.jpg")), "waiting jpeg");
    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0001.nef")), "someone else's");
    // At termination the waiting RAW capture finds DSC_0001.nef taken and moves to the free name
    // DSC_0001 2.nef.
    EXPECT_EQ(readFile(saveFolder() + QStringLiteral("/DSC_0001 2.nef")), "waiting raw");
}

// A shared temporary location where the folder's name is another user's folder or a
// link: the program works in a private folder of its own and touches nothing there.
TEST_F(ApplicationDelegateTest, TemporaryFolderIsPrivateWhateverTmpdirHolds) {
    QTemporaryDir emptyBundles;
    BundlesFolder bundles(QFile::encodeName(emptyBundles.path()));
    QTemporaryDir shared;
    // Points TMPDIR at a folder the test controls, where the program's usual folder name can be
    // planted first.
    ScopedEnvironment tmpdir("TMPDIR", QFile::encodeName(shared.path()));
    const QString planted = shared.filePath(QLatin1String(kApplicationIdentifier));
    const QString victim = shared.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(QDir().mkpath(victim));
    writeFileOrFail(victim + QStringLiteral("/keep.nef"), "keep");
    // As root, the planted folder can really belong to another user and be writable by anyone;
    // otherwise a symlink to the victim folder takes its place.
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir().mkpath(planted));
        ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), 0777), 0);
        ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
    } else {
        std::cout << "[ NOTE     ] not root: a link stands in for another user's folder\n";
        ASSERT_TRUE(QFile::link(victim, planted));
    }

    ApplicationDelegate delegate(defaults);
    redirectSaveFolder();
    delegate.applicationDidFinishLaunching();
    const QString temporary = delegate.temporaryDirectory();
    ASSERT_FALSE(temporary.isEmpty());
    // The delegate's folder must not lie inside the planted name or, after links are resolved,
    // inside the victim folder.
    EXPECT_FALSE(temporary.startsWith(planted + QLatin1Char('/')));
    EXPECT_FALSE(QFileInfo(temporary).canonicalFilePath().startsWith(victim));
    EXPECT_TRUE(tonalith::isPrivateFolder(temporary));
    // Both the temporary folder and the folder holding it must pass the privacy check.
    EXPECT_TRUE(tonalith::isPrivateFolder(QFileInfo(temporary).absolutePath()));
    delegate.applicationWillTerminate();
    // Termination deletes only its own folder, so the victim's file and the planted entry must
    // both remain.
    EXPECT_EQ(readFile(victim + QStringLiteral("/keep.nef")), "keep");
    EXPECT_TRUE(QFileInfo::exists(planted));
}

} // namespace
