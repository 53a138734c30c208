#pragma once
// The export manager's worker: keeps the queue of import requests and imports them
// one at a time, oldest first, through the manager's photo-application host.
//
// Thread: created on the manager's thread and moved to the worker thread before its
// first request; from then on every member runs on the worker thread. The queue and
// the exit flag are the worker's alone.

#include "ExportRequest.h"
#include "PhotoApplicationHost.h"

#include <QList>
#include <QObject>

#include <deque>

namespace glimmerbox {

class ExportWorker : public QObject {
    Q_OBJECT
public:
    // `host` must outlive the worker.
    explicit ExportWorker(PhotoApplicationHost& host);

    // Appends a request; the import starts once the imports before it have ended.
    void exportImageAtPathWithOptions(const ExportRequest& request);
    // Ends the worker's imports: nothing more is imported after the one in progress.
    // Returns the requests still queued, oldest first, which will get no result from
    // the worker.
    QList<ExportRequest> exit();

    // One import, synchronously: the script of `application` (2 iPhoto, 1 Aperture;
    // any other number fails at once) runs once the application runs; true when the
    // script reported that it imported the file.
    bool exportImageAtPath(const QString& path, int application, const QString& project,
                           bool launch, bool create);

signals:
    // One import ended; `imported` tells how.
    void importFinished(const glimmerbox::ExportRequest& request, bool imported);

private:
    // Imports the oldest request. Each import is its own event, so requests and the
    // exit request that arrive meanwhile are taken in before the next import starts.
    void importNext();
    void scheduleImport();
    bool applicationRunning(int application, bool launch);

    PhotoApplicationHost& m_host;
    std::deque<ExportRequest> m_queue;
    bool m_exit = false;
    bool m_importScheduled = false;
};

} // namespace glimmerbox
