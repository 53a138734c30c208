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

#include <string>
#include <vector>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcPlugIns, "glimmerbox.plugins")

constexpr int kMaxLinkHops = 40;

bool ownedByUserOrRoot(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

bool writableByOthers(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

QString text(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// `path`'s components, last first, ready to be taken from the back.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    size_t end = path.size();
    while (end > 0) {
        const size_t slash = path.rfind('/', end - 1);
        const size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin)
            parts.push_back(path.substr(begin, end - begin));
        if (slash == std::string::npos)
            break;
        end = slash;
    }
    return parts;
}

std::string parentOf(const std::string& folder) {
    const size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : folder.substr(0, slash);
}

// Whether anyone but the user and root could change what the folder at
// `path` (whose lstat is st) holds. `passing`: only passed through, where a
// root-owned folder that all may write but only owners may rename in (the
// sticky bit, as /tmp) is safe, because the entry taken from it is checked in
// turn.
bool othersCanChangeFolder(const std::string& path, const struct stat& st, bool passing,
                           QString* reason) {
    if (!ownedByUserOrRoot(st)) {
        *reason = QStringLiteral("the folder %1 belongs to another user").arg(text(path));
        return true;
    }
    const bool stickyRootFolder = passing && st.st_uid == 0 && (st.st_mode & S_ISVTX);
    if (writableByOthers(st) && !stickyRootFolder) {
        *reason =
            QStringLiteral("the folder %1 can be written by others than its owner").arg(text(path));
        return true;
    }
    return false;
}

// Resolves the absolute `path` one component at a time, as the system does,
// and checks everything met on the way: every folder passed through, every
// symbolic link followed (and the folders its text leads through) and the file
// at the end are the user's or root's, and none of them can be written by
// others. When that holds, nobody else can change what the path leads to, so
// the file found is the one that will be loaded. Fills `resolved` with the
// file's path without links.
bool resolveProtected(const std::string& path, std::string* resolved, QString* reason) {
    std::string current = "/";
    struct stat st;
    if (::lstat("/", &st) != 0 || othersCanChangeFolder(current, st, true, reason))
        return false;
    std::vector<std::string> pending = componentsOf(path);
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            current = parentOf(current);
            continue;
        }
        std::string next = current;
        if (next.back() != '/')
            next += '/';
        next += part;
        if (::lstat(next.c_str(), &st) != 0) {
            *reason = QStringLiteral("%1 cannot be examined").arg(text(next));
            return false;
        }
        if (!ownedByUserOrRoot(st)) {
            *reason = QStringLiteral("%1 belongs to another user").arg(text(next));
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++hops > kMaxLinkHops) {
                *reason = QStringLiteral("too many symbolic links");
                return false;
            }
            std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
                *reason = QStringLiteral("the symbolic link %1 cannot be read").arg(text(next));
                return false;
            }
            target.resize(static_cast<size_t>(n));
            // Its first component is taken next.
            for (std::string& p : componentsOf(target))
                pending.push_back(std::move(p));
            if (target[0] == '/')
                current.assign(1, '/');
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (othersCanChangeFolder(next, st, true, reason))
                return false;
            current = next;
            continue;
        }
        if (!pending.empty() || !S_ISREG(st.st_mode)) {
            *reason = QStringLiteral("%1 is not a library file").arg(text(next));
            return false;
        }
        if (writableByOthers(st)) {
            *reason = QStringLiteral("the file %1 can be written by others than its owner")
                          .arg(text(next));
            return false;
        }
        // Whoever may add entries to the library's folder could put another
        // library in its place.
        struct stat folder;
        if (::lstat(current.c_str(), &folder) != 0 ||
            othersCanChangeFolder(current, folder, false, reason))
            return false;
        *resolved = next;
        return true;
    }
    *reason = QStringLiteral("it is a folder");
    return false;
}
// isProtectedPlugInFile, also giving the library's path without links.
bool isProtectedPlugInFile(const QString& path, QString* reason, std::string* resolved) {
    // Whoever may add entries to the entry's own folder could add a library.
    const QFileInfo entry(path);
    const std::string folder = QFile::encodeName(entry.absolutePath()).toStdString();
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        *reason = QStringLiteral("its folder cannot be examined");
        return false;
    }
    return !othersCanChangeFolder(folder, st, false, reason) &&
           resolveProtected(QFile::encodeName(entry.absoluteFilePath()).toStdString(), resolved,
                            reason);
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
    std::string resolved;
    return isProtectedPlugInFile(path, reason, &resolved);
}

QList<ExportPlugIn*> loadExportPlugIns(const QString& folder) {
    QList<ExportPlugIn*> plugIns;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() != QLatin1String(kExportPlugInExtension))
            continue;
        QString reason;
        std::string resolved;
        if (!isProtectedPlugInFile(entry.absoluteFilePath(), &reason, &resolved)) {
            qCWarning(lcPlugIns).noquote()
                << "Export plug-in" << entry.absoluteFilePath() << "not loaded:" << reason;
            continue;
        }
        // The library is loaded by its path without links, which nobody but the
        // user and root can change: that is the file just checked.
        // The library stays loaded for the rest of the run, also when its root
        // object turns out not to be an export plug-in.
        QPluginLoader loader(QFile::decodeName(QByteArray::fromStdString(resolved)));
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
