#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kelvandrum::test {

// A file system in memory (`type`: tmpfs, ramfs) mounted on a folder while it lives. Mounted only
// inside a mount namespace of the test's own (tests/support/with-private-mounts.sh), so the machine
// never sees it.
class MemoryMount final
{
public:
    // Whether this process runs in such a namespace; a test skips otherwise.
    static bool possible() { return qEnvironmentVariableIsSet("KELVANDRUM_PRIVATE_MOUNTS"); }

    MemoryMount(QString folder, const char *type, const char *options) : m_folder(std::move(folder))
    {
        QDir().mkpath(m_folder);
        m_mounted = ::mount("kelvandrum-test", QFile::encodeName(m_folder).constData(), type, MS_NOSUID | MS_NODEV,
                            options)
                    == 0;
        if (!m_mounted)
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~MemoryMount()
    {
        if (m_mounted) {
            EXPECT_EQ(::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }
    MemoryMount(const MemoryMount &) = delete;
    MemoryMount &operator=(const MemoryMount &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &error() const { return m_error; }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_error;
};

// A tmpfs of a few pages mounted on a folder while it lives, which a test fills until an exact
// number of pages is left, to see what writes do on a full disk.
class SmallDisk final
{
public:
    static bool possible() { return MemoryMount::possible(); }

    explicit SmallDisk(QString folder) : m_folder(std::move(folder)), m_mount(m_folder, "tmpfs", "size=64k,mode=0700") {}

    bool mounted() const { return m_mount.mounted(); }
    const QString &error() const { return m_mount.error(); }
    const QString &folder() const { return m_folder; }
    // The file that takes up the room; left in the folder.
    static QString fillerName() { return QStringLiteral("filler"); }

    // Fills the file system until exactly `pages` of its blocks are free.
    void leaveFree(int pages)
    {
        const QByteArray filler = QFile::encodeName(m_folder + QLatin1Char('/') + fillerName());
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct statvfs space {};
        ASSERT_EQ(::statvfs(filler.constData(), &space), 0);
        const QByteArray page(qsizetype(space.f_frsize), 'f');
        while (space.f_bavail > fsblkcnt_t(pages)) {
            if (::write(fd, page.constData(), size_t(page.size())) != page.size())
                break;
            ASSERT_EQ(::statvfs(filler.constData(), &space), 0);
        }
        ::close(fd);
        ASSERT_EQ(space.f_bavail, fsblkcnt_t(pages));
    }

private:
    QString m_folder;
    MemoryMount m_mount;
};

} // namespace kelvandrum::test
