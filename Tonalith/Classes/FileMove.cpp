/*
 * Moves a file to a path only while nothing is there. moveFileWithoutReplacing first tries
 * placeWithoutReplacing, a rename that refuses to replace, which falls back to a hard link plus
 * unlink where the file system rejects that flag. When the source lies on another file system,
 * copyIntoPlace copies the bytes into a hidden sibling from createFileBeside, syncs and closes it,
 * places it the same way and only then unlinks the source. Each successful placement also syncs
 * the destination's folder so the new entry survives a crash.
 */
#include "FileMove.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonalith {

namespace {

// Closes its descriptor on scope exit, so every early return releases what was opened; setting fd
// to -1 hands the descriptor over.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

void syncFolderOf(const QByteArray& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    // A folder that cannot be opened is skipped without any error reported.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Copies `from` into a new hidden file beside `to` and places it there.
MoveResult copyIntoPlace(const QByteArray& from, const QByteArray& to, QString* error) {
    FdCloser in{::open(from.constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        if (error)
            *error = errorText(errno);
        return MoveResult::Failed;
    }
    QByteArray copy;
    FdCloser out{createFileBeside(to, &copy)};
    if (out.fd < 0) {
        if (error)
            *error = errorText(errno);
        return MoveResult::Failed;
    }
    bool ok = true;
    int code = 0;
    // Each chunk of up to 64 KiB that is read is written out fully by writeAll before the next
    // read.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            code = errno;
            break;
        }
        if (!writeAll(out.fd, buffer, n)) {
            ok = false;
            code = errno;
            break;
        }
    }
    // The bytes must be on disk before the name appears at `to`, or a crash could leave a partial
    // file under the final name.
    if (ok && ::fsync(out.fd) != 0) {
        ok = false;
        code = errno;
    }
    // Closed by hand so that a close error, which can report a delayed write failure, is seen; fd
    // is cleared first so FdCloser does not close it again.
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok)
        code = placeWithoutReplacing(copy, to);
    if (!ok || code != 0) {
        ::unlink(copy.constData());
        if (code == EEXIST)
            return MoveResult::DestinationExists;
        if (error)
            *error = errorText(code);
        return MoveResult::Failed;
    }
    // The picture is safely at `to`; a source that cannot be removed only means
    // it exists twice.
    ::unlink(from.constData());
    return MoveResult::Moved;
}

} // namespace

QString errorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

int createFileBeside(const QByteArray& target, QByteArray* name) {
    const QFileInfo info(QFile::decodeName(target));
    const QByteArray prefix =
        QFile::encodeName(info.absolutePath()) + "/." + QFile::encodeName(info.fileName()) + '.';
    // Only EEXIST retries with a new random name; any other error returns at once, and after 100
    // collisions errno is EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = prefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // O_EXCL with 0666: the kernel applies the umask, which stays as it is.
        const int fd =
            ::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

int placeWithoutReplacing(const QByteArray& name, const QByteArray& target) {
    if (::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0) {
        syncFolderOf(target);
        return 0;
    }
    // EINVAL or ENOSYS mean the no-replace flag is unsupported; any other errno, EEXIST included,
    // goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // The file system cannot refuse in a rename: a link can.
    if (::link(name.constData(), target.constData()) != 0)
        return errno;
    ::unlink(name.constData());
    syncFolderOf(target);
    return 0;
}

MoveResult moveFileWithoutReplacing(const QString& from, const QString& to, QString* error) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // EXDEV means source and target are on different file systems, so the copy route is taken.
    const int code = placeWithoutReplacing(source, target);
    if (code == 0)
        return MoveResult::Moved;
    if (code == EEXIST)
        return MoveResult::DestinationExists;
    if (code == EXDEV)
        return copyIntoPlace(source, target, error);
    if (error)
        *error = errorText(code);
    return MoveResult::Failed;
}

} // namespace tonalith
