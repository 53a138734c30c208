// The photographer's road through the real camera path: the program, configured with
// nothing, loads the libgphoto2 module, which finds the test camera library's Nikon body
// through libgphoto2; a shot from the Capture menu is saved byte for byte and shown. Dials
// turned on the body show in the settings bar, a full camera memory is said in its own
// words, and a program killed at any step of a shot leaves the picture on disk or on the
// camera, from where the next start takes it.
#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "CameraTexts.h"
#include "GphotoCameraControl.h"
#include "ImageViewer.h"
#include "MainWindow.h"
#include "ModuleLoader.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <string>

using namespace glimmerbox;
using namespace glimmerbox::testing;

namespace {

// libgphoto2 reads and writes its settings below $HOME, and the module its journal in the data
// folder: a home of this test program's own, never put back, since a camera worker may still
// write there after a test has ended.
void useTestHome() {
    static QTemporaryDir home;
    static const bool made = [] {
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        return QDir(home.path()).mkpath(QStringLiteral(".gphoto"));
    }();
    ASSERT_TRUE(home.isValid() && made);
}

TEST(GphotoWindowTest, ShotFromTheMenuThroughLibgphoto2IsSavedAndShown) {
    QTemporaryDir root;
    QTemporaryDir camera;
    ASSERT_TRUE(root.isValid() && camera.isValid());
    useTestHome();
    // Nothing chooses the simulated camera: the program takes real cameras.
    qunsetenv("GLIMMERBOX_SIM_CAMERA");
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", GPHOTO_WINDOW_TEST_BUNDLES_DIR);
    ScopedEnvironment camlibs("CAMLIBS", GPHOTO_WINDOW_TEST_CAMLIBS_DIR);
    ScopedEnvironment iolibs("IOLIBS", GPHOTO_WINDOW_TEST_IOLIBS_DIR);
    ASSERT_EQ(activeModuleSet(), ModuleSet::Gphoto);

    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    ApplicationDelegate delegate(defaults);
    const QString saveFolder = root.filePath(QStringLiteral("Pictures"));
    defaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder}});
    NikonControl* control = delegate.control();
    ASSERT_NE(control, nullptr) << "the libgphoto2 module was not loaded";

    const std::string path =
        std::string(GPHOTO_WINDOW_TEST_BUNDLES_DIR) + "/" + kGphotoModuleName + ".bundle";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto addPort =
        reinterpret_cast<decltype(&GphotoCamera_AddPort)>(dlsym(module, "GphotoCamera_AddPort"));
    dlclose(module);
    ASSERT_NE(addPort, nullptr);
    addPort("Nikon DSC D750", ("disk:" + camera.path()).toUtf8().constData());

    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    delegate.applicationDidFinishLaunching();

    ASSERT_TRUE(waitUntil([&] { return control->connected() && !control->busy(); }));
    ASSERT_TRUE(waitUntil([&] {
        const auto labels = window.findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
            return label->text().contains(QStringLiteral("D750"));
        });
    }));
    ASSERT_TRUE(waitUntil([&] { return window.action(MainWindow::Action::Capture)->isEnabled(); }));
    window.action(MainWindow::Action::Capture)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !delegate.filePath().isEmpty() && !control->busy(); }));

    const QFileInfo saved(delegate.filePath());
    EXPECT_EQ(saved.absolutePath(), saveFolder);
    QFile savedFile(saved.filePath());
    QFile takenFile(camera.filePath(QStringLiteral("taken/DSC_0001.JPG")));
    ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly) && takenFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = savedFile.readAll();
    EXPECT_GT(bytes.size(), 1000);
    EXPECT_EQ(bytes, takenFile.readAll()) << "saved byte for byte as the camera made it";

    ImageViewer* viewer = window.imageView();
    ASSERT_TRUE(
        waitUntil([&] { return viewer->path() == saved.filePath() && !viewer->isLoading(); }));
    EXPECT_FALSE(viewer->image().isNull());
    delegate.applicationWillTerminate();
}

} // namespace

