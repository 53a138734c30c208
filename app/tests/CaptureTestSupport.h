#pragma once
// What the tests of the capture sequences share, beside WindowTestSupport's helpers: a
// delegate with the simulated camera (or without camera control), a shown main window,
// settings keys, and a wait that sees nothing happen.

#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "EventWait.h"
#include "SelfTimerSound.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLatin1String>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace glimmerbox::testing {

// A settings key named by one of the program's key constants.
inline QString key(const char* name) {
    return QLatin1String(name);
}

// Runs the event loop for `ms` (to see that nothing happens).
inline void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Writes every call into a log the test keeps.
class RecordingSound : public SelfTimerSound {
public:
    explicit RecordingSound(QStringList* log) : m_log(log) {}
    void play() override { m_log->append(QStringLiteral("play")); }
    void stop() override { m_log->append(QStringLiteral("stop")); }
    void setLoops(bool loops) override {
        m_log->append(loops ? QStringLiteral("loop on") : QStringLiteral("loop off"));
    }

private:
    QStringList* m_log;
};

inline void closeAlerts() {
    for (QMessageBox* alert : visibleAlerts())
        alert->close();
    QCoreApplication::processEvents();
}

// One delegate with its own defaults store and save folder, attached to a shown main
// window. `bundles` is the camera-module folder (an empty one: no camera control).
struct DelegateRig {
    explicit DelegateRig(const QByteArray& bundles, const QByteArray& camera = QByteArray())
        : bundlesFolder("GLIMMERBOX_BUNDLES_DIR", bundles),
          simCamera("GLIMMERBOX_SIM_CAMERA", camera) {
        delegate = std::make_unique<ApplicationDelegate>(defaults);
        defaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder()}});
        window.resize(640, 400);
        window.show();
        delegate->setAlertWindow(&window);
        delegate->setSelfTimerSound(std::make_unique<RecordingSound>(&sound));
    }
    ~DelegateRig() {
        closeAlerts();
        delegate->applicationWillTerminate();
        delegate.reset();
    }
    DelegateRig(const DelegateRig&) = delete;
    DelegateRig& operator=(const DelegateRig&) = delete;

    QString saveFolder() const { return root.filePath(QStringLiteral("Pictures")); }
    NikonControl* control() const { return delegate->control(); }

    // Launches and waits until the simulated camera is attached and idle.
    bool launchWithCamera() {
        delegate->applicationDidFinishLaunching();
        return control() != nullptr &&
               waitUntil([this] { return control()->connected() && !control()->busy(); });
    }

    QTemporaryDir root;
    ScopedEnvironment bundlesFolder;
    ScopedEnvironment simCamera;
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    QStringList sound; // the calls made to the countdown's sound
    QWidget window;
    std::unique_ptr<ApplicationDelegate> delegate;
};

} // namespace glimmerbox::testing
