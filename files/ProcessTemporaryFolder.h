#pragma once
// Private temporary folders, one implementation for the application and the
// compositor. Each program has a per-user folder (mode 0700, a real folder owned
// by the user, never a link) and every running process works in a folder of its
// own inside it, made with mkdtemp and locked (flock) for the process's life. A
// start clears only the folders whose owner process is gone, after their owner's
// program had the chance to rescue what they hold; a second running program or
// compositor never touches another's folder.

#include <QString>

#include <functional>

namespace tonalith {

// The user's temporary location: $TMPDIR when set, else "/tmp".
QString temporaryBase();

// The private per-user folder `name` in `base`, made when missing; ends with '/'.
// Only a folder private to the user is used: when "base/name" is not one (another
// user's folder, a link, a folder open to others, a file), "base/name-<uid>" is
// tried, then a fresh "base/name-<uid>-XXXXXX" made by mkdtemp. Empty when no
// private folder could be had.
QString perUserTemporaryFolder(const QString& base, const QString& name);

// The folder of this process inside a per-user folder. Owns the folder and its
// lock. Not thread-safe; the lock is held by an open descriptor that child
// processes do not inherit.
class ProcessTemporaryFolder {
public:
    // Makes and locks a new folder "run-XXXXXX" in the per-user folder `name`.
    explicit ProcessTemporaryFolder(const QString& name, const QString& base = temporaryBase());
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

    // Every other process folder in the per-user folder whose owner is gone: `rescue`
    // is called with its path (ending with '/'), and the folder is removed when it
    // returns true, left for a later start otherwise. Folders of running processes
    // are left alone. Other starts wait while this runs. Returns the number removed.
    int clearAbandonedFolders(const std::function<bool(const QString& folder)>& rescue) const;

private:
    QString m_perUserPath;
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
