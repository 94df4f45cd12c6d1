/*
 * Tests for AppLeftovers: paths lists the scratch folder inside the runtime folder and then inside
 * the cache folder, leaving out an empty location, and remove deletes those scratch folders. SetUp
 * makes fresh runtime and cache folders under a temporary root for each test. Each test fills them
 * with write, calls remove, and then checks what is left with present and read. Unremovable holds
 * one folder undeletable for a scope so that remove's failure path can run, and it restores the
 * folder when the scope ends. Failures arrive as UninstallError values, which compare by case and
 * path.
 */
#include "uninstall/AppLeftovers.h"

#include "base/AppInfo.h"
#include "QtPrinters.h"
#include "uninstall/UninstallReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace kelvandrum;

namespace {

// The only identifier remove accepts; the refusal test passes others, including this one with a
// suffix.
const QString ownID = QString::fromLatin1(AppInfo::bundleID);

void write(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first so a test can write a deep path in one call. ASSERT_TRUE in a
    // void helper returns only from the helper, and the calling test goes on.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives a marker, so an expectation fails with a readable value
    // instead of matching an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool present(const QString &path)
{
    // exists() follows links, so a link whose target is gone or that loops reads as absent;
    // isSymLink catches the link itself, so a leftover link still counts as present.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// A folder nothing can be removed from, not even by root: the immutable flag where the file system
// has it, else a folder without write permission (enough for any other user).
class Unremovable
{
public:
    // Tries the immutable flag first through the get and set flag ioctls. If that fails, it falls
    // back to taking away write permission. ok() is false only when neither works, and the test
    // then skips.
    explicit Unremovable(const QString &folder) : m_folder(QFile::encodeName(folder))
    {
        const int fd = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // Read, modify, write keeps every other flag the folder already has.
            flags |= FS_IMMUTABLE_FL;
            m_immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        // The descriptor is closed whether or not the flag calls succeeded.
        if (fd >= 0)
            ::close(fd);
        if (!m_immutable)
            m_ok = ::geteuid() != 0 && ::chmod(m_folder.constData(), 0500) == 0;
        else
            m_ok = true;
    }
    // Undoes whichever method the constructor used, so the temporary root can be deleted after the
    // test; when neither method worked, chmod 0700 only restores the owner's usual rights.
    ~Unremovable()
    {
        if (m_immutable) {
            const int fd = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                ::close(fd);
        } else {
            ::chmod(m_folder.constData(), 0700);
        }
    }
    bool ok() const { return m_ok; }

private:
    QByteArray m_folder;
    // Records which method to undo in the destructor.
    bool m_immutable = false;
    bool m_ok = false;
};

class AppLeftoversTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        places.runtimeFolder = root.filePath(QStringLiteral("run"));
        places.cacheFolder = root.filePath(QStringLiteral("cache"));
        QDir().mkpath(places.runtimeFolder);
        QDir().mkpath(places.cacheFolder);
        // The scratch folder names the code is expected to produce, built by hand so the tests do
        // not rely on paths().
        runtimeScratch = places.runtimeFolder + QStringLiteral("/Kelvandrum");
        cacheScratch = places.cacheFolder + QStringLiteral("/Kelvandrum");
    }

    QTemporaryDir root;
    AppLeftovers::Places places;
    QString runtimeScratch;
    QString cacheScratch;
};

TEST_F(AppLeftoversTest, PathsAreTheScratchFolderInTheRuntimeFolderThenInTheCacheFolder)
{
    // Order matters: the runtime location comes first, then the cache location.
    EXPECT_EQ(AppLeftovers::paths(places, ownID), QStringList({runtimeScratch, cacheScratch}));
    // An empty runtime folder contributes no path, so only the cache scratch folder is listed.
    EXPECT_EQ(AppLeftovers::paths({QString(), places.cacheFolder}, ownID), QStringList{cacheScratch});
}

TEST_F(AppLeftoversTest, RemovesFoldersAndLinksAsLinksAndLeavesTheirNeighbours)
{
    write(runtimeScratch + QStringLiteral("/capture-1.png"), "scratch");
    write(runtimeScratch + QStringLiteral("/update-1/pkg"), "package");
    // The cache's scratch folder is a link to a folder elsewhere: the link goes, the folder stays.
    const QString outside = root.filePath(QStringLiteral("outside"));
    write(outside + QStringLiteral("/keep.txt"), "not ours");
    // QFile::link makes cacheScratch a symbolic link to outside.
    ASSERT_TRUE(QFile::link(outside, cacheScratch));
    // Neighbours: another app's folder and a name one character longer.
    write(places.cacheFolder + QStringLiteral("/Other/file"), "other");
    // Guards against prefix matching, since this name starts with the scratch folder's name.
    write(places.cacheFolder + QStringLiteral("/Kelvandrum2/file"), "longer");

    AppLeftovers::remove(places, ownID);

    EXPECT_FALSE(present(runtimeScratch));
    EXPECT_FALSE(present(cacheScratch));
    EXPECT_EQ(read(outside + QStringLiteral("/keep.txt")), "not ours");
    EXPECT_EQ(read(places.cacheFolder + QStringLiteral("/Other/file")), "other");
    EXPECT_EQ(read(places.cacheFolder + QStringLiteral("/Kelvandrum2/file")), "longer");
}

TEST_F(AppLeftoversTest, NothingThereIsDone)
{
    // Empty locations with no scratch folders must not throw.
    EXPECT_NO_THROW(AppLeftovers::remove(places, ownID));
    // A folder that is not there at all, or a file where a folder should be, holds nothing.
    write(root.filePath(QStringLiteral("file")), "x");
    // The first location does not exist, and the second is a plain file, so its scratch path
    // cannot exist either.
    EXPECT_NO_THROW(AppLeftovers::remove({root.filePath(QStringLiteral("none")), root.filePath(QStringLiteral("file"))}, ownID));
}

TEST_F(AppLeftoversTest, AnotherIdentifierIsRefusedWithTheCacheFolderAndTouchesNothing)
{
    write(runtimeScratch + QStringLiteral("/a"), "a");
    write(cacheScratch + QStringLiteral("/b"), "b");
    // Three refused identifiers: a different one, our own with one extra character, and an empty
    // one. Each must throw refused naming the cache folder.
    for (const QString &id : {QStringLiteral("com.example.other"), ownID + QStringLiteral("x"), QString()}) {
        try {
            AppLeftovers::remove(places, id);
            ADD_FAILURE() << "not refused: " << id.toStdString();
        } catch (const UninstallError &error) {
            EXPECT_EQ(error, UninstallError::refused(places.cacheFolder));
        }
    }
    // Refusal comes before any removal, so both files survive every attempt.
    EXPECT_EQ(read(runtimeScratch + QStringLiteral("/a")), "a");
    EXPECT_EQ(read(cacheScratch + QStringLiteral("/b")), "b");
}

TEST_F(AppLeftoversTest, AFailureIsReportedWithTheFirstPathAfterTryingEveryLocation)
{
    write(runtimeScratch + QStringLiteral("/held"), "held");
    write(cacheScratch + QStringLiteral("/gone"), "gone");
    {
        // The inner block ends the hold before the fixture's temporary root is destroyed.
        Unremovable held(runtimeScratch);
        if (!held.ok())
            GTEST_SKIP() << "no way to make a folder unremovable here";
        try {
            AppLeftovers::remove(places, ownID);
            ADD_FAILURE() << "no failure";
        } catch (const UninstallError &error) {
            // The reported path is the first location that failed, which here is the runtime
            // scratch folder.
            EXPECT_EQ(error, UninstallError::couldNotRemove(runtimeScratch));
        }
        // remove goes on past a failed location, so the cache scratch folder must be gone even
        // though an error was thrown.
        EXPECT_FALSE(present(cacheScratch)) << "the location after the failed one was still removed";
    }
}

TEST_F(AppLeftoversTest, AnItemWhoseAttributesCannotBeReadFailsWithItsPath)
{
    // A folder that is a loop of links: its scratch folder can be neither read nor ruled out.
    const QString loop = root.filePath(QStringLiteral("loop"));
    // A link to itself cannot be resolved, so looking up anything beneath it fails.
    ASSERT_TRUE(QFile::link(loop, loop));
    write(cacheScratch + QStringLiteral("/gone"), "gone");
    try {
        AppLeftovers::remove({loop, places.cacheFolder}, ownID);
        ADD_FAILURE() << "an unreadable location counted as removed";
    } catch (const UninstallError &error) {
        // The error names the scratch path inside the looping location, not the location itself.
        EXPECT_EQ(error, UninstallError::couldNotRemove(loop + QStringLiteral("/Kelvandrum")));
    }
    // The failure at the first location did not stop the removal at the second.
    EXPECT_FALSE(present(cacheScratch));
}

} // namespace
