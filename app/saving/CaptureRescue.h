#pragma once
// Rescue of captures: moves pictures that wait in a temporary folder to where the
// user finds them, the save folder, never replacing a file there. Used at launch
// (the folders of ended processes), at termination (captures of this run whose
// import or merge has not happened), and by anyone left holding a capture it can
// no longer deliver (an import that failed, a request dropped at stop).
//
// Main thread or any one thread at a time; no state.

#include "FileMove.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace glimmerbox {

// Moves the capture at `path` to `finalPath` or, when that name is taken, to a free
// name beside it ("DSC_0005 2.nef", "DSC_0005 3.nef", ...). Never replaces a file
// and never leaves a partial one. Returns the capture's new path, or an empty
// string when it could not be moved; it then stays at `path`.
QString rescueCapture(const QString& path, const QString& finalPath);

struct RescueReport {
    QStringList rescued;    // where the pictures now are
    QStringList incomplete; // cut pictures of killed writes, kept in the fallback folder
    QStringList leftBehind; // captures that could not be moved, still in the folder
    QHash<QString, QString> moved; // where each rescued capture was -> where it is now
    // The pictures of each series whose merge a killed run cut off, where they are now.
    QList<QStringList> unmergedSeries;
};

// Whether the file at `path` holds a whole picture of the kind `finalName`'s
// extension names: a JPEG that runs from its start to its end marker, a camera RAW
// file whose sensor data LibRaw reads to the end. Of any other kind, wholeness
// cannot be told: false.
bool isWholePicture(const QString& path, const QString& finalName);

// Puts what writers killed before they finished left in `folder` in place
// (tonalith::recoverUnfinishedFiles): whole pictures under their names, pictures of
// the older hidden form that are not whole into `incompleteFolder` under a name that
// says so (left alone when it is empty).
tonalith::LeftoverReport recoverLeftovers(const QString& folder, const QString& incompleteFolder);

// Rescues every capture in `folder`: first the complete pictures that killed writes
// left in hidden files are put under their names (unfinished ones are removed, cut
// ones of the older form go to `fallbackFolder` as incomplete), then
// every regular file that is not hidden (the lock is) goes to the final path that
// `finalPaths` gives for it (keyed by its current path), else to its own file name
// in `saveFolder`; when that fails (no room, no access), to its name in
// `fallbackFolder` when one is given (tonalith::movePicture).
RescueReport rescueCaptures(const QString& folder, const QString& saveFolder,
                            const QHash<QString, QString>& finalPaths = {},
                            const QString& fallbackFolder = QString());

} // namespace glimmerbox
