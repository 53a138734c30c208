#pragma once
// The script texts that import one file into a photo application: the import
// protocol with Aperture and iPhoto. Each line is indented with tabs and ends with a
// line feed, the last one with a single tab instead.
//
// Both scripts end by returning whether they imported the file, so that a project or
// album that is missing while creation is off reads as a failed import (the script
// itself runs without error then).

#include <QString>

namespace glimmerbox {

// The result text of a script that imported its file.
inline constexpr char kScriptImportedResult[] = "true";

// `text` made safe to stand between double quotes in a script: backslashes and
// double quotes are escaped with a backslash.
QString scriptStringContent(const QString& text);

// The Aperture script: in the first library, use the project named `project` (or
// create it when `create`), import the file by copying and reveal it.
QString apertureImportScript(const QString& path, const QString& project, bool create);

// The iPhoto script: use the album named `album` (or create it when `create`) and
// import the file into it, copying it.
QString iPhotoImportScript(const QString& path, const QString& album, bool create);

} // namespace glimmerbox
