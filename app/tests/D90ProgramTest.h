#pragma once
// The fixture of the window tests that shoot: the real application delegate and main window
// over the simulated D90 on the "Type0003 Module", with settings of the test's own.

#include "ApplicationDelegate.h"
#include "CameraWorker.h"
#include "MainWindow.h"
#include "NikonControl.h"
#include "UserDefaults.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace glimmerbox::testing {

class D90ProgramTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    ScopedEnvironment bundles{"GLIMMERBOX_BUNDLES_DIR", APP_TEST_BUNDLES_DIR};
    ScopedEnvironment camera{"GLIMMERBOX_SIM_CAMERA", "model=D90;attach=0"};
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    std::unique_ptr<ApplicationDelegate> delegate;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SimCamera> sim;
    NikonControl* control = nullptr;

    // Launches the program over `delegate`, which the test has made with its settings, and
    // with `waitForCamera` returns once the camera is attached, idle and has named its
    // shutter speeds.
    void launch(bool waitForCamera = true,
                const QString& module = QStringLiteral("Type0003 Module")) {
        control = delegate->control();
        ASSERT_NE(control, nullptr);
        window = std::make_unique<MainWindow>(*delegate, defaults);
        delegate->awakeFromNib(*window);
        window->show();
        delegate->applicationDidFinishLaunching();
        sim = std::make_unique<SimCamera>(QStringLiteral(APP_TEST_BUNDLES_DIR), module);
        ASSERT_TRUE(sim->isLoaded());
        if (!waitForCamera)
            return;
        ASSERT_TRUE(waitUntil([&] {
            return control->connected() && !control->busy() && !control->shutterValues().isEmpty();
        }));
    }
    // Returns once the camera worker has taken up everything asked of it before this call,
    // and the main thread has received what the worker sent while doing so.
    bool workerCaughtUp() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(
            control->worker(), [done] { *done = true; }, Qt::QueuedConnection);
        if (!waitUntil([&] { return done->load(); }))
            return false;
        QCoreApplication::sendPostedEvents();
        return true;
    }
    void TearDown() override {
        for (QMessageBox* box : visibleAlerts())
            box->done(QMessageBox::Ok);
        if (delegate)
            delegate->applicationWillTerminate();
        window.reset();
        delegate.reset();
    }
};

} // namespace glimmerbox::testing
