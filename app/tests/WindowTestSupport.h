#pragma once
// Helpers that the program's tests share: a scoped environment variable, bounded waits that
// keep the event loop running (for a condition, for a window's next paint), the simulated
// camera's control functions, and files written to and read from a folder. The test sources
// are compiled several to a unit, so a helper they share is defined here once.

#include "EventWait.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QApplication>
#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>

namespace glimmerbox::testing {

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

// Runs the event loop until `done` answers true or `timeoutMs` passed.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = kEventWaitMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Returns once `window` has been painted after this call, false on timeout. The paint comes
// after the geometry changes and layout requests made before the call, so by then the window
// is laid out as it is shown.
bool waitForRepaint(QWidget& window, int timeoutMs = kEventWaitMs);

// The control functions of one loaded simulated module ("D200 Module").
class SimCamera {
public:
    SimCamera(const QString& bundlesFolder, const QString& module);
    // The module must already be loaded (camera control loads it).
    bool isLoaded() const { return m_handle != nullptr; }
    void injectResult(uint32_t command, uint32_t param, int32_t result, uint32_t times) const;
    void setImageSize(uint32_t width, uint32_t height) const;
    void changeValue(uint32_t capability, uint32_t value) const;
    // A camera of `model` attaches at the module's next poll.
    void attach(const char* model) const;
    void setChunkSize(uint32_t bytes) const;
    // The camera goes now, or during the next transfer after `chunks` blocks.
    void detach() const;
    void detachDuringTransfer(uint32_t chunks) const;

private:
    void* symbol(const char* name) const;
    void* m_handle = nullptr;
};

// A JPEG of `size` with a left-to-right ramp in red and a top-to-bottom one in green,
// carrying the EXIF orientation `orientation` (1: none) when it is not 0.
QByteArray rampJpeg(QSize size, int orientation = 0);

bool writeFile(const QString& path, const QByteArray& data);
// writeFile that reports a file it cannot write as a fatal failure of the calling test,
// naming `path`, rather than returning it.
void writeFileOrFail(const QString& path, const QByteArray& data);
// The file's bytes; "<missing>" when it cannot be read, so that a comparison with any
// expected content, an empty one included, fails.
QByteArray readFile(const QString& path);

// The visible critical alerts, newest last.
inline QList<QMessageBox*> visibleAlerts() {
    QList<QMessageBox*> alerts;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box && box->isVisible())
            alerts.append(box);
    }
    return alerts;
}

} // namespace glimmerbox::testing
