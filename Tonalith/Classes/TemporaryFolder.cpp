#include "TemporaryFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonalith {

namespace {

QString withSeparator(QString path) {
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString withoutSeparator(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path); // a folder is visited after its contents (FTW_DEPTH)
    return 0;
}

// A real folder (not a link) that belongs to this user and that nobody else
// can enter.
bool isPrivateFolder(const QByteArray& path) {
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString defaultTemporaryDirectory() {
    const QString tmpdir = qEnvironmentVariable("TMPDIR");
    if (!tmpdir.isEmpty())
        return withSeparator(tmpdir) + QStringLiteral("Tonalith.framework/");
    return QStringLiteral("/tmp/Tonalith.framework-%1/").arg(::geteuid());
}

QString createTemporaryDirectory(const QString& path) {
    const QString folder = withoutSeparator(path);
    if (folder.isEmpty())
        return QString();
    removeTemporaryDirectory(folder);

    const QString parent = QFileInfo(folder).absolutePath();
    QDir().mkpath(parent);

    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) == 0 && isPrivateFolder(native))
        return withSeparator(folder);

    // Something we cannot remove is in the way (on a shared /tmp: another
    // user's file or link). Never use it; take a fresh unique name instead.
    QByteArray pattern = native + "-XXXXXX";
    if (::mkdtemp(pattern.data()) && isPrivateFolder(pattern))
        return withSeparator(QFile::decodeName(pattern));
    return QString();
}

void removeTemporaryDirectory(const QString& path) {
    const QString folder = withoutSeparator(path);
    if (folder.isEmpty())
        return;
    const QByteArray native = QFile::encodeName(folder);
    // FTW_PHYS: links are reported as links and removed themselves; FTW_MOUNT:
    // nothing on another file system is entered.
    ::nftw(native.constData(), removeEntry, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
}

} // namespace tonalith