namespace {

void addTestCamera(const QString& cameraFolder) {
    const std::string path =
        std::string(GPHOTO_WINDOW_TEST_BUNDLES_DIR) + "/" + kGphotoModuleName + ".bundle";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto addPort =
        reinterpret_cast<decltype(&GphotoCamera_AddPort)>(dlsym(module, "GphotoCamera_AddPort"));
    dlclose(module);
    ASSERT_NE(addPort, nullptr);
    addPort("Nikon DSC D750", ("disk:" + cameraFolder).toUtf8().constData());
}

// The whole program on the test camera in `cameraFolder`, saving below `root`.
class ProgramOnTestCamera {
public:
    // Saves into `saveFolder`, by default root/Pictures.
    ProgramOnTestCamera(const QString& root, const QString& cameraFolder,
                        const QString& saveFolder = QString())
        : m_defaults(root + QStringLiteral("/defaults.ini")) {
        m_delegate = std::make_unique<ApplicationDelegate>(m_defaults);
        m_defaults.registerDefaults(
            {{QLatin1String(kSaveFolderKey),
              saveFolder.isEmpty() ? root + QStringLiteral("/Pictures") : saveFolder}});
        if (control() == nullptr)
            return;
        addTestCamera(cameraFolder);
        m_window = std::make_unique<MainWindow>(*m_delegate, m_defaults);
        m_delegate->awakeFromNib(*m_window);
        m_window->show();
        m_delegate->applicationDidFinishLaunching();
    }
    ~ProgramOnTestCamera() {
        if (m_window)
            m_delegate->applicationWillTerminate();
    }
    NikonControl* control() const { return m_delegate->control(); }
    MainWindow& window() const { return *m_window; }
    bool attached() const {
        return m_window &&
               waitUntil([&] { return control()->connected() && !control()->busy(); }) &&
               waitUntil(
                   [&] { return m_window->action(MainWindow::Action::Capture)->isEnabled(); });
    }

private:
    UserDefaults m_defaults;
    std::unique_ptr<ApplicationDelegate> m_delegate;
    std::unique_ptr<MainWindow> m_window;
};

// The test camera library through the real module; libgphoto2's own settings in a home of
// the test's.
class GphotoProgramTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QTemporaryDir camera;
    std::unique_ptr<ScopedEnvironment> bundles, camlibs, iolibs, data;

    void SetUp() override {
        ASSERT_TRUE(root.isValid() && camera.isValid());
        useTestHome();
        // A data folder of each test's own (the module's journal, the Unsaved folder); the
        // child programs of a test share it.
        data = std::make_unique<ScopedEnvironment>(
            "XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        qunsetenv("GLIMMERBOX_SIM_CAMERA");
        bundles = std::make_unique<ScopedEnvironment>("GLIMMERBOX_BUNDLES_DIR",
                                                      GPHOTO_WINDOW_TEST_BUNDLES_DIR);
        camlibs = std::make_unique<ScopedEnvironment>("CAMLIBS", GPHOTO_WINDOW_TEST_CAMLIBS_DIR);
        iolibs = std::make_unique<ScopedEnvironment>("IOLIBS", GPHOTO_WINDOW_TEST_IOLIBS_DIR);
    }
    void write(const QString& name, const QByteArray& text) const {
        QFile file(camera.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QList<QMessageBox*> visibleAlerts() const {
        QList<QMessageBox*> alerts;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                alerts.append(box);
        return alerts;
    }
};

TEST_F(GphotoProgramTest, DialsTurnedOnTheBodyShowInTheSettingsBar) {
    ProgramOnTestCamera program(root.path(), camera.path());
    ASSERT_TRUE(program.attached());
    QComboBox* aperture = program.window().settingPopUp(QStringLiteral("aperture"));
    QComboBox* compensation = program.window().settingPopUp(QStringLiteral("exposureComp"));
    ASSERT_TRUE(aperture && compensation);
    ASSERT_TRUE(waitUntil([&] { return aperture->currentText() == QStringLiteral("F5.6"); }));
    EXPECT_EQ(compensation->currentText(), QStringLiteral("+0.0 EV"));
    write(QStringLiteral("dial.new"), "f-number f/11\nexposurecompensation 1\n");
    ASSERT_TRUE(QFile::rename(camera.filePath(QStringLiteral("dial.new")),
                              camera.filePath(QStringLiteral("dial"))));
    EXPECT_TRUE(waitUntil([&] {
        return aperture->currentText() == QStringLiteral("F11") &&
               compensation->currentText() == QStringLiteral("+1.0 EV");
    })) << aperture->currentText().toStdString()
        << " " << compensation->currentText().toStdString();
}

TEST_F(GphotoProgramTest, FullCameraMemoryIsSaidInItsOwnWords) {
    ProgramOnTestCamera program(root.path(), camera.path());
    ASSERT_TRUE(program.attached());
    write(QStringLiteral("faults"), "full 1\n");
    program.window().action(MainWindow::Action::Capture)->trigger();
    // At once, not at the release limit: a release that ran out would say something else.
    ASSERT_TRUE(waitUntil([&] { return !visibleAlerts().isEmpty(); }));
    const QMessageBox* alert = visibleAlerts().first();
    EXPECT_EQ(alert->text(), camera::kMemoryFullTitle);
    EXPECT_EQ(alert->informativeText(), camera::kMemoryFullMessage);
    EXPECT_TRUE(program.control()->connected());
    EXPECT_TRUE(QDir(root.filePath(QStringLiteral("Pictures"))).entryList(QDir::Files).isEmpty());
}

// A folder that refuses every write, root's too, as a full or write-protected disk does: the
// folder bound onto itself read-only. Unmounted when it goes.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const QString& folder) : m_path(QFile::encodeName(folder)) {
        if (::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) != 0) {
            m_error = std::strerror(errno);
            return;
        }
        m_bound = true;
        if (::mount(nullptr, m_path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                    nullptr) != 0)
            m_error = std::strerror(errno);
    }
    ~ReadOnlyMount() {
        if (m_bound)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
    // Empty when the folder is read-only now; else why it could not be made so.
    const std::string& error() const { return m_error; }

private:
    QByteArray m_path;
    bool m_bound = false;
    std::string m_error;
};

// A picture that could be saved neither in the save folder nor in the Unsaved folder (both on
// one disk that refuses writes) was deleted from the camera all the same, and so was lost. It
// stays on the camera, and the one alert says so.
TEST_F(GphotoProgramTest, PictureSavedNowhereStaysOnTheCamera) {
    const QString disk = root.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk + QStringLiteral("/Pictures")) &&
                QDir().mkpath(disk + QStringLiteral("/.qttest/share")) &&
                QDir().mkpath(disk + QStringLiteral("/.gphoto")));
    // The home holds the Unsaved folder (below the data folder; the tests' own one in
    // QStandardPaths' test mode) and the save folder.
    ScopedEnvironment home("HOME", QFile::encodeName(disk));
    ScopedEnvironment onDisk("XDG_DATA_HOME",
                             QFile::encodeName(disk + QStringLiteral("/.qttest/share")));
    const ReadOnlyMount readOnly(disk);
    ASSERT_EQ(readOnly.error(), "") << "this test makes a read-only bind mount, which needs root";

    ProgramOnTestCamera program(root.path(), camera.path(), disk + QStringLiteral("/Pictures"));
    ASSERT_TRUE(program.attached());
    program.window().action(MainWindow::Action::Capture)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !visibleAlerts().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return !program.control()->busy(); }));
    EXPECT_TRUE(QFileInfo::exists(camera.filePath(QStringLiteral("card/DSC_0001.JPG"))))
        << "a picture saved nowhere was deleted from the camera";
    ASSERT_TRUE(waitUntil([&] {
        const auto alerts = visibleAlerts();
        return alerts.size() == 1 &&
               alerts.first()->text().contains(QStringLiteral("still on the camera"));
    })) << "one alert says where the picture is";
    const QMessageBox* alert = visibleAlerts().first();
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("The picture could not be saved."));
    EXPECT_TRUE(alert->text().contains(QStringLiteral("saved nowhere")))
        << alert->text().toStdString();
}

