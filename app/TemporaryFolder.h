#pragma once
// The application's temporary folder: where captures wait for an import or an HDR
// merge. It is private to the user: created with mode 0700, used only when it is a
// real folder (not a link) owned by the user, and removed without following links.

#include <QString>

namespace glimmerbox {

inline constexpr char kApplicationIdentifier[] = "org.glimmerbox.Glimmerbox";

// The folder's path: `temporaryBase` (the user's $TMPDIR) with a separator, directly
// followed by the identifier. Without a $TMPDIR the shared "/tmp/" is used, so the
// user id is added to keep users apart: "/tmp/<identifier>-<uid>".
QString applicationTemporaryDirectory(const QString& temporaryBase, const QString& identifier,
                                      uint userId);
// The same from the environment and the running user.
QString applicationTemporaryDirectory();

// Removes what is at `path` when the user owns it: a folder with its contents, a
// file or a link (the link itself). Links inside are removed, never followed.
// Returns false when something is left at `path`.
bool removeTemporaryFolder(const QString& path);

// Removes what is at `path` and creates an empty private folder there, with any
// missing parent folders. Returns false unless `path` then is a real folder owned by
// the user with no access for others.
bool recreateTemporaryFolder(const QString& path);

// Whether `path` is a real folder (not a link) owned by the user, closed to others.
bool isPrivateFolder(const QString& path);

} // namespace glimmerbox
