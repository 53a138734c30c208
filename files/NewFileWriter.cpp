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
    // The hidden file records the picture's size, so that a start after a kill can
    // tell a whole picture from a part of one.
    const int fd = tonalith::createFileBeside(finalName, &temporaryName, data.size());
    if (fd < 0) {
        *error = errnoText("cannot create a file in the folder", errno);
        return NewFileResult::Failed;
    }
    const bool ok = tonalith::writeAll(fd, data.constData(), data.size()) && ::fsync(fd) == 0;
    const int code = ok ? tonalith::placeWithoutReplacing(temporaryName, finalName) : errno;
    // Removed and closed only now: its lock tells a start meanwhile that the file is
    // not a leftover. After a successful fsync a failing close loses nothing.
    if (!ok || code != 0)
        ::unlink(temporaryName.constData());
    ::close(fd);
    if (!ok) {
        *error = errnoText("cannot write the file", code);
        return NewFileResult::Failed;
    }
    if (code == EEXIST)
        return NewFileResult::AlreadyExists;
    if (code != 0) {
        *error = errnoText("cannot move the file into place", code);
        return NewFileResult::Failed;
    }
    return NewFileResult::Written;
}

} // namespace glimmerbox
