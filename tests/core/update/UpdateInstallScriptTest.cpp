#include "update/UpdateInstallScript.h"

#include "update/InstallerChecker.h"

#include "QtPrinters.h"
#include "RowName.h"
#include "StandInTools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

// The package content. goodHash is its SHA-256 as 64 lower-case hex digits, the form the script
// accepts, and the bad-hash rows derive their values from it by upper-casing it or cutting it to
// 63 digits.
const QByteArray packageBytes = "a package of some bytes";
const QString goodHash =
    QString::fromLatin1(QCryptographicHash::hash(packageBytes, QCryptographicHash::Sha256).toHex());

QByteArray goodDistribution(const char *version = "2.0")
{
    return QByteArray("<installer-gui-script>\n  <product id=\"com.ostravelmund.kelvandrum.pkg\" version=\"") + version
        + "\"/>\n</installer-gui-script>\n";
}

// The script's world: stand-ins for every tool, told what to do through files beside them, a
// package and a folder for the script's private folders.
struct ScriptWorld {
    // Sets every control file to its passing value, so an unchanged world makes the script install
    // with status 0.
    ScriptWorld()
    {
        const QString here = QStringLiteral("dir=$(dirname \"$0\")\n");
        // Prints the size that size.txt holds, else the file's real size; fails when told to.
        tools.add(QStringLiteral("stat"), here + QStringLiteral("[ -e \"$dir/stat.fails\" ] && exit 1\n"
                                                              "if [ -e \"$dir/size.txt\" ]; then cat \"$dir/size.txt\"; "
                                                              "else /usr/bin/stat -c %s -- \"$3\"; fi"));
        tools.add(QStringLiteral("mktemp"), QStringLiteral("exec /usr/bin/mktemp \"$@\""));
        tools.add(QStringLiteral("rm"), QStringLiteral("exec /bin/rm \"$@\""));
        tools.add(QStringLiteral("cp"), QStringLiteral("exec /bin/cp \"$@\""));
        tools.add(QStringLiteral("shasum"), here + QStringLiteral("[ -e \"$dir/shasum.fails\" ] && exit 1\n"
                                                                "/usr/bin/sha256sum \"$3\""));
        // --check-signature prints signature.txt and exits with the status in signature.exit.
        // --expand fails when expand.fails exists; otherwise it creates the folder given as $3 and
        // copies Distribution into it if that file exists. Any other first argument ends with 9.
        tools.add(QStringLiteral("pkgutil"),
                  here + QStringLiteral("case \"$1\" in\n"
                                        "--check-signature) cat \"$dir/signature.txt\"; exit \"$(cat \"$dir/signature.exit\")\" ;;\n"
                                        "--expand) [ -e \"$dir/expand.fails\" ] && exit 1\n"
                                        "  /bin/mkdir \"$3\"\n"
                                        "  [ -e \"$dir/Distribution\" ] && /bin/cp \"$dir/Distribution\" \"$3/Distribution\"\n"
                                        "  exit 0 ;;\n"
                                        "esac\nexit 9"));
        // Prints assess.txt and exits with assess.exit, the two values the notarization rows
        // change.
        tools.add(QStringLiteral("spctl"), here + QStringLiteral("cat \"$dir/assess.txt\"; exit \"$(cat \"$dir/assess.exit\")\""));
        // Told to wait, it runs until the test lets it go; told to speak, it reports on standard error.
        tools.add(QStringLiteral("installer"), here + QStringLiteral("[ -e \"$dir/installer.says\" ] && "
                                                                   "cat \"$dir/installer.says\" >&2\n"
                                                                   "if [ -e \"$dir/installer.waits\" ]; then\n"
                                                                   "  while [ ! -e \"$dir/release\" ]; do /bin/sleep 0.05; done\n"
                                                                   "fi\n"
                                                                   "exit \"$(cat \"$dir/installer.exit\")\""));
        // The three lines the script looks for, taken from InstallerChecker so the test and the
        // checker agree; signerLineMissing drops the third line and expects exit 72.
        write(QStringLiteral("signature.txt"),
              (QLatin1String(InstallerChecker::signatureStatusLine) + QLatin1Char('\n')
               + QLatin1String(InstallerChecker::notarizationLine) + QLatin1Char('\n') + InstallerChecker::signerLine()
               + QLatin1Char('\n'))
                  .toUtf8());
        write(QStringLiteral("signature.exit"), "0");
        // The source line names a notarized package. Replacing it with "source=Developer ID" gives
        // exit 73 even though spctl still exits 0.
        write(QStringLiteral("assess.txt"), "accepted\nsource=Notarized Developer ID\n");
        write(QStringLiteral("assess.exit"), "0");
        write(QStringLiteral("installer.exit"), "0");
        write(QStringLiteral("Distribution"), goodDistribution());
        package = QDir(files.path()).filePath(QStringLiteral("it's a; package.pkg"));
        // The package sits in its own temporary folder. Its name has a quote, a space and a
        // semicolon, so any unquoted use in the script would split or break it.
        QFile file(package);
        file.open(QIODevice::WriteOnly);
        file.write(packageBytes);
    }

    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(tools.path(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }

    UpdateInstallScript::Tools scriptTools() const
    {
        UpdateInstallScript::Tools t;
        for (QString *tool : {&t.stat, &t.mktemp, &t.rm, &t.cp, &t.shasum, &t.pkgutil, &t.spctl, &t.installer})
            *tool = tools.path(QFileInfo(*tool).fileName());
        t.grep = QStringLiteral("/bin/grep");
        t.folderTemplate = QDir(privateBase.path()).filePath(QStringLiteral("kelvandrum-update.XXXXXXXX"));
        return t;
    }

    // Runs the script the way the root command does: an emptied environment with PATH only.
    QProcess *start(const QStringList &shell, const QStringList &arguments)
    {
        // The caller owns the returned process; both run and the signal test wrap it in a
        // unique_ptr.
        auto *process = new QProcess;
        process->setProgram(QStringLiteral("/usr/bin/env"));
        // env -i clears the environment, so the script sees only PATH. After -c and the script
        // text comes scriptName, which the shell takes as $0, and then the arguments as $1, $2 and
        // $3.
        process->setArguments(QStringList{QStringLiteral("-i"), QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin")}
                              + shell
                              + QStringList{QStringLiteral("-c"), UpdateInstallScript::text(scriptTools()),
                                            QLatin1String(UpdateInstallScript::scriptName)}
                              + arguments);
        process->start();
        return process;
    }

    struct Run {
        int exitCode;
        QByteArray standardError;
    };
    // Waits up to 30 seconds, then returns the exit code with everything the script wrote to
    // standard error.
    Run run(const QStringList &shell, const QStringList &arguments)
    {
        std::unique_ptr<QProcess> process(start(shell, arguments));
        process->waitForFinished(30'000);
        return {process->exitCode(), process->readAllStandardError()};
    }

    bool privateFoldersLeft() const
    {
        // True when anything at all, hidden entries included, remains under privateBase, where the
        // template puts every work folder.
        return !QDir(privateBase.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    StandInTools tools;
    QTemporaryDir files;
    QTemporaryDir privateBase;
    QString package;
};

struct ScriptRow {
    const char *name;
    // Changes the world or the three arguments before the run; it is called once for each shell,
    // each time on a fresh world.
    std::function<void(ScriptWorld &, QStringList &arguments)> change;
    int exitCode;
    const char *message; // the one line on standard error, or none
};

const QStringList shells[] = {{QStringLiteral("/bin/dash")}, {QStringLiteral("/bin/bash"), QStringLiteral("--posix")}};

class Script : public ::testing::TestWithParam<ScriptRow>
{
};

TEST_P(Script, endsWithItsStatusAndMessageAndLeavesNothing)
{
    const ScriptRow &row = GetParam();
    for (const QStringList &shell : shells) {
        SCOPED_TRACE(qPrintable(shell.join(QLatin1Char(' '))));
        ScriptWorld world;
        ASSERT_TRUE(world.tools.isValid());
        // The passing arguments: the package path, its hash, and the version that goodDistribution
        // declares.
        QStringList arguments{world.package, goodHash, QStringLiteral("2.0")};
        row.change(world, arguments);
        const ScriptWorld::Run result = world.run(shell, arguments);
        // Each failure code pairs with one message: 70 arguments, 71 hash, 72 signature, 73
        // notarization, 74 installer, 75 version. Only 0 and 74 come after every check, so only
        // those rows expect an installer call.
        EXPECT_EQ(result.exitCode, row.exitCode);
        // Standard error must be exactly one message line, or empty on success.
        EXPECT_EQ(result.standardError, row.message ? QByteArray(row.message) + '\n' : QByteArray());
        EXPECT_FALSE(world.privateFoldersLeft());
        // The installer runs only when every check passed.
        EXPECT_EQ(world.tools.calls(QStringLiteral("installer")).isEmpty(), row.exitCode != 0 && row.exitCode != 74);
    }
}

// Index 1 of the arguments is the hash and index 2 the version; index 0 is the package path.
void badHash(QStringList &arguments, QString hash)
{
    arguments[1] = std::move(hash);
}

void badVersion(QStringList &arguments, QString version)
{
    arguments[2] = std::move(version);
}

// Rows that break an argument's form expect 70: upper case, a 63-digit hash, stray stops, a
// letter, an empty or 33-character version, a link, a missing file, an unreadable size, or a size
// over the limit. The size comes from size.txt, where 104857600 still installs and 104857601 does
// not. A well-formed hash that does not match, or a failing hash tool, gives 71 instead.
INSTANTIATE_TEST_SUITE_P(
    UpdateInstallScriptTest, Script,
    ::testing::Values(
        ScriptRow{"installs", [](ScriptWorld &, QStringList &) {}, 0, nullptr},
        ScriptRow{"twoArguments", [](ScriptWorld &, QStringList &a) { a.removeLast(); }, 70, "kelvandrum-update: arguments"},
        ScriptRow{"upperCaseHash", [](ScriptWorld &, QStringList &a) { badHash(a, a[1].toUpper()); }, 70,
                  "kelvandrum-update: arguments"},
        ScriptRow{"hashOf63", [](ScriptWorld &, QStringList &a) { badHash(a, a[1].left(63)); }, 70,
                  "kelvandrum-update: arguments"},
        ScriptRow{"versionWithTwoStops", [](ScriptWorld &, QStringList &a) { badVersion(a, QStringLiteral("2..0")); }, 70,
                  "kelvandrum-update: arguments"},
        ScriptRow{"versionWithLeadingStop", [](ScriptWorld &, QStringList &a) { badVersion(a, QStringLiteral(".2")); }, 70,
                  "kelvandrum-update: arguments"},
        ScriptRow{"versionWithTrailingStop", [](ScriptWorld &, QStringList &a) { badVersion(a, QStringLiteral("2.")); }, 70,
                  "kelvandrum-update: arguments"},
        ScriptRow{"versionWithALetter", [](ScriptWorld &, QStringList &a) { badVersion(a, QStringLiteral("2.0a")); }, 70,
                  "kelvandrum-update: arguments"},
        ScriptRow{"versionEmpty", [](ScriptWorld &, QStringList &a) { badVersion(a, QString()); }, 70,
                  "kelvandrum-update: arguments"},
        ScriptRow{"versionOf33", [](ScriptWorld &, QStringList &a) { badVersion(a, QString(33, QLatin1Char('1'))); }, 70,
                  "kelvandrum-update: arguments"},
        ScriptRow{"packageALink",
                  [](ScriptWorld &w, QStringList &a) {
                      // A symbolic link to the real package is refused with 70 even though its
                      // target is a valid package.
                      a[0] = w.package + QStringLiteral(".link");
                      QFile::link(w.package, a[0]);
                  },
                  70, "kelvandrum-update: arguments"},
        ScriptRow{"packageMissing", [](ScriptWorld &w, QStringList &a) { a[0] = w.package + QStringLiteral(".gone"); }, 70,
                  "kelvandrum-update: arguments"},
        ScriptRow{"packageTooBig", [](ScriptWorld &w, QStringList &) { w.write(QStringLiteral("size.txt"), "104857601"); },
                  70, "kelvandrum-update: arguments"},
        ScriptRow{"packageAtTheLimit", [](ScriptWorld &w, QStringList &) { w.write(QStringLiteral("size.txt"), "104857600"); },
                  0, nullptr},
        ScriptRow{"sizeUnreadable", [](ScriptWorld &w, QStringList &) { w.write(QStringLiteral("stat.fails"), ""); }, 70,
                  "kelvandrum-update: arguments"},
        ScriptRow{"otherHash", [](ScriptWorld &, QStringList &a) { badHash(a, QString(64, QLatin1Char('0'))); }, 71,
                  "kelvandrum-update: hash"},
        ScriptRow{"hashToolFails", [](ScriptWorld &w, QStringList &) { w.write(QStringLiteral("shasum.fails"), ""); }, 71,
                  "kelvandrum-update: hash"},
        ScriptRow{"signatureToolFails", [](ScriptWorld &w, QStringList &) { w.write(QStringLiteral("signature.exit"), "1"); },
                  72, "kelvandrum-update: signature"},
        ScriptRow{"signerLineMissing",
                  [](ScriptWorld &w, QStringList &) {
                      // The status and notarization lines remain; only the signer line is gone.
                      w.write(QStringLiteral("signature.txt"),
                              QByteArray(InstallerChecker::signatureStatusLine) + '\n' + InstallerChecker::notarizationLine + '\n');
                  },
                  72, "kelvandrum-update: signature"},
        ScriptRow{"assessmentFails", [](ScriptWorld &w, QStringList &) { w.write(QStringLiteral("assess.exit"), "3"); }, 73,
                  "kelvandrum-update: notarization"},
        ScriptRow{"assessmentNotNotarized",
                  [](ScriptWorld &w, QStringList &) { w.write(QStringLiteral("assess.txt"), "source=Developer ID\n"); }, 73,
                  "kelvandrum-update: notarization"},
        ScriptRow{"expansionFails", [](ScriptWorld &w, QStringList &) { w.write(QStringLiteral("expand.fails"), ""); }, 75,
                  "kelvandrum-update: version"},
        ScriptRow{"noDistribution", [](ScriptWorld &w, QStringList &) { QFile::remove(w.tools.path(QStringLiteral("Distribution"))); },
                  75, "kelvandrum-update: version"},
        ScriptRow{"versionBeforeId",
                  [](ScriptWorld &w, QStringList &) {
                      // Same id and version with the attributes swapped is rejected with 75, so
                      // attribute order is part of the accepted form.
                      w.write(QStringLiteral("Distribution"),
                              "<product version=\"2.0\" id=\"com.ostravelmund.kelvandrum.pkg\"/>\n");
                  },
                  75, "kelvandrum-update: version"},
        ScriptRow{"spaceBeforeTheEnd",
                  [](ScriptWorld &w, QStringList &) {
                      // A space before "/>" is rejected as well.
                      w.write(QStringLiteral("Distribution"),
                              "<product id=\"com.ostravelmund.kelvandrum.pkg\" version=\"2.0\" />\n");
                  },
                  75, "kelvandrum-update: version"},
        ScriptRow{"versionSpelledOtherwise",
                  [](ScriptWorld &w, QStringList &) { w.write(QStringLiteral("Distribution"), goodDistribution("2.0.0")); }, 75,
                  "kelvandrum-update: version"},
        // Its standard error ends with its own message alone: the installer's report goes elsewhere.
        ScriptRow{"installerReportsAndFails",
                  [](ScriptWorld &w, QStringList &) {
                      // The installer writes a line that copies one of the script's own messages.
                      // Standard error must equal the installer message exactly, so this line must
                      // not reach the script's standard error.
                      w.write(QStringLiteral("installer.says"), "installer: Error (-128)\nkelvandrum-update: hash\n");
                      w.write(QStringLiteral("installer.exit"), "1");
                  },
                  74, "kelvandrum-update: installer"},
        ScriptRow{"installerFails", [](ScriptWorld &w, QStringList &) { w.write(QStringLiteral("installer.exit"), "1"); }, 74,
                  "kelvandrum-update: installer"}),
    RowName());

TEST(UpdateInstallScriptTest, callsEveryToolWithItsExactArgumentsOnThePrivateCopy)
{
    ScriptWorld world;
    const ScriptWorld::Run result =
        world.run({QStringLiteral("/bin/dash")}, {world.package, goodHash, QStringLiteral("2.0")});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();

    const QList<QStringList> made = world.tools.calls(QStringLiteral("mktemp"));
    ASSERT_EQ(made.size(), 1);
    // Exactly one mktemp call, asking for a directory from the template under privateBase.
    EXPECT_EQ(made[0], (QStringList{QStringLiteral("-d"), world.scriptTools().folderTemplate}));
    const QList<QStringList> copied = world.tools.calls(QStringLiteral("cp"));
    ASSERT_EQ(copied.size(), 1);
    // The path with a quote, a space and a semicolon arrives as one argument, unchanged.
    EXPECT_EQ(copied[0].value(0), world.package);
    // The second cp argument is the private copy, and its folder is the work folder that mktemp
    // made.
    const QString copy = copied[0].value(1);
    const QString work = QFileInfo(copy).path();
    EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("update.pkg"));
    EXPECT_TRUE(QFileInfo(work).fileName().startsWith(QLatin1String("kelvandrum-update.")));

    // Only stat works on the original path; shasum, pkgutil, spctl and installer all receive the
    // copy.
    EXPECT_EQ(world.tools.calls(QStringLiteral("stat")),
              (QList<QStringList>{{QStringLiteral("-f"), QStringLiteral("%z"), world.package}}));
    EXPECT_EQ(world.tools.calls(QStringLiteral("shasum")),
              (QList<QStringList>{{QStringLiteral("-a"), QStringLiteral("256"), copy}}));
    // Two pkgutil calls in this order: the signature check first, then expansion into "expanded"
    // inside the work folder.
    EXPECT_EQ(world.tools.calls(QStringLiteral("pkgutil")),
              (QList<QStringList>{{QStringLiteral("--check-signature"), copy},
                                  {QStringLiteral("--expand"), copy, work + QStringLiteral("/expanded")}}));
    EXPECT_EQ(world.tools.calls(QStringLiteral("spctl")),
              (QList<QStringList>{{QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("install"),
                                   QStringLiteral("--verbose=4"), copy}}));
    EXPECT_EQ(world.tools.calls(QStringLiteral("installer")),
              (QList<QStringList>{{QStringLiteral("-pkg"), copy, QStringLiteral("-target"), QStringLiteral("/")}}));
    // One removal of the whole work folder; the -- keeps its path from ever being read as an
    // option.
    EXPECT_EQ(world.tools.calls(QStringLiteral("rm")), (QList<QStringList>{{QStringLiteral("-rf"), QStringLiteral("--"), work}}));
    EXPECT_FALSE(world.privateFoldersLeft());
}

TEST(UpdateInstallScriptTest, aTerminateSignalEndsItWithOneAndRemovesItsFolder)
{
    for (const QStringList &shell : shells) {
        SCOPED_TRACE(qPrintable(shell.join(QLatin1Char(' '))));
        ScriptWorld world;
        world.write(QStringLiteral("installer.waits"), "");
        std::unique_ptr<QProcess> process(world.start(shell, {world.package, goodHash, QStringLiteral("2.0")}));
        ASSERT_TRUE(process->waitForStarted(10'000));
        // Once the installer runs, the private folder exists and the script waits for it.
        QFile calls(world.tools.path(QStringLiteral("installer.calls")));
        // Up to 2000 waits of 10 ms, about 20 seconds, for the installer's calls file.
        // waitForFinished serves as a pause that also returns early if the script ends.
        for (int i = 0; i < 2000 && !calls.exists(); ++i)
            process->waitForFinished(10);
        ASSERT_TRUE(calls.exists());
        ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
        // The shell acts on the signal once the installer it waits for has ended.
        world.write(QStringLiteral("release"), "");
        // The release file is written before this wait, so the installer ends and the shell can
        // act on the pending signal.
        ASSERT_TRUE(process->waitForFinished(30'000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        // A normal exit with status 1, rather than death by the signal, shows the script handled
        // SIGTERM itself; the private folder is removed on that path too.
        EXPECT_EQ(process->exitCode(), 1);
        EXPECT_FALSE(world.privateFoldersLeft());
    }
}

TEST(UpdateInstallScriptTest, embeddedValuesAreSingleQuoted)
{
    // Each single quote becomes '\'' and the whole value is wrapped in single quotes, so $(x) and
    // the backticks stay literal text.
    EXPECT_EQ(UpdateInstallScript::shellQuoted(QStringLiteral("it's; $(x) `y`")),
              QStringLiteral("'it'\\''s; $(x) `y`'"));
    UpdateInstallScript::Tools tools;
    tools.installer = QStringLiteral("/opt/it's here/installer");
    // Tool paths are embedded in that quoted form; here the installer path is followed by its -pkg
    // option.
    EXPECT_TRUE(UpdateInstallScript::text(tools).contains(QStringLiteral("'/opt/it'\\''s here/installer' -pkg")));
}

} // namespace
