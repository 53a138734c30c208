#include "FileMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tonalith {

namespace {

Q_LOGGING_CATEGORY(lcMove, "tonalith.move")

// Another writer may take a name between tries; a bounded number of names is tried.
constexpr int kNameAttempts = 1000;

// The tag of a working copy's hidden file: a leftover is always removed.
constexpr char kCopyTag[] = "c";

const QStringList kPictureExtensions{QStringLiteral("nef"),  QStringLiteral("jpg"),
                                     QStringLiteral("tiff"), QStringLiteral("tif"),
                                     QStringLiteral("exr"),  QStringLiteral("hdr")};

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

void syncFolderOf(const QByteArray& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool isRandomPart(const QByteArray& text) {
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// What a hidden entry's name says about it.
struct LeftoverName {
    enum Kind { NotOurs, Legacy, Copy, Sized } kind = NotOurs;
    QByteArray finalName;
    qint64 size = -1;
};

LeftoverName parseLeftover(const QByteArray& entry) {
    LeftoverName parsed;
    const qsizetype dot = entry.lastIndexOf('.');
    if (!entry.startsWith('.') || dot <= 1)
        return parsed;
    const QByteArray finalName = entry.mid(1, dot - 1);
    // Only a plain file name is a picture's name: "." and ".." would put the picture
    // in another folder.
    if (finalName == "." || finalName == ".." || finalName.contains('/'))
        return parsed;
    const QByteArray tag = entry.mid(dot + 1);
    const qsizetype dash = tag.indexOf('-');
    if (dash < 0) {
        // The older form: only a long random tag on a picture's name, so that
        // nobody else's hidden file is taken for one.
        const QString extension = QFileInfo(QFile::decodeName(finalName)).suffix().toLower();
        if (!isRandomPart(tag) || tag.size() < 10 || !kPictureExtensions.contains(extension))
            return parsed;
        parsed.kind = LeftoverName::Legacy;
    } else {
        if (!isRandomPart(tag.left(dash)))
            return parsed;
        const QByteArray rest = tag.mid(dash + 1);
        if (rest == kCopyTag) {
            parsed.kind = LeftoverName::Copy;
        } else {
            bool ok = false;
            parsed.size = rest.toLongLong(&ok);
            if (!ok || parsed.size < 0 || rest.startsWith('+') || rest.startsWith('-'))
                return parsed;
            parsed.kind = LeftoverName::Sized;
        }
    }
    parsed.finalName = finalName;
    return parsed;
}

// Copies `from` into a new hidden file beside `to` and places it there. The copy
// stays locked until it is in place, so a start meanwhile leaves it alone.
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
    if (ok && ::fsync(out.fd) != 0) {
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

// "<name> (incomplete).<ext>" in `folder`: says what the picture is and that it is cut.
QString incompleteName(const QString& folder, const QByteArray& finalName) {
    const QFileInfo final(QFile::decodeName(finalName));
    QString name = final.completeBaseName() + QStringLiteral(" (incomplete)");
    if (!final.suffix().isEmpty())
        name += QLatin1Char('.') + final.suffix();
    return folder + QLatin1Char('/') + name;
}

// A cut picture goes to `incompleteFolder` (made when missing: it is the program's
// own) as "<name> (incomplete).<ext>"; without that folder, or when it cannot go
// there, it stays hidden where it is.
void keepIncomplete(const QString& hidden, const QByteArray& finalName,
                    const QString& incompleteFolder, LeftoverReport* report) {
    QString error = QStringLiteral("no folder for incomplete pictures");
    QString kept;
    if (!incompleteFolder.isEmpty()) {
        QDir().mkpath(incompleteFolder);
        kept = moveToFreeName(hidden, incompleteName(incompleteFolder, finalName), &error);
    }
    if (kept.isEmpty()) {
        qCWarning(lcMove).noquote() << "Could not move the incomplete" << hidden << "to"
                                    << incompleteFolder << "-" << error;
        report->kept.append(hidden);
        return;
    }
    qCWarning(lcMove).noquote() << "Kept the incomplete write" << hidden << "as" << kept;
    report->incomplete.append(kept);
}

// One hidden entry of a folder being recovered; appends to `report`.
void recoverLeftover(const QByteArray& folder, const QByteArray& entry,
                     const WholePictureTest& isWhole, const QString& incompleteFolder,
                     LeftoverReport* report) {
    const LeftoverName name = parseLeftover(entry);
    if (name.kind == LeftoverName::NotOurs)
        return;
    const QByteArray path = folder + '/' + entry;
    FdCloser file{::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat opened;
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid())
        return;
    // A writer holds its file's lock until the file is in place: a locked file is
    // still being written by a running program.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
        return;
    // Its writer may have placed it between the open and the lock.
    struct stat named;
    if (::lstat(path.constData(), &named) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev)
        return;
    const QString hidden = QFile::decodeName(path);
    if (name.kind == LeftoverName::Legacy && named.st_nlink == 1) {
        // The older form does not say how long the picture is: only a picture that
        // proves whole is taken for one. Any other is still all there is of that shot,
        // so it is kept, under a name that says what it is.
        if (!isWhole) {
            report->kept.append(hidden);
            return;
        }
        if (!isWhole(hidden, QFile::decodeName(name.finalName))) {
            keepIncomplete(hidden, name.finalName, incompleteFolder, report);
            return;
        }
    }
    const bool complete = name.kind == LeftoverName::Legacy ||
                          (name.kind == LeftoverName::Sized && named.st_size == name.size);
    // A cut picture is still all there is of its shot: it is kept, like a cut one of the
    // older form. What holds no byte, a working copy (its original outlives it) and a
    // file linked into place whose hidden name was not yet removed are not.
    if (name.kind == LeftoverName::Sized && !complete && named.st_size > 0 &&
        named.st_nlink == 1) {
        keepIncomplete(hidden, name.finalName, incompleteFolder, report);
        return;
    }
    if (!complete || named.st_nlink > 1) {
        if (::unlink(path.constData()) == 0)
            ++report->removed;
        return;
    }
    QString error;
    const QString recovered =
        moveToFreeName(hidden, QFile::decodeName(folder + '/' + name.finalName), &error);
    if (recovered.isEmpty()) {
        qCWarning(lcMove).noquote() << "Could not recover" << hidden << "-" << error;
        report->kept.append(hidden);
        return;
    }
    qCInfo(lcMove).noquote() << "Recovered the unfinished write" << hidden << "as" << recovered;
    report->recovered.append(recovered);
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

int createFileBeside(const QByteArray& target, QByteArray* name, qint64 completeSize) {
    const QFileInfo info(QFile::decodeName(target));
    const QByteArray prefix =
        QFile::encodeName(info.absolutePath()) + "/." + QFile::encodeName(info.fileName()) + '.';
    const QByteArray tag =
        '-' + (completeSize < 0 ? QByteArray(kCopyTag) : QByteArray::number(completeSize));
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = prefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + tag;
        // O_EXCL with 0666: the kernel applies the umask, which stays as it is.
        const int fd =
            ::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Nobody else knows the new name yet, so the lock is free.
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST)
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

QString pathWithCounter(const QString& finalPath, int counter) {
    if (counter == 0)
        return finalPath;
    const QFileInfo final(finalPath);
    const QString suffix = final.suffix();
    QString name = final.completeBaseName() + QLatin1Char(' ') + QString::number(counter);
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return final.absolutePath() + QLatin1Char('/') + name;
}

QString moveToFreeName(const QString& path, const QString& finalPath, QString* error) {
    for (int counter = 0; counter < kNameAttempts; counter = counter == 0 ? 2 : counter + 1) {
        const QString candidate = pathWithCounter(finalPath, counter);
        switch (moveFileWithoutReplacing(path, candidate, error)) {
        case MoveResult::Moved:
            return candidate;
        case MoveResult::DestinationExists:
            continue;
        case MoveResult::Failed:
            return QString();
        }
    }
    if (error)
        *error = errorText(EEXIST);
    return QString();
}

PictureMove movePicture(const QString& path, const QString& finalPath,
                        const QString& fallbackFolder) {
    PictureMove move;
    move.path = moveToFreeName(path, finalPath, &move.error);
    if (!move.path.isEmpty()) {
        qCInfo(lcMove).noquote() << "Moved" << path << "to" << move.path;
        return move;
    }
    qCWarning(lcMove).noquote() << "Could not move" << path << "to" << finalPath << "-"
                                << move.error;
    if (fallbackFolder.isEmpty())
        return move;
    QString fallbackError;
    QDir().mkpath(fallbackFolder);
    move.path = moveToFreeName(
        path, fallbackFolder + QLatin1Char('/') + QFileInfo(finalPath).fileName(), &fallbackError);
    move.fellBack = !move.path.isEmpty();
    if (move.fellBack)
        qCInfo(lcMove).noquote() << "Moved" << path << "to" << move.path << "instead";
    else
        qCWarning(lcMove).noquote()
            << "Could not move" << path << "to" << fallbackFolder << "either -" << fallbackError;
    return move;
}

LeftoverReport recoverUnfinishedFiles(const QString& folder, const WholePictureTest& isWhole,
                                      const QString& incompleteFolder) {
    LeftoverReport report;
    const QByteArray native = QFile::encodeName(folder);
    std::vector<QByteArray> hidden;
    if (DIR* dir = ::opendir(native.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' && std::strcmp(entry->d_name, ".") != 0 &&
                std::strcmp(entry->d_name, "..") != 0)
                hidden.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    for (const QByteArray& entry : hidden)
        recoverLeftover(native, entry, isWhole, incompleteFolder, &report);
    return report;
}

} // namespace tonalith
