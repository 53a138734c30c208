#include "NewFileWriter.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimmerbox {

namespace {

QString errnoText(const char* what, int code) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(code)));
}

bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

mode_t creationMode() {
    // Read back by setting it; the program creates files on the main thread only.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Moves `from` to `to` only when `to` is free. Falls back to link+unlink where the
// file system has no exclusive rename.
int moveIntoPlace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from, to) != 0)
        return errno;
    ::unlink(from);
    return 0;
}

void syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

NewFileResult writeNewFile(const QString& path, const QByteArray& data, QString* error) {
    const QFileInfo target(path);
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    const QByteArray finalName = QFile::encodeName(target.absoluteFilePath());
    QByteArray temporaryName = folder + "/." + QFile::encodeName(target.fileName()) + ".XXXXXX";

    const int fd = ::mkostemp(temporaryName.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = errnoText("cannot create a file in the folder", errno);
        return NewFileResult::Failed;
    }
    bool ok = ::fchmod(fd, creationMode()) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporaryName.constData());
        *error = errnoText("cannot write the file", code);
        return NewFileResult::Failed;
    }
    code = moveIntoPlace(temporaryName.constData(), finalName.constData());
    if (code != 0) {
        ::unlink(temporaryName.constData());
        if (code == EEXIST)
            return NewFileResult::AlreadyExists;
        *error = errnoText("cannot move the file into place", code);
        return NewFileResult::Failed;
    }
    syncFolder(folder);
    return NewFileResult::Written;
}

} // namespace glimmerbox
