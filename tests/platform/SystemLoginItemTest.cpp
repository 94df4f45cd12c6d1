/*
 * Tests the start-at-login desktop entry against temporary folders, reading written files back
 * with helpers of its own rather than the code under test. Each path row is written as an entry,
 * checked to launch exactly that path, and removed again. The other tests cover a copy that is not
 * installed, turning off when already off, entries the desktop switched off, write failures, and
 * where the autostart folder defaults to.
 */
#include "platform/SystemLoginItem.h"

#include "LogCapture.h"
#include "RowName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::LogCapture;

namespace {

// Reads an Exec value back the way the Desktop Entry standard says a launcher does, written
// apart from the code under test: first the string escapes, then the quoting of one argument, then
// the field code %%. Gives the arguments.
QStringList execArguments(const QString &value)
{
    // First pass undoes the string escapes: \s, \n, \t and \r become their characters, and any
    // other escaped character stands for itself, so a doubled backslash gives one; a lone
    // backslash at the very end is kept as it is.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t')
                : next == u'r'                                   ? QChar(u'\r')
                                                                 : next;
        } else {
            unescaped += value[i];
        }
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Marks that a quoted part was seen, so an empty quoted "" still yields an empty argument
    // while runs of unquoted spaces yield none.
    bool any = false;
    // Second pass splits on unquoted spaces; inside quotes a backslash takes the next character
    // literally. Example: "/opt/My Apps/k" in quotes gives the single argument /opt/My Apps/k.
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else if (c == u'"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == u'"') {
            quoted = true;
            any = true;
        } else if (c == u' ') {
            if (any || !current.isEmpty())
                arguments << current;
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    if (any || !current.isEmpty())
        arguments << current;
    // %% becomes % only after splitting, per argument; a lone field code such as %u is left
    // untouched, so the writer must double every % in the path.
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

// The value of a key in the [Desktop Entry] group.
QString entryValue(const QString &file, const QString &key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    // The group header must be the very first line, else nothing is found; after that the first
    // line starting with key= anywhere in the file wins.
    if (lines.value(0) != QStringLiteral("[Desktop Entry]"))
        return {};
    for (const QString &line : lines)
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    return {};
}

struct PathRow {
    const char *name;
    QString path;
};

class SystemLoginItemPathTest : public ::testing::TestWithParam<PathRow>
{
};

} // namespace

TEST_P(SystemLoginItemPathTest, writesAnEntryThatStartsExactlyThatPathAndRemovesIt)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath(QStringLiteral(".config/autostart"));
    LogCapture log;
    // The folder .config/autostart does not exist yet inside the temporary home, so turning on
    // must create it.
    SystemLoginItem item(true, GetParam().path, folder);
    EXPECT_EQ(item.filePath(), folder + QStringLiteral("/com.ostravelmund.kelvandrum.desktop"));
    EXPECT_FALSE(item.isOn());

