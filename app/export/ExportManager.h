#pragma once
// Imports saved captures into a photo-library application (Aperture into a project,
// iPhoto into an album) on a worker thread of its own, one file at a time in the
// order they were asked for, so that a slow import never holds up the interface.
// Each result goes to the delegate on the main thread.
//
// Threads: the manager lives on the main thread and is used there only. The worker
// (ExportWorker) owns the queue; requests reach it as queued calls and results come
// back as queued signals.

#include "ExportManagerDelegate.h"
#include "ExportRequest.h"
#include "ImageSaver.h"
#include "PhotoApplicationHost.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <memory>

namespace glimmerbox {

class ExportWorker;

class ExportManager : public QObject, public ImportQueue {
    Q_OBJECT
    // The worker thread; null while none runs. Signals on every start and stop.
    Q_PROPERTY(QThread* thread READ thread NOTIFY threadChanged)

public:
    // Imports go through `host`; none means the host of this platform.
    explicit ExportManager(std::unique_ptr<PhotoApplicationHost> host = nullptr,
                           QObject* parent = nullptr);
    // Stops the worker as stopManager() does, without reporting to the delegate.
    ~ExportManager() override;

    // Not owned; held weakly. It must answer ExportManagerDelegate to hear anything.
    QObject* delegate() const { return m_delegate; }
    void setDelegate(QObject* delegate) { m_delegate = delegate; }

    QThread* thread() const { return m_thread; }

    // Starts the worker thread; does nothing while it runs.
    void startManager();
    // Asks the worker to end and blocks until it has taken the request, that is after
    // the import in progress, if any. The results of the imports that ended before are
    // delivered first; then every request still queued is reported as not exported, so
    // the caller keeps its file. Does nothing while no worker runs.
    void stopManager();

    // True for 1 (Aperture) and 2 (iPhoto) only.
    bool isValidApplication(int application) const override;
    // Whether the host found the application installed when the manager was made.
    bool isApplicationInstalled(int application) const override;

    // Queues the import of the file at `path` into `project` of `application`.
    // `userInfo` comes back with the result. With no worker running, the failure is
    // reported at once, before this returns.
    void exportImageAtPath(const QString& path, int application, const QString& project,
                           bool launchApplicationIfNotRunning, bool createProjectIfNotExists,
                           const QVariant& userInfo);
    // The same with the file's final path in the save folder as user info.
    void exportImageAtPath(const QString& path, int application, const QString& project,
                           bool launchApplicationIfNotRunning, bool createProjectIfNotExists,
                           const QString& finalPath) override;

signals:
    void threadChanged();

private:
    void importFinished(const ExportRequest& request, bool imported);
    void didExportImageAtPathWithOptions(const ExportRequest& request);
    void didNotExportImageAtPathWithOptions(const ExportRequest& request);
    void endWorker();

    std::unique_ptr<PhotoApplicationHost> m_host;
    bool m_installed[3] = {false, false, false}; // by ExportApplication
    QPointer<QObject> m_delegate;
    std::unique_ptr<QThread> m_workerThread;
    std::unique_ptr<ExportWorker> m_worker;
    QThread* m_thread = nullptr; // m_workerThread while it runs
};

} // namespace glimmerbox
