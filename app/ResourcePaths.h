#pragma once
// Where the program's own files are: beside the program in <prefix>/share/glimmerbox,
// in the build tree as in an installation.

#include <QString>

namespace glimmerbox {

// The folder of the program's resources: $GLIMMERBOX_RESOURCES_DIR when set (tests),
// else <folder of the program>/../share/glimmerbox.
QString resourcesFolder();

// The path of the resource `name` (for example "Acknowledgments.html"); it may not
// exist.
QString resourcePath(const QString& name);

} // namespace glimmerbox
