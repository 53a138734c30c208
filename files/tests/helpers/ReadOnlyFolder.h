#pragma once
// Makes a folder unwritable to this process for the life of one test. Permission
// bits do not bind root, and the tests run as root in CI, so there the folder is
// bind-mounted read-only over itself instead; any other user gets mode 0500.

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        const char* path = m_folder.constData();
        if (::geteuid() != 0) {
            m_chmodded = ::chmod(path, 0500) == 0;
            if (!m_chmodded)
                m_reason = std::strerror(errno);
            return;
        }
        if (::mount(path, path, nullptr, MS_BIND, nullptr) != 0) {
            m_reason = std::string("cannot bind-mount: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
        if (::mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            m_reason = std::string("cannot remount read-only: ") + std::strerror(errno);
    }
    ~ReadOnlyFolder() { restore(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Empty when the folder is read-only; otherwise why it is not.
    const std::string& failure() const { return m_reason; }

    void restore() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
        if (m_chmodded)
            ::chmod(m_folder.constData(), 0700);
        m_mounted = m_chmodded = false;
    }

private:
    QByteArray m_folder;
    std::string m_reason;
    bool m_mounted = false;
    bool m_chmodded = false;
};
