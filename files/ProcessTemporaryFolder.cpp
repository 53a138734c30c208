/*
 * Finds or makes a folder that only this user can write, then makes a "run-XXXXXX" folder inside
 * it for the current process and holds an flock on that folder's ".lock" file for the process's
 * life. The per-user folder is looked for in the user's cache, then the runtime folder, then the
 * temporary base; when the plain name is not private, "name-<uid>" and then a mkdtemp name are
 * tried. At start, clearAbandonedFolders goes through this process's per-user folder and every one
 * an earlier run may have used. Each run folder whose lock can be taken is handed to the rescue
 * callback and removed when the callback returns true. The per-user folder's own ".lock", held
 * through PerUserLock, keeps making, clearing and removing apart, so a run folder is never cleared
 * between its mkdtemp and the locking of its lock file.
 */
#include "ProcessTemporaryFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tonalith {

namespace {

Q_LOGGING_CATEGORY(lcTemporary, "tonalith.temporary")

constexpr char kLockName[] = ".lock";
// makeProcessFolder makes names with this prefix and clearAbandonedFoldersIn matches it, so the
// two always agree.
constexpr char kProcessPrefix[] = "run-";

// Appends a single '/' so names can be concatenated directly: "/tmp" becomes "/tmp/", and "/tmp/"
// stays as it is.
QString withSeparator(QString path) {
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// Strips every trailing '/' but keeps a lone "/": "/a//" becomes "/a". An empty string stays
// empty.
QString withoutSeparator(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Returns 0 so nftw goes on after a failed remove, which means errors are ignored.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path); // a folder is visited after its contents (FTW_DEPTH)
    return 0;
}

// Uses lstat, so a symbolic link never counts as private even when it points to a private folder.
// A missing path gives false, and (mode & 077) == 0 means no group or other bits are set.
bool isPrivate(const QByteArray& path) {
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// A folder in which nobody but the user (and root) can make a name. Links are
// followed: the user's own cache may be a link to another disk.
bool isUsersOwnBase(const QByteArray& path) {
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return false;
    // Only write bits for group and others are refused here, so mode 0755 passes, although
    // isPrivate would reject it.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

// Made when missing; used only when private.
bool usableFolder(const QByteArray& path) {
    ::mkdir(path.constData(), 0700);
    // A failing mkdir, for example because the name exists, is not checked; isPrivate alone
    // decides, so another user's folder fails here.
    return isPrivate(path);
}

int openLockFile(const QByteArray& path, int flags) {
    // O_NOFOLLOW refuses a link at the lock name, and O_CLOEXEC keeps child processes from
    // inheriting the descriptor and so the flock. The 0600 mode matters only when the file is
    // created.
    return ::open(path.constData(), flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Holds the per-user folder's own lock, which keeps a start's creation of its
// folder apart from another start's clearing.
class PerUserLock {
public:
    // Creates ".lock" in the per-user folder when it is missing. When open fails, m_fd is
    // negative, no lock is taken and the destructor does nothing.
    explicit PerUserLock(const QString& perUserPath)
        : m_fd(openLockFile(QFile::encodeName(perUserPath) + kLockName, O_CREAT)) {
        if (m_fd >= 0) {
            // Retries only after a signal interrupts flock; any other error leaves the file
            // unlocked.
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~PerUserLock() {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    PerUserLock(const PerUserLock&) = delete;
    PerUserLock& operator=(const PerUserLock&) = delete;

private:
    int m_fd;
};

// Clears the abandoned process folders of one per-user folder; `ownPath` is kept.
int clearAbandonedFoldersIn(const QString& perUserPath, const QString& ownPath,
                            const std::function<bool(const QString&)>& rescue) {
    // Held through the scan and every rescue, so a start's makeProcessFolder waits until this
    // finishes.
    PerUserLock clearing(perUserPath);
    const QByteArray perUser = QFile::encodeName(perUserPath);
    // m_path ends with '/' while candidates do not, so it is stripped before comparing. An empty
    // own path matches no candidate.
    const QByteArray own = QFile::encodeName(withoutSeparator(ownPath));

    // The names are collected and the directory is closed before anything is removed.
    std::vector<QByteArray> candidates;
    if (DIR* dir = ::opendir(perUser.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, kProcessPrefix, sizeof kProcessPrefix - 1) == 0)
                candidates.push_back(perUser + entry->d_name);
        }
        ::closedir(dir);
    }

    int removed = 0;
    for (const QByteArray& folder : candidates) {
        // Skips links, files, and entries that belong to another user or are open to others, even
        // when they are named "run-".
        if (folder == own || !isPrivate(folder))
            continue;
        // A folder whose lock cannot be taken belongs to a running process. One
        // without a lock file lost its owner before the lock was made (the lock is
        // made while the per-user lock is held, which this start holds now).
        const int lock = openLockFile(folder + '/' + kLockName, 0);
        // Flags 0 means the lock file is not created, so a missing file is seen as ENOENT. Any
        // other open error skips the folder.
        if (lock < 0 && errno != ENOENT)
            continue;
        // LOCK_NB fails at once while another process holds the lock, so a running process's
        // folder is skipped without waiting.
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        const QString path = withSeparator(QFile::decodeName(folder));
        // A false return keeps the folder and leaves it uncounted.
        if (rescue(path)) {
            removeTemporaryDirectory(path);
            ++removed;
        } else {
            qCWarning(lcTemporary).noquote()
                << "Kept" << path << "for a later start: not everything in it could be rescued";
        }
        if (lock >= 0)
            ::close(lock);
    }
    return removed;
}

} // namespace

// An empty TMPDIR is treated like an unset one; "/var/tmp/" becomes "/var/tmp".
QString temporaryBase() {
    const QString tmpdir = qEnvironmentVariable("TMPDIR");
    return tmpdir.isEmpty() ? QStringLiteral("/tmp") : withoutSeparator(tmpdir);
}

QStringList userPrivateBases() {
    QStringList bases;
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative or empty XDG_CACHE_HOME is ignored, and a relative HOME gives no cache base at
    // all.
    if (!cache.startsWith(QLatin1Char('/'))) {
        const QString home = qEnvironmentVariable("HOME");
        cache = home.startsWith(QLatin1Char('/'))
                    ? withoutSeparator(home) + QStringLiteral("/.cache")
                    : QString();
    }
    if (!cache.isEmpty()) {
        const QByteArray native = QFile::encodeName(withoutSeparator(cache));
        ::mkdir(native.constData(), 0700);
        if (isUsersOwnBase(native))
            bases.append(QFile::decodeName(native));
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Unlike the cache, the runtime folder is never created here.
    if (runtime.startsWith(QLatin1Char('/')) &&
        isUsersOwnBase(QFile::encodeName(withoutSeparator(runtime))))
        bases.append(withoutSeparator(runtime));
    return bases;
}

QString perUserTemporaryFolder(const QString& name) {
    // The first base where a private folder can be had wins; otherwise the temporary base is used
    // through the other overload.
    for (const QString& base : userPrivateBases()) {
        const QString folder = base + QLatin1Char('/') + name;
        if (usableFolder(QFile::encodeName(folder)))
            return withSeparator(folder);
    }
    return perUserTemporaryFolder(temporaryBase(), name);
}

QStringList perUserFoldersIn(const QString& base, const QString& name) {
    const QByteArray folder =
        QFile::encodeName(withSeparator(base.isEmpty() ? QStringLiteral("/tmp") : base));
    const QByteArray preferred = QFile::encodeName(name);
    // For example "thumbs" with uid 1000 gives "thumbs-1000".
    const QByteArray ownName = preferred + '-' + QByteArray::number(::geteuid());
    std::vector<QByteArray> candidates{folder + preferred, folder + ownName};
    // The folders mkdtemp made when both names were taken: "name-<uid>-XXXXXX".
    const QByteArray madePrefix = ownName + '-';
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray entryName(entry->d_name);
            // Exactly six characters must follow the prefix, as mkdtemp's XXXXXX leaves:
            // "thumbs-1000-ab12cd" qualifies, "thumbs-1000-ab12cd.old" does not.
            if (entryName.startsWith(madePrefix) && entryName.size() == madePrefix.size() + 6)
                candidates.push_back(folder + entryName);
        }
        ::closedir(dir);
    }
    QStringList found;
    for (const QByteArray& candidate : candidates) {
        // Only private candidates are returned, so a same-named folder of another user is never
        // cleared.
        if (isPrivate(candidate))
            found.append(withSeparator(QFile::decodeName(candidate)));
    }
    return found;
}

QString perUserTemporaryFolder(const QString& base, const QString& name) {
    const QString folder = withSeparator(base.isEmpty() ? QStringLiteral("/tmp") : base) + name;
    // Makes the parent folders of the target, since `name` may contain '/'. They get default
    // permissions.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray preferred = QFile::encodeName(folder);
    if (usableFolder(preferred))
        return withSeparator(folder);
    const QByteArray ownName = preferred + '-' + QByteArray::number(::geteuid());
    if (usableFolder(ownName)) {
        qCWarning(lcTemporary).noquote()
            << folder << "is not private to this user; using" << QFile::decodeName(ownName);
        return withSeparator(QFile::decodeName(ownName));
    }
    QByteArray pattern = ownName + "-XXXXXX";
    // mkdtemp creates the folder with mode 0700, and isPrivate checks it again.
    if (::mkdtemp(pattern.data()) && isPrivate(pattern)) {
        qCWarning(lcTemporary).noquote()
            << folder << "is not private to this user; using" << QFile::decodeName(pattern);
        return withSeparator(QFile::decodeName(pattern));
    }
    qCWarning(lcTemporary).noquote() << "No private temporary folder could be made in" << base;
    // An empty result leaves ProcessTemporaryFolder without a folder, so isValid() is false.
    return QString();
}

ProcessTemporaryFolder::ProcessTemporaryFolder(const QString& name)
    : m_perUserPath(perUserTemporaryFolder(name)) {
    // A run may have had another cache or runtime folder, or none, or found the name
    // taken in the temporary location: its folder is looked for wherever it may be.
    QStringList bases = userPrivateBases();
    bases.append(temporaryBase());
    for (const QString& base : std::as_const(bases))
        m_earlierPerUserPaths.append(perUserFoldersIn(base, name));
    // The same folder can turn up from two bases, for example when TMPDIR equals the runtime
    // folder; the own folder is dropped because it is searched first on its own.
    m_earlierPerUserPaths.removeDuplicates();
    m_earlierPerUserPaths.removeAll(m_perUserPath);
    makeProcessFolder();
}

ProcessTemporaryFolder::ProcessTemporaryFolder(const QString& name, const QString& base)
    : m_perUserPath(perUserTemporaryFolder(base, name)),
      m_earlierPerUserPaths(perUserFoldersIn(base, name)) {
    m_earlierPerUserPaths.removeAll(m_perUserPath);
    makeProcessFolder();
}

void ProcessTemporaryFolder::makeProcessFolder() {
    if (m_perUserPath.isEmpty())
        return;
    // Held from mkdtemp until the run lock is taken, so a clearing start never sees the new folder
    // without its lock file and mistakes it for abandoned.
    PerUserLock creating(m_perUserPath);
    QByteArray pattern = QFile::encodeName(m_perUserPath) + kProcessPrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()) || !isPrivate(pattern))
        return;
    // O_EXCL requires the lock file to be new in the just-made folder.
    m_lock = openLockFile(pattern + '/' + kLockName, O_CREAT | O_EXCL);
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        // On any failure the folder is removed and m_path stays empty.
        removeTemporaryDirectory(QFile::decodeName(pattern));
        if (m_lock >= 0)
            ::close(m_lock);
        m_lock = -1;
        return;
    }
    // Set only once the lock is held, so isValid() implies a locked folder.
    m_path = withSeparator(QFile::decodeName(pattern));
}

ProcessTemporaryFolder::~ProcessTemporaryFolder() {
    remove();
}

void ProcessTemporaryFolder::remove() {
    if (!m_path.isEmpty()) {
        // Keeps a clearing start from walking the folder while it is removed; the run lock is
        // released only afterwards, in keep().
        PerUserLock removing(m_perUserPath);
        removeTemporaryDirectory(m_path);
    }
    // Empties m_path, so a second remove(), or the destructor after it, does nothing.
    keep();
}

// Once the lock is released, the folder with its ".lock" file is taken for abandoned by the next
// start's clearing.
void ProcessTemporaryFolder::keep() {
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
    m_path.clear();
}

int ProcessTemporaryFolder::clearAbandonedFolders(
    const std::function<bool(const QString&)>& rescue) const {
    int removed = 0;
    // m_path is passed as the own folder so this process's folder is always skipped.
    if (!m_perUserPath.isEmpty())
        removed += clearAbandonedFoldersIn(m_perUserPath, m_path, rescue);
    for (const QString& perUser : m_earlierPerUserPaths) {
        // Made by this user, but checked again: it is not made here.
        if (isPrivateFolder(perUser))
            removed += clearAbandonedFoldersIn(perUser, m_path, rescue);
    }
    return removed;
}

void removeTemporaryDirectory(const QString& path) {
    // Trailing separators are dropped so nftw is given the folder itself.
    const QString folder = withoutSeparator(path);
    if (folder.isEmpty())
        return;
    const QByteArray native = QFile::encodeName(folder);
    // FTW_PHYS: links are reported as links and removed themselves; FTW_MOUNT:
    // nothing on another file system is entered.
    ::nftw(native.constData(), removeEntry, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
}

bool isPrivateFolder(const QString& path) {
    return isPrivate(QFile::encodeName(withoutSeparator(path)));
}

} // namespace tonalith
