/*
 * Finds the resource folder: a non-empty GLIMMERBOX_RESOURCES_DIR is returned as given, otherwise
 * the share folder beside the executable's folder, with the ".." resolved by cleanPath.
 */
#include "ResourcePaths.h"

#include <QCoreApplication>
#include <QDir>

namespace glimmerbox {

QString resourcesFolder() {
    const QString overridden = qEnvironmentVariable("GLIMMERBOX_RESOURCES_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/glimmerbox"));
}

QString resourcePath(const QString& name) {
    return resourcesFolder() + QLatin1Char('/') + name;
}

} // namespace glimmerbox
