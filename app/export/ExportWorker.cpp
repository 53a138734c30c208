/*
 * Holds the import queue on the worker thread and imports one request per event-loop turn. Each
 * new request schedules importNext, which runs the import, pops the request, emits importFinished
 * and schedules the next one. m_importScheduled keeps at most one importNext pending. m_exit, set
 * by exit(), stops both accepting and importing.
 */
#include "ExportWorker.h"

#include "ExportApplication.h"
#include "ImportScripts.h"

namespace glimmerbox {

ExportWorker::ExportWorker(PhotoApplicationHost& host) : m_host(host) {}

void ExportWorker::exportImageAtPathWithOptions(const ExportRequest& request) {
    if (m_exit)
        return;
    m_queue.push_back(request);
    scheduleImport();
}

QList<ExportRequest> ExportWorker::exit() {
    m_exit = true;
    QList<ExportRequest> left(m_queue.begin(), m_queue.end());
    m_queue.clear();
    return left;
}

void ExportWorker::scheduleImport() {
    if (m_importScheduled || m_queue.empty())
        return;
    m_importScheduled = true;
    // Going through the event loop lets a queued exit request be taken between two imports.
    QMetaObject::invokeMethod(this, &ExportWorker::importNext, Qt::QueuedConnection);
}

void ExportWorker::importNext() {
    m_importScheduled = false;
    if (m_exit || m_queue.empty())
        return;
    const ExportRequest request = m_queue.front();
    const bool imported = exportImageAtPath(request.path, request.application, request.project,
                                            request.launch, request.create);
    // The request is popped only after its import returns.
    m_queue.pop_front();
    emit importFinished(request, imported);
    scheduleImport();
}

bool ExportWorker::exportImageAtPath(const QString& path, int application, const QString& project,
                                     bool launch, bool create) {
    if (!isValidExportApplication(application))
        return false;
    if (!applicationRunning(application, launch))
        return false;
    // Any valid number other than iPhoto is Aperture here.
    const QString script = application == ExportApplicationIPhoto
                               ? iPhotoImportScript(path, project, create)
                               : apertureImportScript(path, project, create);
    const std::optional<QString> result = m_host.runScript(script);
    // An import counts only when the script answers the expected text; no answer counts as a
    // failure.
    return result && *result == QLatin1String(kScriptImportedResult);
}

bool ExportWorker::applicationRunning(int application, bool launch) {
    const QString identifier = bundleIdentifierOfApplication(application);
    if (m_host.isApplicationRunning(identifier))
        return true;
    if (!launch)
        return false;
    // The script runs right after the launch; nothing waits for the application to
    // be ready beyond the launch itself.
    return m_host.launchApplicationHidden(identifier);
}

} // namespace glimmerbox
