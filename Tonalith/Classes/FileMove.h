#pragma once
// Putting a file at a path without ever replacing what is there and without ever
// leaving a partial file behind. Shared by the compositor (its result) and the
// application (captures written, imported or rescued).

#include <QByteArray>
#include <QString>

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

// Creates a new, empty hidden file beside `target` (".<name>.<random>") for
// writing, with the permissions the process umask allows (the umask is never
// changed). Returns the open descriptor (close-on-exec) and its name in `name`,
// or -1 with errno set.
int createFileBeside(const QByteArray& target, QByteArray* name);

// Writes all of `size` bytes, retrying short writes and interrupted calls.
bool writeAll(int fd, const char* data, qint64 size);

// Places the finished file `name` at `target` only while nothing exists there
// (no-replace rename, or a hard link where rename cannot refuse). Returns 0 or an
// errno value; EEXIST when the target is taken. `name` is gone on success.
int placeWithoutReplacing(const QByteArray& name, const QByteArray& target);

// The text of an errno value, for messages.
QString errorText(int code);

} // namespace tonalith
