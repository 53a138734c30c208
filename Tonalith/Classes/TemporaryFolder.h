#pragma once
// The compositor's private working folder: where the prepared inputs and the
// tool's result live during a run. It has a fixed name so that one run of the
// program clears what an earlier one left behind, and it is private to the user
// (mode 0700, a real folder owned by the user, never a symbolic link), so that
// nobody else can read the pictures or plant a link that redirects them.

#include <QString>

namespace tonalith {

// The folder's usual path, ending with '/': "$TMPDIR/Tonalith.framework/" when
// TMPDIR is set (the user's own temporary location), else
// "/tmp/Tonalith.framework-<uid>/" (the user's own name on the shared /tmp).
QString defaultTemporaryDirectory();

// Removes whatever exists at path (a link is removed, never followed) and
// creates a fresh private folder there, with any missing parents. When that
// cannot be done safely (another user's file in the way), a new private folder
// with a unique name beside it is made instead. Returns the folder's path
// ending with '/', or an empty string when no folder could be made.
QString createTemporaryDirectory(const QString& path);

// Removes path and everything below it without following symbolic links.
// Errors are ignored. Nothing happens for an empty path.
void removeTemporaryDirectory(const QString& path);

} // namespace tonalith
