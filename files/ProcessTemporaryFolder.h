#pragma once
// Private temporary folders, one implementation for the application and the
// compositor. Each program has a per-user folder (mode 0700, a real folder owned
// by the user, never a link) and every running process works in a folder of its
// own inside it, made with mkdtemp and locked (flock) for the process's life. A
// start clears only the folders whose owner process is gone, after their owner's
// program had the chance to rescue what they hold; a second running program or
// compositor never touches another's folder.
//
// The per-user folder lives where nobody else can make its name: in a shared
// temporary location another user could take the name first, and every start
// would then work in a fresh folder nobody looks in again.

#include <QString>
#include <QStringList>

#include <functional>

namespace tonalith {

// The user's temporary location: $TMPDIR when set, else "/tmp".
QString temporaryBase();

// The folders in which only this user can make names, best first: the user's cache
// folder ($XDG_CACHE_HOME, else "$HOME/.cache", made with mode 0700 when missing),
// then the runtime folder ($XDG_RUNTIME_DIR). Each is a folder owned by the user
// that neither group nor others may write. The cache comes first: it lies on the
// disk, usually the one the pictures go to, and keeps what a killed run left over a
// logout or a restart, where the runtime folder is a small memory file system that
// goes with the session.
QStringList userPrivateBases();

// The private per-user folder `name` in `base`, made when missing; ends with '/'.
// Only a folder private to the user is used: when "base/name" is not one (another
// user's folder, a link, a folder open to others, a file), "base/name-<uid>" is
// tried, then a fresh "base/name-<uid>-XXXXXX" made by mkdtemp. Empty when no
// private folder could be had.
QString perUserTemporaryFolder(const QString& base, const QString& name);

// The private per-user folder `name` in the first of userPrivateBases() where one
// can be had, else in temporaryBase() as above. Ends with '/'; empty when none.
QString perUserTemporaryFolder(const QString& name);

// Every per-user folder `name` of this user that exists in `base`: "name",
// "name-<uid>" and each "name-<uid>-XXXXXX", each only when it is private to the
// user (nobody else can have made it). Each ends with '/'.
QStringList perUserFoldersIn(const QString& base, const QString& name);

// The folder of this process inside a per-user folder. Owns the folder and its
// lock. Not thread-safe; the lock is held by an open descriptor that child
// processes do not inherit.
class ProcessTemporaryFolder {
public:
    // Makes and locks a new folder "run-XXXXXX" in the per-user folder `name`
    // (perUserTemporaryFolder(name)). Earlier runs' folders are looked for in every
    // per-user folder of that name that this user's runs may have used: in each of
    // userPrivateBases() and in temporaryBase().
    explicit ProcessTemporaryFolder(const QString& name);
    // The same in `base` only.
    ProcessTemporaryFolder(const QString& name, const QString& base);
    // Removes the folder with all it holds (unless kept) and releases the lock.
    ~ProcessTemporaryFolder();

    ProcessTemporaryFolder(const ProcessTemporaryFolder&) = delete;
    ProcessTemporaryFolder& operator=(const ProcessTemporaryFolder&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    // Ends with '/'; empty when no folder could be made.
    QString path() const { return m_path; }
    QString perUserPath() const { return m_perUserPath; }

    // Removes the folder now, with all it holds; releases the lock.
    void remove();
    // Releases the lock and leaves the folder and what it holds in place, for the
    // next start to rescue.
    void keep();

    // Every other process folder whose owner is gone, in each of this user's per-user
    // folders of the name (the own one first): `rescue` is called with its path
    // (ending with '/'), and the folder is removed when it returns true, left for a
    // later start otherwise. Folders of running processes are left alone. Other starts
    // wait while this runs. Returns the number removed.
    int clearAbandonedFolders(const std::function<bool(const QString& folder)>& rescue) const;

private:
    void makeProcessFolder();

    QString m_perUserPath;
    QStringList m_earlierPerUserPaths; // where earlier runs may have left folders
    QString m_path;
    int m_lock = -1;
};

// Removes path and everything below it without following symbolic links or
// entering other file systems. Errors are ignored. Nothing happens for an empty
// path.
void removeTemporaryDirectory(const QString& path);

// Whether path is a real folder (not a link) owned by the user, closed to others.
bool isPrivateFolder(const QString& path);

} // namespace tonalith
