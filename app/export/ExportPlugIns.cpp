#include "ExportPlugIns.h"

#include "ExportPlugIn.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPluginLoader>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcPlugIns, "glimmerbox.plugins")

// Whether someone other than the user and root can change what is at `path`
// (following links): it is owned by another user, or group or others may write it.
// With `stickyAllowed`, a root-owned folder that all may write but only owners may
// rename entries in (the sticky bit, as /tmp) is safe: it holds folders on the way,
// whose own checks follow. Something that cannot be examined counts as changeable.
bool othersCanChange(const QString& path, QString* reason, const char* what,
                     bool stickyAllowed = false) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *reason = QStringLiteral("its %1 %2 cannot be examined").arg(QLatin1String(what), path);
        return true;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        *reason =
            QStringLiteral("its %1 %2 belongs to another user").arg(QLatin1String(what), path);
        return true;
    }
    const bool stickyRootFolder =
        stickyAllowed && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !stickyRootFolder) {
        *reason = QStringLiteral("its %1 %2 can be written by others than its owner")
                      .arg(QLatin1String(what), path);
        return true;
    }
    return false;
}

// `folder` (where others must not add entries either) and every folder above it, up
// to the root.
bool othersCanChangeFolders(QString folder, QString* reason) {
    folder = QDir::cleanPath(folder);
    for (bool above = false;; above = true) {
        if (othersCanChange(folder, reason, "folder", above))
            return true;
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            return false;
        folder = parent;
    }
}
} // namespace

QString exportPlugInsDirectory() {
    const QString configured = qEnvironmentVariable("GLIMMERBOX_PLUGINS_DIR");
    if (!configured.isEmpty())
        return configured;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../lib/glimmerbox/PlugIns"));
}

bool isProtectedPlugInFile(const QString& path, QString* reason) {
    const QFileInfo entry(path);
    const QString target = entry.canonicalFilePath();
    if (target.isEmpty()) {
        *reason = QStringLiteral("it cannot be resolved");
        return false;
    }
    if (othersCanChange(target, reason, "file"))
        return false;
    // Whoever can change a folder on the way can put another library in its place.
    if (othersCanChangeFolders(entry.absolutePath(), reason))
        return false;
    const QString targetFolder = QFileInfo(target).absolutePath();
    if (targetFolder != QDir::cleanPath(entry.absolutePath()) &&
        othersCanChangeFolders(targetFolder, reason))
        return false;
    return true;
}

QList<ExportPlugIn*> loadExportPlugIns(const QString& folder) {
    QList<ExportPlugIn*> plugIns;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() != QLatin1String(kExportPlugInExtension))
            continue;
        QString reason;
        if (!isProtectedPlugInFile(entry.absoluteFilePath(), &reason)) {
            qCWarning(lcPlugIns).noquote()
                << "Export plug-in" << entry.absoluteFilePath() << "not loaded:" << reason;
            continue;
        }
        // The library stays loaded for the rest of the run, also when its root
        // object turns out not to be an export plug-in.
        QPluginLoader loader(entry.absoluteFilePath());
        auto* plugIn = qobject_cast<ExportPlugIn*>(loader.instance());
        if (plugIn != nullptr)
            plugIns.append(plugIn);
    }
    return plugIns;
}

QMenu* insertPlugInsMenu(QMenuBar& menuBar, const QList<ExportPlugIn*>& plugIns) {
    QList<QAction*> items;
    for (ExportPlugIn* plugIn : plugIns) {
        if (QAction* item = plugIn->menuItem())
            items.append(item);
    }
    if (items.isEmpty())
        return nullptr;
    auto* menu = new QMenu(QStringLiteral("Plug-Ins"), &menuBar);
    menu->addActions(items);
    const QList<QAction*> entries = menuBar.actions();
    QAction* before = entries.size() > kPlugInsMenuIndex ? entries.at(kPlugInsMenuIndex) : nullptr;
    menuBar.insertMenu(before, menu);
    return menu;
}

void exportImageToPlugIns(const QList<ExportPlugIn*>& plugIns, const QString& path) {
    if (plugIns.isEmpty() || path.isEmpty() || !QFileInfo::exists(path))
        return;
    const QUrl url = QUrl::fromLocalFile(path);
    for (ExportPlugIn* plugIn : plugIns)
        plugIn->exportImageAtURL(url);
}

} // namespace glimmerbox
