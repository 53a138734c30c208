#include "SaveFolderMount.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace glimmerbox {

namespace {

// Whether `path` lies at or below `folder`; both are canonical.
bool isAtOrBelow(const QString& path, const QString& folder) {
    return path == folder || folder == QLatin1String("/") ||
           path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

bool isMountPoint(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct statx info;
    if (::statx(AT_FDCWD, native.constData(), AT_NO_AUTOMOUNT, STATX_INO, &info) != 0)
        return false;
    if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return info.stx_attributes & STATX_ATTR_MOUNT_ROOT;
    // Kernels before 5.8 do not say: a folder on another device than its parent is the
    // root of a mount (a bind mount of the same file system is not seen).
    struct stat self;
    struct stat parent;
    const QByteArray above = native + "/..";
    if (::stat(native.constData(), &self) != 0 || ::stat(above.constData(), &parent) != 0)
        return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

QString mountPointOf(const QString& folder) {
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        return QString();
    while (!isMountPoint(path) && path != QLatin1String("/")) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
    return path;
}

bool mountIsGone(const QString& folder, const QString& mountPoint) {
    if (mountPoint.isEmpty())
        return false;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return !canonical.isEmpty() && isAtOrBelow(canonical, mountPoint) &&
           !isMountPoint(mountPoint);
}

} // namespace glimmerbox
