#pragma once
// One import: travels by value from the caller to the export worker and back to the
// main thread with its result, and is handed to nobody else.

#include <QMetaType>
#include <QString>
#include <QVariant>

namespace glimmerbox {

struct ExportRequest {
    QString path;        // the file to import
    int application = 0; // an ExportApplication number
    QString project;     // Aperture project or iPhoto album
    bool launch = false; // launch the application when it is not running
    bool create = false; // create the project or album when it does not exist
    QVariant userInfo;   // the caller's value, handed back with the result
};

} // namespace glimmerbox

Q_DECLARE_METATYPE(glimmerbox::ExportRequest)
