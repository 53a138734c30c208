// The photographer's road through the real camera path: the program, configured with
// nothing, loads the libgphoto2 module, which finds the test camera library's Nikon body
// through libgphoto2; a shot from the Capture menu is saved byte for byte and shown.
#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "GphotoCameraControl.h"
#include "ImageViewer.h"
#include "MainWindow.h"
#include "ModuleLoader.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <string>

using namespace glimmerbox;
using namespace glimmerbox::testing;

namespace {

TEST(GphotoWindowTest, ShotFromTheMenuThroughLibgphoto2IsSavedAndShown) {
    QTemporaryDir root;
    QTemporaryDir camera;
    ASSERT_TRUE(root.isValid() && camera.isValid());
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

    ASSERT_TRUE(waitUntil([&] { return control->connected() && !control->busy(); }, 30000));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto labels = window.findChildren<QLabel*>();
            return std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
                return label->text().contains(QStringLiteral("D750"));
            });
        },
        10000));
    ASSERT_TRUE(waitUntil([&] { return window.action(MainWindow::Action::Capture)->isEnabled(); }));
    window.action(MainWindow::Action::Capture)->trigger();
    ASSERT_TRUE(
        waitUntil([&] { return !delegate.filePath().isEmpty() && !control->busy(); }, 30000));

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
