// The application delegate's side of the imports into photo applications and of the
// export plug-ins.

#include "ApplicationDelegate.h"

#include "ExportPlugIns.h"
#include "FileNaming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcExport, "glimmerbox.export")

// Moves `from` to `to` without replacing anything there. False when `to` is taken
// or the move failed.
bool moveWithoutReplacing(const QString& from, const QString& to) {
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                       QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0;
}

// Moves the file at `path` to `finalPath`, or to the first free "<name> N.<ext>"
// beside it when that is taken. False when the file could not be moved.
bool moveToFinalPath(const QString& path, const QString& finalPath) {
    if (moveWithoutReplacing(path, finalPath))
        return true;
    if (errno != EEXIST)
        return false;
    const QFileInfo info(finalPath);
    const QString stem = info.dir().filePath(info.completeBaseName());
    const QString extension = info.suffix();
    for (int counter = 2; counter < 10000; ++counter) {
        const QString candidate = QStringLiteral("%1 %2").arg(stem).arg(counter) +
                                  (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
        if (pathIsTaken(candidate))
            continue;
        if (moveWithoutReplacing(path, candidate))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}
} // namespace

QMenu* ApplicationDelegate::buildPlugInsMenu(QMenuBar& menuBar) {
    return insertPlugInsMenu(menuBar, m_exportPlugIns);
}

void ApplicationDelegate::exportManagerDidExportImageAtPath(ExportManager*, const QString& path,
                                                            int, const QString&, const QVariant&) {
    m_importedFiles.append(path);
    QTimer::singleShot(m_importedFileRemovalDelay, this, [this, path] {
        if (m_importedFiles.removeOne(path))
            removeImageAtPath(path);
    });
}

void ApplicationDelegate::removeImageAtPath(const QString& path) {
    QFile::remove(path);
}

void ApplicationDelegate::exportManagerDidNotExportImageAtPath(ExportManager*, const QString& path,
                                                               int, const QString&,
                                                               const QVariant& userInfo) {
    const QString finalPath = userInfo.toString();
    if (finalPath.isEmpty() || !QFileInfo::exists(path))
        return;
    if (!moveToFinalPath(path, finalPath))
        qCWarning(lcExport).noquote()
            << "Could not move" << path << "to" << finalPath << "-" << qt_error_string(errno);
}

void ApplicationDelegate::endImports() {
    // Reports every request not imported, so each such file is moved to the save
    // folder before the temporary folder goes.
    m_exportManager->stopManager();
    // These are in the photo application already; the temporary folder goes now.
    for (const QString& path : std::as_const(m_importedFiles))
        removeImageAtPath(path);
    m_importedFiles.clear();
}

} // namespace glimmerbox
