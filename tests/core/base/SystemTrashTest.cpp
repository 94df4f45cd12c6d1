/*
 * Checks moveToSystemTrash against the trash kept under the generic data location. A moved file
 * must leave its folder and appear under Trash/files, and moving the now-missing file again throws
 * TrashError. A second case deletes the data folder first and requires it to be recreated rather
 * than trashing relative to the working folder.
 */
#include "base/SystemTrash.h"

#include "ScreenshotFolderTools.h"
#include "TestPng.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;

TEST(SystemTrash, movesTheFileAndReportsAFailure)
{
    // Test mode keeps the trash inside the test's own data folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    ASSERT_TRUE(QDir().mkpath(data));
    QTemporaryDir dir(data + "/trash-test-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + ".png";
    const QString file = dir.filePath(name);
    ASSERT_TRUE(writeFile(file, makePng(4, 4)));

    moveToSystemTrash(file);
    EXPECT_FALSE(itemAt(file));
    // Removing the trashed copy proves it arrived and leaves the trash as before. Its info entry
    // is removed without being checked.
    EXPECT_TRUE(QFile::remove(data + "/Trash/files/" + name));
    QFile::remove(data + "/Trash/info/" + name + ".trashinfo");

    // The file is already gone, so this move has nothing to act on and must throw.
    EXPECT_THROW(moveToSystemTrash(file), TrashError);
}

TEST(SystemTrash, makesAMissingDataFolderInsteadOfTrashingIntoTheWorkingFolder)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    ASSERT_TRUE(QDir(data).removeRecursively());
    // The source goes under the home folder because the data folder no longer exists.
    QTemporaryDir dir(QDir::homePath() + "/trash-test-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("shot.png");
    ASSERT_TRUE(writeFile(file, makePng(4, 4)));

    moveToSystemTrash(file);
    EXPECT_FALSE(itemAt(file));
    EXPECT_TRUE(QFileInfo::exists(data + "/Trash/files/shot.png"));
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/files/shot.png"));
}
