/*
 * Checks runsFromAppBundle(executable, installed). It is true when the executable is the installed
 * file, reached directly, through a symlink or through a "./" path. It is false for another file,
 * when the installed path does not exist, and for two empty strings.
 */
#include "platform/SystemAdapters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvandrum;

TEST(SystemAdapters, onlyTheInstalledCopyRunsFromAnAppBundle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString installed = dir.filePath(QStringLiteral("installed"));
    const QString other = dir.filePath(QStringLiteral("build"));
    for (const QString &path : {installed, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The link points at the installed file, so only path resolution can make it match.
    ASSERT_TRUE(QFile::link(installed, dir.filePath(QStringLiteral("link"))));

    EXPECT_TRUE(runsFromAppBundle(installed, installed));
    EXPECT_TRUE(runsFromAppBundle(dir.filePath(QStringLiteral("link")), installed));
    EXPECT_TRUE(runsFromAppBundle(dir.filePath(QStringLiteral("./installed")), installed));
    EXPECT_FALSE(runsFromAppBundle(other, installed));
    // Nothing installed: no executable is the installed copy.
    EXPECT_FALSE(runsFromAppBundle(other, dir.filePath(QStringLiteral("absent"))));
    EXPECT_FALSE(runsFromAppBundle(QString(), QString()));
}
