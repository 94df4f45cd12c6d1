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

// A tmpfs of a few pages mounted on a folder while it lives, which a test fills until an exact
// number of pages is left, to see what writes do on a full disk. Mounted only inside a mount
// namespace of the test's own (tests/support/with-private-mounts.sh), so the machine never sees it.
class SmallDisk final
{
public:
    // Whether this process runs in such a namespace; a test skips otherwise.
    static bool possible() { return qEnvironmentVariableIsSet("KELVANDRUM_PRIVATE_MOUNTS"); }

    explicit SmallDisk(QString folder) : m_folder(std::move(folder))
    {
        QDir().mkpath(m_folder);
        m_mounted = ::mount("kelvandrum-small-disk", QFile::encodeName(m_folder).constData(), "tmpfs",
                            MS_NOSUID | MS_NODEV, "size=64k,mode=0700")
                    == 0;
        if (!m_mounted)
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (m_mounted) {
            EXPECT_EQ(::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &error() const { return m_error; }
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
    bool m_mounted = false;
    QString m_error;
};

} // namespace kelvandrum::test
