#pragma once
// Which mounted file system holds a folder: a save folder whose disk was unmounted
// may still stand as an empty folder (its mount point, or one made beneath the bare
// mount point), and pictures written there are hidden once the disk is back.
//
// Any thread; no state.

#include <QString>

namespace glimmerbox {

// Whether `path` is where a file system is mounted (also a bind mount, and "/").
bool isMountPoint(const QString& path);

// The mount point of the file system that holds the folder at `folder`, links
// resolved; empty when nothing is there.
QString mountPointOf(const QString& folder);

// Whether the file system mounted at `mountPoint` when `folder` was last written no
// longer holds it: the folder lies below `mountPoint` but nothing is mounted there
// any more. A folder missing altogether is not told here. A mount point that does not
// lie above the folder (an older record of another folder) tells nothing: false.
bool mountIsGone(const QString& folder, const QString& mountPoint);

} // namespace glimmerbox
