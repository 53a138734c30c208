#pragma once
// Putting a file at a path without ever replacing what is there and without ever
// leaving a partial file behind, and the one move of a picture that every layer
// uses. Shared by the compositor (its result) and the application (captures
// written, imported, kept after a series or rescued).
//
// Files being written are hidden files beside their target, ".<name>.<tag>", locked
// (flock) by their writer until they are in place or removed. A writer that is
// killed leaves its file behind; recoverUnfinishedFiles() puts a complete one under
// its name at the next start.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace tonalith {

enum class MoveResult {
    Moved,             // the file is at the destination and no longer at its source
    DestinationExists, // something is at the destination; the source is untouched
    Failed,            // the source is untouched and nothing was left at the destination
};

// Moves `from` to `to` only while nothing exists at `to`. Within one file system
// this is a rename that refuses to replace; across file systems the bytes are
// copied into a hidden file beside `to`, flushed to disk, linked into place
// (again refusing to replace) and only then is `from` removed. A failed copy is
// removed. `error`, when given, receives the reason of a failure.
MoveResult moveFileWithoutReplacing(const QString& from, const QString& to,
                                    QString* error = nullptr);

// `finalPath` with the collision counter of the saved pictures: "<name> N.<ext>";
// `counter` 0 gives `finalPath` itself.
QString pathWithCounter(const QString& finalPath, int counter);

// Moves the file at `path` to `finalPath` or, when that is taken, to the first free
// pathWithCounter() beside it (2, 3, ...), never replacing a file. A missing folder
// is never made: it may be one whose disk went away, and a folder made in its place
// would hide the picture once the disk is back. Returns the new path, or an empty one
// when the file could not be moved (it then stays whole at `path`; `error` says why).
QString moveToFreeName(const QString& path, const QString& finalPath, QString* error = nullptr);

struct PictureMove {
    QString path;          // where the picture is now; empty when it stayed at its source
    bool fellBack = false; // it went to the fallback folder, not to its final path
    QString error;         // why it could not go to its final path
};

// The one move of a picture: to `finalPath` or a free name beside it; when that
// fails (no room, no access, its folder is gone), to its file name in
// `fallbackFolder` (made when missing) or a free name there. Never replaces a file
// and never removes the source before the picture is whole at its new place.
PictureMove movePicture(const QString& path, const QString& finalPath,
                        const QString& fallbackFolder);

// Creates a new, empty hidden file beside `target` (".<name>.<tag>") for writing,
// with the permissions the process umask allows (the umask is never changed), and
// takes its lock. `completeSize` is the size the file has once it is whole; a
// leftover of that size is recovered at the next start. A negative `completeSize`
// marks a working copy whose original outlives it: a leftover is removed. Returns
// the open descriptor (close-on-exec; closing it releases the lock) and its name in
// `name`, or -1 with errno set. Keep the descriptor open until the file is in place.
int createFileBeside(const QByteArray& target, QByteArray* name, qint64 completeSize = -1);

// Writes all of `size` bytes, retrying short writes and interrupted calls.
bool writeAll(int fd, const char* data, qint64 size);

// Places the finished file `name` at `target` only while nothing exists there
// (no-replace rename, or a hard link where rename cannot refuse). Returns 0 or an
// errno value; EEXIST when the target is taken. `name` is gone on success.
int placeWithoutReplacing(const QByteArray& name, const QByteArray& target);

struct LeftoverReport {
    QStringList recovered;  // complete pictures, now under their names
    QStringList incomplete; // leftovers that are not whole, where they are now
    QStringList kept;       // leftovers of pictures that could not be moved: still hidden
    int removed = 0;        // unfinished files removed
};

// Whether the file at `path` holds a whole picture of the kind that `finalName`'s
// extension names.
using WholePictureTest = std::function<bool(const QString& path, const QString& finalName)>;

// What writers killed before they finished left in `folder` (not below it): a
// complete file goes under its name or a free name beside it; a cut one goes to
// `incompleteFolder` as "<name> (incomplete).<ext>" (or a free name beside it), and
// stays hidden where it is without that folder; an empty one and a working copy are
// removed. Files still being written (locked), other users' files and other hidden
// files are left alone, and so is a leftover whose name is no plain file name ("."
// or ".."). A hidden file of the older form ".<name>.<random>" does not tell its
// size: it is taken for a picture only when `isWhole` says it is whole, else it is
// kept as a cut one; without `isWhole` it is left alone.
LeftoverReport recoverUnfinishedFiles(const QString& folder, const WholePictureTest& isWhole = {},
                                      const QString& incompleteFolder = QString());

// The text of an errno value, for messages.
QString errorText(int code);

} // namespace tonalith
