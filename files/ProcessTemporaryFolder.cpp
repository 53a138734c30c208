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
constexpr char kProcessPrefix[] = "run-";

QString withSeparator(QString path) {
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString withoutSeparator(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path); // a folder is visited after its contents (FTW_DEPTH)
    return 0;
}

bool isPrivate(const QByteArray& path) {
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Made when missing; used only when private.
bool usableFolder(const QByteArray& path) {
    ::mkdir(path.constData(), 0700);
    return isPrivate(path);
}

int openLockFile(const QByteArray& path, int flags) {
    return ::open(path.constData(), flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Holds the per-user folder's own lock, which keeps a start's creation of its
// folder apart from another start's clearing.
class PerUserLock {
public:
    explicit PerUserLock(const QString& perUserPath)
        : m_fd(openLockFile(QFile::encodeName(perUserPath) + kLockName, O_CREAT)) {
        if (m_fd >= 0) {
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

} // namespace

QString temporaryBase() {
    const QString tmpdir = qEnvironmentVariable("TMPDIR");
    return tmpdir.isEmpty() ? QStringLiteral("/tmp") : withoutSeparator(tmpdir);
}

QString perUserTemporaryFolder(const QString& base, const QString& name) {
    const QString folder = withSeparator(base.isEmpty() ? QStringLiteral("/tmp") : base) + name;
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
    if (::mkdtemp(pattern.data()) && isPrivate(pattern)) {
        qCWarning(lcTemporary).noquote()
            << folder << "is not private to this user; using" << QFile::decodeName(pattern);
        return withSeparator(QFile::decodeName(pattern));
    }
    qCWarning(lcTemporary).noquote() << "No private temporary folder could be made in" << base;
    return QString();
}

ProcessTemporaryFolder::ProcessTemporaryFolder(const QString& name, const QString& base)
    : m_perUserPath(perUserTemporaryFolder(base, name)) {
    if (m_perUserPath.isEmpty())
        return;
    PerUserLock creating(m_perUserPath);
    QByteArray pattern = QFile::encodeName(m_perUserPath) + kProcessPrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()) || !isPrivate(pattern))
        return;
    m_lock = openLockFile(pattern + '/' + kLockName, O_CREAT | O_EXCL);
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        removeTemporaryDirectory(QFile::decodeName(pattern));
        if (m_lock >= 0)
            ::close(m_lock);
        m_lock = -1;
        return;
    }
    m_path = withSeparator(QFile::decodeName(pattern));
}

ProcessTemporaryFolder::~ProcessTemporaryFolder() {
    remove();
}

void ProcessTemporaryFolder::remove() {
    if (!m_path.isEmpty()) {
        PerUserLock removing(m_perUserPath);
        removeTemporaryDirectory(m_path);
    }
    keep();
}

void ProcessTemporaryFolder::keep() {
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
    m_path.clear();
}

int ProcessTemporaryFolder::clearAbandonedFolders(
    const std::function<bool(const QString&)>& rescue) const {
    if (m_perUserPath.isEmpty())
        return 0;
    PerUserLock clearing(m_perUserPath);
    const QByteArray perUser = QFile::encodeName(m_perUserPath);
    const QByteArray own = QFile::encodeName(withoutSeparator(m_path));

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
        if (folder == own || !isPrivate(folder))
            continue;
        // A folder whose lock cannot be taken belongs to a running process. One
        // without a lock file lost its owner before the lock was made (the lock is
        // made while the per-user lock is held, which this start holds now).
        const int lock = openLockFile(folder + '/' + kLockName, 0);
        if (lock < 0 && errno != ENOENT)
            continue;
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        const QString path = withSeparator(QFile::decodeName(folder));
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

void removeTemporaryDirectory(const QString& path) {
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
