/*
 * Names, removes and recreates the per-user temporary folder with POSIX calls, and refuses to
 * remove a path the current user does not own. recreateTemporaryFolder clears any old folder,
 * makes the parent folders, creates the folder with mode 0700 and succeeds only if isPrivateFolder
 * confirms the result, so a folder that survived removal or belongs to someone else still fails.
 */
#include "TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace glimmerbox {

QString applicationTemporaryDirectory(const QString& temporaryBase, const QString& identifier,
                                      uint userId) {
    // Without TMPDIR the user id is appended, so uid 1000 gets
    // "/tmp/org.glimmerbox.Glimmerbox-1000".
    if (temporaryBase.isEmpty())
        return QStringLiteral("/tmp/") + identifier + QLatin1Char('-') + QString::number(userId);
    QString base = temporaryBase;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + identifier;
}

QString applicationTemporaryDirectory() {
    return applicationTemporaryDirectory(qEnvironmentVariable("TMPDIR"),
                                         QLatin1String(kApplicationIdentifier), ::getuid());
}

bool removeTemporaryFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    if (st.st_uid != ::getuid())
        return false;
    // remove_all examines entries with symlink_status: links are removed, not followed.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(name.toStdString()), ec);
    // Success needs both no error and the path gone afterwards.
    return !ec && ::lstat(name.constData(), &st) != 0;
}

bool isPrivateFolder(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool recreateTemporaryFolder(const QString& path) {
    removeTemporaryFolder(path);
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    return isPrivateFolder(path);
}

} // namespace glimmerbox
