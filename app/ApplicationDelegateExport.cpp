// The application delegate's side of the imports into photo applications and of the
// export plug-ins.

#include "ApplicationDelegate.h"

#include "ExportPlugIns.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace glimmerbox {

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
    movePictureToSaveFolder(path, finalPath);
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
