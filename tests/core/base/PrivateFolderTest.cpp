/*
 * Checks that privateTemporaryDirectory takes XDG_RUNTIME_DIR only when that folder is private to
 * its owner (mode 0700 in these rows) and otherwise falls back to the generic cache location. It
 * also checks that the scratch folder is an app-named subfolder of whichever place was chosen.
 * Each row sets or unsets the variable, and the fixture puts the earlier value back afterwards.
 */
#include "base/PrivateFolder.h"

#include "RowName.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvandrum;

namespace {

// chmod follows mkdir because the umask can clear bits from mkdir's mode. chmod also sets the
// sticky bit of 01777 exactly.
bool makeFolder(const QString &path, mode_t mode)
{
    return ::mkdir(QFile::encodeName(path).constData(), mode) == 0
        && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// used says whether the runtime folder, rather than the cache location, is expected.
struct RuntimeRow {
    const char *name;
    mode_t mode; // of the runtime folder; 0 means XDG_RUNTIME_DIR is not set
    bool used;
};

class PrivateTemporaryDirectory : public ::testing::TestWithParam<RuntimeRow>
{
protected:
    // Restores the value seen when the fixture was built, or removes the variable if it was unset
    // then.
    void TearDown() override
    {
        if (had)
            qputenv("XDG_RUNTIME_DIR", saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    // These are read when the fixture is constructed, before the test body changes the variable.
    bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
};

TEST_P(PrivateTemporaryDirectory, usesTheRuntimeFolderOnlyWhenPrivate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath(QStringLiteral("run"));
    if (GetParam().mode) {
        ASSERT_TRUE(makeFolder(runtime, GetParam().mode));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }
    // Read after the variable is changed, since that is when the code under test reads its paths.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    EXPECT_EQ(privateTemporaryDirectory(), GetParam().used ? runtime : cache);
    EXPECT_EQ(privateScratchFolder(), (GetParam().used ? runtime : cache) + QStringLiteral("/Kelvandrum"));
}

// 0755 lets others read the folder and 01777 lets anyone write to it, so only 0700 counts as
// private.
INSTANTIATE_TEST_SUITE_P(PrivateFolder, PrivateTemporaryDirectory,
                         ::testing::Values(RuntimeRow{"private", 0700, true}, RuntimeRow{"shared", 0755, false},
                                           RuntimeRow{"worldWritable", 01777, false}, RuntimeRow{"unset", 0, false}),
                         RowName());

TEST(PrivateFolder, theScratchFolderIsNamedAfterTheAppInsideTheGivenFolder)
{
    // The trailing slash of the given folder is not doubled; an empty folder gives an empty
    // result.
    EXPECT_EQ(scratchFolderIn(QStringLiteral("/run/user/1000/")), QStringLiteral("/run/user/1000/Kelvandrum"));
    EXPECT_EQ(scratchFolderIn(QString()), QString()) << "no place, no folder";
}

} // namespace
