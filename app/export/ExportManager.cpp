/*
 * Runs imports on a worker thread. startManager creates the thread and an ExportWorker over the
 * shared host, and exportImageAtPath posts each request to the worker as a queued call. The
 * worker's importFinished signal comes back queued to importFinished, which calls the matching
 * delegate method. stopManager blocks until the worker hands back its unstarted requests, then
 * ends the thread. It delivers results already posted before reporting those requests as not
 * exported. m_thread is non-null only while a worker exists, and it gates both starting and
 * queuing.
 */
#include "ExportManager.h"

#include "ExportApplication.h"
#include "ExportWorker.h"

#include <QCoreApplication>

namespace glimmerbox {

ExportManager::ExportManager(std::unique_ptr<PhotoApplicationHost> host, QObject* parent)
    : QObject(parent), m_host(std::move(host)) {
    // A null host is replaced with the platform host.
    if (!m_host)
        m_host = std::make_unique<SystemPhotoApplicationHost>();
    // Asked here, before the worker owns the host.
    for (int application : {ExportApplicationAperture, ExportApplicationIPhoto})
        m_installed[application] =
            m_host->isApplicationInstalled(bundleIdentifierOfApplication(application));
    // ExportRequest travels as an argument of the queued importFinished connection, which needs
    // the registered metatype.
    qRegisterMetaType<ExportRequest>();
}

bool ExportManager::isApplicationInstalled(int application) const {
    // The validity check also keeps the index inside the three-entry array.
    return isValidExportApplication(application) && m_installed[application];
}

ExportManager::~ExportManager() {
    // The delegate is cleared first, so the leftover requests that stopManager reports during
    // destruction reach nobody.
    m_delegate = nullptr;
    stopManager();
}

void ExportManager::startManager() {
    if (m_thread != nullptr)
        return;
    m_workerThread = std::make_unique<QThread>();
    m_workerThread->setObjectName(QStringLiteral("ExportManager worker"));
    m_worker = std::make_unique<ExportWorker>(*m_host);
    // The worker is moved before the thread starts, so its queued calls and importNext run on that
    // thread.
    m_worker->moveToThread(m_workerThread.get());
    connect(m_worker.get(), &ExportWorker::importFinished, this, &ExportManager::importFinished,
            Qt::QueuedConnection);
    m_workerThread->start();
    m_thread = m_workerThread.get();
    emit threadChanged();
}

void ExportManager::stopManager() {
    if (m_thread == nullptr)
        return;
    const QList<ExportRequest> left = [this] {
        QList<ExportRequest> requests;
        ExportWorker* worker = m_worker.get();
        // The worker takes this when it next returns to its event loop, after the
        // import in progress. It never waits for this thread, so this cannot deadlock.
        QMetaObject::invokeMethod(
            worker, [worker] { return worker->exit(); }, Qt::BlockingQueuedConnection, &requests);
        return requests;
    }();
    // The worker has already handed back its queue, so quitting does not abandon any request.
    endWorker();
    // The results the worker sent before it took the exit request are still on their
    // way to this thread; they are delivered now, in order, ahead of the requests that
    // were never imported.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    for (const ExportRequest& request : left)
        didNotExportImageAtPathWithOptions(request);
}

void ExportManager::endWorker() {
    // The worker has nothing left to do, so the thread ends at once.
    m_workerThread->quit();
    m_workerThread->wait();
    // The worker is destroyed only after wait() returns, when nothing on its thread can still
    // touch it.
    m_worker.reset();
    m_workerThread.reset();
    m_thread = nullptr;
    emit threadChanged();
}

bool ExportManager::isValidApplication(int application) const {
    return isValidExportApplication(application);
}

void ExportManager::exportImageAtPath(const QString& path, int application, const QString& project,
                                      bool launchApplicationIfNotRunning,
                                      bool createProjectIfNotExists, const QVariant& userInfo) {
    const ExportRequest request{
        path,    application, project, launchApplicationIfNotRunning, createProjectIfNotExists,
        userInfo};
    // With no running worker, the failure is reported synchronously to the delegate.
    if (m_thread == nullptr || !m_thread->isRunning()) {
        didNotExportImageAtPathWithOptions(request);
        return;
    }
    ExportWorker* worker = m_worker.get();
    // The request is captured by value and copied into the worker's queue on the worker thread.
    QMetaObject::invokeMethod(
        worker, [worker, request] { worker->exportImageAtPathWithOptions(request); },
        Qt::QueuedConnection);
}

void ExportManager::exportImageAtPath(const QString& path, int application, const QString& project,
                                      bool launchApplicationIfNotRunning,
                                      bool createProjectIfNotExists, const QString& finalPath) {
    // The final path becomes the user info that comes back with the result.
    exportImageAtPath(path, application, project, launchApplicationIfNotRunning,
                      createProjectIfNotExists, QVariant(finalPath));
}

void ExportManager::importFinished(const ExportRequest& request, bool imported) {
    if (imported)
        didExportImageAtPathWithOptions(request);
    else
        didNotExportImageAtPathWithOptions(request);
}

void ExportManager::didExportImageAtPathWithOptions(const ExportRequest& request) {
    // The delegate is held as a QObject, so it is cast here. The result is null once the delegate
    // is destroyed or when it does not implement the interface.
    auto* target = dynamic_cast<ExportManagerDelegate*>(m_delegate.data());
    if (target != nullptr && target->respondsToDidExportImage())
        target->exportManagerDidExportImageAtPath(this, request.path, request.application,
                                                  request.project, request.userInfo);
}

void ExportManager::didNotExportImageAtPathWithOptions(const ExportRequest& request) {
    auto* target = dynamic_cast<ExportManagerDelegate*>(m_delegate.data());
    if (target != nullptr && target->respondsToDidNotExportImage())
        target->exportManagerDidNotExportImageAtPath(this, request.path, request.application,
                                                     request.project, request.userInfo);
}

} // namespace glimmerbox
