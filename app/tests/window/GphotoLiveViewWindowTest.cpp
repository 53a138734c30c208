// The whole program over the libgphoto2 module and the test camera library, as a photographer
// meets two things a real body does: live view that the body cannot give, and a long exposure
// that keeps the body busy for a minute (played here at a twentieth of its time).
#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "GphotoCameraControl.h"
#include "LiveViewPanel.h"
#include "LiveViewView.h"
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
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <utility>

using namespace glimmerbox;
using namespace glimmerbox::testing;
using Action = MainWindow::Action;

namespace {

class GphotoLiveViewWindowTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QTemporaryDir camera; // the test camera's outside world
    ScopedEnvironment bundles{"GLIMMERBOX_BUNDLES_DIR", GPHOTO_WINDOW_TEST_BUNDLES_DIR};
    ScopedEnvironment camlibs{"CAMLIBS", GPHOTO_WINDOW_TEST_CAMLIBS_DIR};
    ScopedEnvironment iolibs{"IOLIBS", GPHOTO_WINDOW_TEST_IOLIBS_DIR};
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    std::unique_ptr<ApplicationDelegate> delegate;
    std::unique_ptr<MainWindow> window;
    NikonControl* control = nullptr;
    decltype(&GphotoCamera_SetTimeScale) setTimeScale = nullptr;

    QString saveFolder() const { return root.filePath(QStringLiteral("Pictures")); }

    void write(const QString& name, const QByteArray& text) const {
        QFile file(camera.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Turns the body's dials: put in place whole, as the camera may read it at any time.
    void turnDials(const QByteArray& lines) const {
        write(QStringLiteral("dial.new"), lines);
        ASSERT_TRUE(QFile::rename(camera.filePath(QStringLiteral("dial.new")),
                                  camera.filePath(QStringLiteral("dial"))));
    }
    QByteArray read(const QString& name) const {
        QFile file(camera.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The program, configured with nothing, finds the test camera's D750.
    void start() {
        ASSERT_TRUE(root.isValid() && camera.isValid());
        qunsetenv("GLIMMERBOX_SIM_CAMERA");
        ASSERT_EQ(activeModuleSet(), ModuleSet::Gphoto);
        delegate = std::make_unique<ApplicationDelegate>(defaults);
        defaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder()}});
        control = delegate->control();
        ASSERT_NE(control, nullptr) << "the libgphoto2 module was not loaded";
        const std::string path =
            std::string(GPHOTO_WINDOW_TEST_BUNDLES_DIR) + "/" + kGphotoModuleName + ".bundle";
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        auto addPort = reinterpret_cast<decltype(&GphotoCamera_AddPort)>(
            dlsym(module, "GphotoCamera_AddPort"));
        setTimeScale = reinterpret_cast<decltype(&GphotoCamera_SetTimeScale)>(
            dlsym(module, "GphotoCamera_SetTimeScale"));
        dlclose(module);
        ASSERT_NE(addPort, nullptr);
        ASSERT_NE(setTimeScale, nullptr);
        addPort("Nikon DSC D750", ("disk:" + camera.path()).toUtf8().constData());

        window = std::make_unique<MainWindow>(*delegate, defaults);
        delegate->awakeFromNib(*window);
        window->show();
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return control->connected() && !control->busy(); }));
        ASSERT_TRUE(waitUntil([&] { return window->action(Action::Capture)->isEnabled(); }));
    }

    void TearDown() override {
        for (QMessageBox* box : visibleAlerts())
            box->done(QMessageBox::Ok);
        if (setTimeScale)
            setTimeScale(1.0);
        if (delegate)
            delegate->applicationWillTerminate();
        window.reset();
        delegate.reset();
    }

    bool captureCommandsEnabled() const {
        for (Action action :
             {Action::Capture, Action::SelfTimer, Action::Bracketing, Action::Interval})
            if (!window->action(action)->isEnabled())
                return false;
        return true;
    }
};

// The body gives no live-view picture: before, the panel stayed blank, the module asked
// libgphoto2 for a preview ten times a second for ever, and the capture commands stayed
// greyed until live view was stopped by hand.
TEST_F(GphotoLiveViewWindowTest, LiveViewTheBodyCannotGiveEndsAndCaptureComesBack) {
    write(QStringLiteral("nopreview"), {});
    start();
    window->action(Action::ToggleLiveView)->trigger();
    LiveViewView* view = window->liveViewView();
    ASSERT_TRUE(window->liveViewPanel()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return view->canLiveView(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->liveViewPanel()));
    // The start control in the view's top-right corner.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() - 8, 8));
    EXPECT_FALSE(window->action(Action::Capture)->isEnabled()) << "locked while it starts";

    ASSERT_TRUE(waitUntil([&] { return !view->message().isEmpty(); }));
    EXPECT_TRUE(view->message().startsWith(QStringLiteral("Live view stopped")))
        << view->message().toStdString();
    EXPECT_FALSE(view->inLiveView());
    ASSERT_TRUE(waitUntil([&] { return captureCommandsEnabled(); }))
        << "Capture, Self-Timer, Bracketing and Interval are available again";
    const QByteArray previews = read(QStringLiteral("previews"));
    // Two turns of the aperture dial, each shown only after a poll of the camera that came
    // after it: by the second, frames asked for ten times a second would have been asked.
    QComboBox* aperture = window->settingPopUp(QStringLiteral("aperture"));
    ASSERT_NE(aperture, nullptr);
    for (const auto& [dial, shown] :
         {std::pair{"f-number f/11\n", "F11"}, std::pair{"f-number f/8\n", "F8"}}) {
        turnDials(dial);
        ASSERT_TRUE(waitUntil([&] { return aperture->currentText() == QLatin1String(shown); }))
            << aperture->currentText().toStdString();
    }
    EXPECT_EQ(read(QStringLiteral("previews")), previews) << "no preview is asked for any more";
    EXPECT_TRUE(visibleAlerts().isEmpty()) << "said in the panel, not in an alert";

    window->action(Action::Capture)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !delegate->filePath().isEmpty() && !control->busy(); }));
    QFile saved(delegate->filePath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), read(QStringLiteral("taken/DSC_0001.JPG")));
}

// 30 s with long-exposure noise reduction keeps a body busy about a minute, longer than the
// fixed 45 s the release wait used to allow: the shot was reported failed while the body
// still exposed, and its picture came to nobody.
TEST_F(GphotoLiveViewWindowTest, LongExposureWithNoiseReductionIsSavedNotFailed) {
    write(QStringLiteral("config"), "exposure 50\nnoisereduction 1\n");
    start();
    setTimeScale(0.05);
    control->setValue(QStringLiteral("shutterSelected"), 51u); // "30"
    ASSERT_TRUE(
        waitUntil([&] { return read(QStringLiteral("settings")).contains("shutterspeed2 30\n"); }));
    window->action(Action::Capture)->trigger();
    ASSERT_TRUE(
        waitUntil([&] { return !delegate->filePath().isEmpty() && !control->busy(); }, 60000));
    QFile saved(delegate->filePath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), read(QStringLiteral("taken/DSC_0001.JPG")));
    EXPECT_EQ(QFileInfo(saved).absolutePath(), saveFolder());
    EXPECT_TRUE(visibleAlerts().isEmpty()) << "no \"Unable to capture\" for a shot that worked";
}

} // namespace
