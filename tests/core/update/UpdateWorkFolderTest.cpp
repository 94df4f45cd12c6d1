/*
 * Tests UpdateWorkFolder. make creates a fresh 0700 folder under a base, named the prefix plus a
 * 36-character id, and gives nullopt when the base is missing. remove and removeStale delete only
 * real directories whose names have exactly that form. They keep look-alike names, files, symbolic
 * links and what the links point to, and a base that cannot be listed is left as it is.
 */
#include "update/UpdateWorkFolder.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvandrum;

namespace {

// Upper-case, braceless and 36 characters: the one id form the removal functions accept.
const QString uuid = QStringLiteral("0F8A1C2E-5B7D-4E91-A3C6-2D4B8E9F1A07");

QString workName(const QString &rest = uuid)
{
    return QLatin1String(UpdateWorkFolder::prefix) + rest;
}

TEST(UpdateWorkFolderTest, makesPrivateFoldersOfItsOwnName)
{
    QTemporaryDir base;
    const std::optional<QString> first = UpdateWorkFolder::make(base.path());
    const std::optional<QString> second = UpdateWorkFolder::make(base.path());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const QString &folder : {*first, *second}) {
        const QString name = QFileInfo(folder).fileName();
        // sizeof counts the prefix's terminating null, hence the minus one; 36 is the length of
        // the id text.
        EXPECT_EQ(name.size(), qsizetype(sizeof(UpdateWorkFolder::prefix) - 1 + 36));
        EXPECT_TRUE(UpdateWorkFolder::isWorkFolderName(name));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // lstat does not follow a link, and only the permission bits are compared; they must be
        // owner-only.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    EXPECT_FALSE(UpdateWorkFolder::make(base.filePath(QStringLiteral("missing/parent"))).has_value());
}

TEST(UpdateWorkFolderTest, removesOnlyWorkFolders)
{
    QTemporaryDir base;
    QDir dir(base.path());
    // Removed: a work folder with everything in it.
    ASSERT_TRUE(dir.mkpath(workName() + QStringLiteral("/expanded-x/deep")));
    QFile(dir.filePath(workName() + QStringLiteral("/Kelvandrum-2.0.pkg"))).open(QIODevice::WriteOnly);
    // Kept: everything that only looks like one, and what a link points to.
    const QString lower = workName(uuid.toLower());
    const QString braces = workName(QLatin1Char('{') + uuid + QLatin1Char('}'));
    const QString extra = workName(uuid + QLatin1Char('x'));
    const QString file = workName(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    const QString link = workName(QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"));
    const QString other = QStringLiteral("com.example.update.") + uuid;
    for (const QString &name : {lower, braces, extra, other, QStringLiteral("target")})
        ASSERT_TRUE(dir.mkdir(name));
    QFile(dir.filePath(QStringLiteral("target/keep"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(file)).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("target")), dir.filePath(link)));

    // remove leaves both a wrongly named folder and a correctly named link to a folder in place.
    UpdateWorkFolder::remove(dir.filePath(lower));
    UpdateWorkFolder::remove(dir.filePath(link));
    EXPECT_TRUE(QFileInfo(dir.filePath(lower)).isDir());
    EXPECT_TRUE(QFileInfo(dir.filePath(link)).isSymLink());

    UpdateWorkFolder::removeStale(base.path());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(workName())));
    for (const QString &name : {lower, braces, extra, other, file})
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << qPrintable(name);
    EXPECT_TRUE(QFileInfo(dir.filePath(link)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("target/keep"))));

    // A base that cannot be listed changes nothing and raises nothing.
    UpdateWorkFolder::removeStale(dir.filePath(QStringLiteral("missing")));
}

} // namespace
