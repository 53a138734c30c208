/*
 * Writes the bytes to a new file in three steps: tonalith::createFileBeside gives a descriptor and
 * fills temporaryName, all bytes are written and flushed with fsync, and
 * tonalith::placeWithoutReplacing then moves the temporary file to the final path. Every failure
 * after the file was made unlinks it, and every failure fills *error, so `error` must be non-null,
 * except an existing target, which returns AlreadyExists and leaves *error untouched.
 */
#include "NewFileWriter.h"

#include "FileMove.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace glimmerbox {

namespace {

QString errnoText(const char* what, int code) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), tonalith::errorText(code));
}

} // namespace

NewFileResult writeNewFile(const QString& path, const QByteArray& data, QString* error) {
    const QByteArray finalName = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    QByteArray temporaryName;
    const int fd = tonalith::createFileBeside(finalName, &temporaryName);
    if (fd < 0) {
        *error = errnoText("cannot create a file in the folder", errno);
        return NewFileResult::Failed;
    }
    bool ok = tonalith::writeAll(fd, data.constData(), data.size()) && ::fsync(fd) == 0;
    // errno is kept before close can overwrite it; a close failure replaces the code only when
    // writing and fsync had succeeded.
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
    code = tonalith::placeWithoutReplacing(temporaryName, finalName);
    if (code != 0) {
        ::unlink(temporaryName.constData());
        if (code == EEXIST)
            return NewFileResult::AlreadyExists;
        *error = errnoText("cannot move the file into place", code);
        return NewFileResult::Failed;
    }
    return NewFileResult::Written;
}

} // namespace glimmerbox
