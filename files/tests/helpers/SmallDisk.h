#pragma once
// A small tmpfs mounted at a folder for the life of one test: a full disk, and a
// file system other than the temporary folder's. Mounting needs root; otherwise
// reason() says why there is none, for the test to fail with: a test that cannot
// fill a disk must not pass as if it had.

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes) : m_folder(folder) {
        if (::geteuid() != 0) {
            m_reason = QStringLiteral("a small full disk needs root to mount a tmpfs");
            return;
        }
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                    options.constData()) != 0) {
            m_reason = QStringLiteral("cannot mount a tmpfs: ") +
                       QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return m_mounted; }
    std::string reason() const { return m_reason.toStdString(); }
    QString path() const { return m_folder; }

    // Fills the disk with a file until at most `left` bytes are free.
    bool fill(qint64 left) const {
        QFile filler(m_folder + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        // Free what must stay free.
        return filler.resize(std::max<qint64>(0, filler.size() - left));
    }
    void removeFiller() const { QFile::remove(m_folder + QStringLiteral("/filler")); }

private:
    QString m_folder;
    QString m_reason;
    bool m_mounted = false;
};
