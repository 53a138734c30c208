#pragma once
// How the export manager reports the end of each import. Every method is optional:
// the manager asks respondsTo...() before calling the matching method and calls
// nothing a delegate does not answer. All calls arrive on the main thread.

#include <QString>
#include <QVariant>

namespace glimmerbox {

class ExportManager;

class ExportManagerDelegate {
public:
    virtual ~ExportManagerDelegate() = default;

    // The photo application imported the file at `path`.
    virtual bool respondsToDidExportImage() const { return false; }
    virtual void exportManagerDidExportImageAtPath(ExportManager* /*manager*/,
                                                   const QString& /*path*/, int /*application*/,
                                                   const QString& /*project*/,
                                                   const QVariant& /*userInfo*/) {}

    // The file at `path` was not imported: unknown application, application not
    // running, script failure, no worker running, or the manager stopped first.
    virtual bool respondsToDidNotExportImage() const { return false; }
    virtual void exportManagerDidNotExportImageAtPath(ExportManager* /*manager*/,
                                                      const QString& /*path*/, int /*application*/,
                                                      const QString& /*project*/,
                                                      const QVariant& /*userInfo*/) {}

protected:
    ExportManagerDelegate() = default;
    ExportManagerDelegate(const ExportManagerDelegate&) = default;
    ExportManagerDelegate& operator=(const ExportManagerDelegate&) = default;
};

} // namespace glimmerbox