// The program run as a child process by the crash table and the quit test below: it shoots
// once when asked, then runs until it is killed; or, asked to quit during the download, quits
// as the Quit command does once the camera has begun to send the picture.
TEST(GphotoChildProgram, DISABLED_RunsUntilKilled) {
    const QString cameraFolder = qEnvironmentVariable("GPHOTO_CHILD_CAMERA");
    const QString root = qEnvironmentVariable("GPHOTO_CHILD_ROOT");
    ASSERT_FALSE(cameraFolder.isEmpty() || root.isEmpty());
    qunsetenv("GLIMMERBOX_SIM_CAMERA");
    ProgramOnTestCamera program(root, cameraFolder);
    ASSERT_TRUE(program.attached());
    if (qEnvironmentVariableIsSet("GPHOTO_CHILD_SHOOT"))
        program.window().action(MainWindow::Action::Capture)->trigger();
    if (qEnvironmentVariableIsSet("GPHOTO_CHILD_QUIT_WHILE_SENDING")) {
        ASSERT_TRUE(waitUntil(
            [&] { return QFileInfo::exists(cameraFolder + QStringLiteral("/sending")); }, 60000));
        // Leaving the scope quits: applicationWillTerminate, then the delegate and its camera
        // control go, then the process exits with the download still under way.
        return;
    }
    // The test that started this process kills it, or ends without doing so: its end closes
    // our standard input, and then this process ends too.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    bool inputEnded = false;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            inputEnded = true;
            input.setEnabled(false);
        }
    });
    waitUntil([&] { return inputEnded; }, -1);
}

// A child process that is killed when it goes out of scope, whatever the test's outcome.
struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    ~Child() { kill(); }
    void kill() const {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(30000);
        }
    }
};

struct CrashCase {
    const char* name;
    const char* hold; // where the camera stops during the shot
    bool savedAtKill; // the program must have the picture on disk by then
};