    ASSERT_TRUE(item.setOn(true));
    EXPECT_TRUE(log.contains("app", "start at login is now on"));
    EXPECT_TRUE(item.isOn());
    EXPECT_EQ(entryValue(item.filePath(), QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(entryValue(item.filePath(), QStringLiteral("Name")), QStringLiteral("Kelvandrum"));
    // The Exec value must come back as exactly one argument equal to the path, which for the rows
    // below needs escaping of spaces, quotes, backslashes, %, and line breaks.
    EXPECT_EQ(execArguments(entryValue(item.filePath(), QStringLiteral("Exec"))), QStringList{GetParam().path});

    // Turning it on again writes the entry again.
    EXPECT_TRUE(item.setOn(true));
    EXPECT_TRUE(item.isOn());

    ASSERT_TRUE(item.setOn(false));
    EXPECT_TRUE(log.contains("app", "start at login is now off"));
    EXPECT_FALSE(QFileInfo::exists(item.filePath()));
    EXPECT_FALSE(item.isOn());
    // Nothing else is left in the folder (no scratch file of the atomic write).
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Each row stresses one escaping layer: spaces, both quote kinds, shell metacharacters with a
// backslash and %, control whitespace, and non-ASCII.
INSTANTIATE_TEST_SUITE_P(
    SystemLoginItem, SystemLoginItemPathTest,
    ::testing::Values(PathRow{"plain", QStringLiteral("/usr/bin/kelvandrum")},
                      PathRow{"spaces", QStringLiteral("/opt/My Apps/kelvandrum")},
                      PathRow{"quotes", QStringLiteral("/home/o'neil/\"quoted\" dir/kelvandrum")},
                      PathRow{"shellCharacters", QStringLiteral("/tmp/a$HOME `id` b\\c;d&e|f/kel%uvandrum%%")},
                      PathRow{"lineBreakAndTab", QStringLiteral("/tmp/line\nbreak\tand\rreturn/kelvandrum")},
                      PathRow{"unicode", QStringLiteral("/home/zoë/Programme/kelvandrum")}),
    RowName());

TEST(SystemLoginItem, outsideTheInstalledCopyNothingIsTouched)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    LogCapture log;
    // Built with false but on the same folder as the installed item below, so both share one file
    // path.
    SystemLoginItem item(false, QStringLiteral("/usr/bin/kelvandrum"), home.path());
    EXPECT_FALSE(item.setOn(true));
    EXPECT_TRUE(log.contains("app", "no app bundle: start at login left alone"));
    EXPECT_FALSE(QFileInfo::exists(item.filePath()));

    // An entry left by the installed copy is neither reported nor removed.
    SystemLoginItem installed(true, QStringLiteral("/usr/bin/kelvandrum"), home.path());
    ASSERT_TRUE(installed.setOn(true));
    // The entry exists on disk, yet this item reports it off and refuses to remove it.
    EXPECT_FALSE(item.isOn());
    EXPECT_FALSE(item.setOn(false));
    EXPECT_TRUE(QFileInfo::exists(item.filePath()));
}

TEST(SystemLoginItem, turningOffWhenOffSucceedsWithoutTouchingAnything)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath(QStringLiteral("autostart"));
    LogCapture log;
    SystemLoginItem item(true, QStringLiteral("/usr/bin/kelvandrum"), folder);
    EXPECT_TRUE(item.setOn(false));
    EXPECT_TRUE(log.contains("app", "start at login is now off"));
    // Turning off when already off must not even create the autostart folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(SystemLoginItem, anEntryTheDesktopSwitchedOffCountsAsOff)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    SystemLoginItem item(true, QStringLiteral("/usr/bin/kelvandrum"), home.path());
    // Each pass truncates the file to a disabled entry; the second pass overwrites the entry the
    // first pass re-enabled.
    for (const QByteArray &line : {QByteArray("Hidden=true"), QByteArray("X-GNOME-Autostart-enabled=false")}) {
        QFile file(item.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Desktop Entry]\nType=Application\nExec=/usr/bin/kelvandrum\n" + line + "\n");
        file.close();
        EXPECT_FALSE(item.isOn()) << line.constData();
        // Turning it on writes a fresh entry that is on.
        ASSERT_TRUE(item.setOn(true));
        EXPECT_TRUE(item.isOn());
    }
}

TEST(SystemLoginItem, failuresAreLoggedAndAnsweredWithFalse)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The autostart folder cannot be made: a file stands where it should be.
    const QString blocked = home.filePath(QStringLiteral("autostart"));
    // A plain file where the folder should go makes creating the folder fail.
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogCapture log;
    EXPECT_FALSE(SystemLoginItem(true, QStringLiteral("/usr/bin/kelvandrum"), blocked).setOn(true));
    EXPECT_TRUE(log.containsPrefix("app", "start at login could not change: "));

    // A path no desktop entry can carry is refused instead of written broken.
    log.clear();
    SystemLoginItem odd(true, QStringLiteral("/tmp/bell\x07/kelvandrum"), home.filePath(QStringLiteral("other")));
    // A control character such as the bell has no escape in an Exec value, so execArgument gives
    // an empty string and setOn refuses.
    EXPECT_EQ(SystemLoginItem::execArgument(QStringLiteral("/tmp/bell\x07/kelvandrum")), QString());
    EXPECT_FALSE(odd.setOn(true));
    EXPECT_TRUE(log.containsPrefix("app", "start at login could not change: "));
    EXPECT_FALSE(QFileInfo::exists(odd.filePath()));
}

TEST(SystemLoginItem, theUsersAutostartFolderFollowsXdgConfigHome)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // An absolute XDG_CONFIG_HOME is used as is; a relative one falls back to the home folder, the
    // same as when it is unset.
    qputenv("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(SystemLoginItem::defaultAutostartFolder(), QStringLiteral("/somewhere/config/autostart"));
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(SystemLoginItem::defaultAutostartFolder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SystemLoginItem::defaultAutostartFolder(), QDir::homePath() + QStringLiteral("/.config/autostart"));
    // Restores the value only if one was set; otherwise it stays unset from the step above.
    if (!saved.isNull())
        qputenv("XDG_CONFIG_HOME", saved);
}