class GphotoCrashTest : public GphotoProgramTest, public ::testing::WithParamInterface<CrashCase> {
protected:
    void start(Child& started, bool shoot) const {
        QProcess* child = started.process.get();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GPHOTO_CHILD_CAMERA"), camera.path());
        environment.insert(QStringLiteral("GPHOTO_CHILD_ROOT"), root.path());
        if (shoot)
            environment.insert(QStringLiteral("GPHOTO_CHILD_SHOOT"), QStringLiteral("1"));
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_also_run_disabled_tests"),
             QStringLiteral("--gtest_filter=GphotoChildProgram.DISABLED_RunsUntilKilled")});
    }
    // The picture as the camera made it, and whether it is saved in the save folder.
    bool onDisk(const QByteArray& picture) const {
        const QDir saved(root.filePath(QStringLiteral("Pictures")));
        for (const QString& name : saved.entryList(QDir::Files)) {
            QFile file(saved.filePath(name));
            if (file.open(QIODevice::ReadOnly) && file.readAll() == picture)
                return true;
        }
        return false;
    }
    bool onCamera() const {
        return QFileInfo::exists(camera.filePath(QStringLiteral("card/DSC_0001.JPG")));
    }
};

TEST_P(GphotoCrashTest, PictureIsOnDiskOrOnTheCamera) {
    const CrashCase& c = GetParam();
    write(QStringLiteral("config"), "chunk 4096\n"); // a download of several blocks
    write(QStringLiteral("faults"), QByteArray(c.hold) + '\n');
    Child first;
    start(first, true);
    ASSERT_TRUE(first.process->waitForStarted(30000));
    ASSERT_TRUE(waitUntil(
        [&] {
            return QFileInfo::exists(camera.filePath(QStringLiteral("held"))) ||
                   first.process->state() == QProcess::NotRunning;
        },
        90000));
    ASSERT_EQ(first.process->state(), QProcess::Running)
        << "the program ended before the camera held";
    first.kill();
    QFile takenFile(camera.filePath(QStringLiteral("taken/DSC_0001.JPG")));
    ASSERT_TRUE(takenFile.open(QIODevice::ReadOnly));
    const QByteArray picture = takenFile.readAll();
    ASSERT_GT(picture.size(), 1000);
    EXPECT_TRUE(onDisk(picture) || onCamera()) << "the picture is lost";
    if (c.savedAtKill) {
        EXPECT_TRUE(onDisk(picture)) << "deleted from the camera before it was saved";
    }

    // The next start takes what was left on the camera.
    QFile::remove(camera.filePath(QStringLiteral("held")));
    Child next;
    start(next, false);
    ASSERT_TRUE(next.process->waitForStarted(30000));
    EXPECT_TRUE(waitUntil([&] { return onDisk(picture); }, 90000)) << "not saved at the next start";
}

INSTANTIATE_TEST_SUITE_P(KilledAtEachStepOfAShot, GphotoCrashTest,
                         ::testing::Values(CrashCase{"Released", "holdrelease 1", false},
                                           CrashCase{"DuringTheDownload", "holdchunk 2", false},
                                           CrashCase{"Downloaded", "holddownloaded 1", false},
                                           CrashCase{"DeletingOnTheCamera", "holddelete 1", true},
                                           CrashCase{"DeletedOnTheCamera", "holddeleted 1", true}),
                         [](const ::testing::TestParamInfo<CrashCase>& param) {
                             return std::string(param.param.name);
                         });

// A download that outlived the quit's bound (a large RAW over USB 2.0) was still inside the
// libgphoto2 module when the exit handlers destroyed the module's camera connection under it:
// the process wrote into freed memory as it ended. It now ends cleanly, and the picture stays
// on the camera for the next start.
TEST_F(GphotoProgramTest, QuitDuringALongDownloadEndsCleanly) {
    // A RAW alone, about 4 s of download at a block every 20 ms: far past the quit's 2 s.
    write(QStringLiteral("config"), "raw 3000000\nchunk 16384\nchunkdelay 20\n");
    write(QStringLiteral("dial"), "imagequality NEF (Raw)\n");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GPHOTO_CHILD_CAMERA"), camera.path());
    environment.insert(QStringLiteral("GPHOTO_CHILD_ROOT"), root.path());
    environment.insert(QStringLiteral("GPHOTO_CHILD_SHOOT"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GPHOTO_CHILD_QUIT_WHILE_SENDING"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=GphotoChildProgram.DISABLED_RunsUntilKilled")});
    ASSERT_TRUE(child.waitForFinished(180000)) << "the program did not end";
    const std::string output =
        (child.readAllStandardOutput() + child.readAllStandardError()).toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_TRUE(QFileInfo::exists(camera.filePath(QStringLiteral("card/DSC_0001.NEF"))))
        << "the picture stays on the camera";
}

} // namespace
