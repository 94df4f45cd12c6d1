#include "update/SystemUpdateInstaller.h"

#include "base/AppInfo.h"
#include "update/InstallerChecker.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "StandInTools.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

// 64 characters, the length of a hex SHA-256 digest, for tests where the digest is never checked
// against a file.
const QString hash(64, QLatin1Char('a'));

// One mapping case: a name for the test, the runner's result, and the install result it must map
// to.
struct MappingRow {
    const char *name;
    ToolResult result;
    UpdateInstallResult expected;
};

class Mapping : public ::testing::TestWithParam<MappingRow>
{
};

TEST_P(Mapping, turnsTheRunnersResultIntoTheInstallResult)
{
    EXPECT_EQ(SystemUpdateInstaller::resultOf(GetParam().result), GetParam().expected);
}

// As the rows show, exit 0 is installed and exit 1 with the prompt's "User canceled. (-128)" is
// cancelled. A line starting with "kelvandrum-update: " plus a known reason word and an optional
// "(code)" is refused, also after the runner's "0:1: execution error: " prefix. It only counts
// when it is the last line, so earlier output is ignored. A reason inside a longer line, an
// unknown word, a signal or a missing runner (-1) all give failed.
INSTANTIATE_TEST_SUITE_P(
    SystemUpdateInstallerTest, Mapping,
    ::testing::Values(
        MappingRow{"installed", {0, QStringLiteral("installer: The upgrade was successful.")}, UpdateInstallResult::installed},
        MappingRow{"promptDismissed", {1, QStringLiteral("execution error: User canceled. (-128)")}, UpdateInstallResult::cancelled},
        MappingRow{"arguments", {1, QStringLiteral("kelvandrum-update: arguments (70)")}, UpdateInstallResult::refused},
        MappingRow{"hash", {1, QStringLiteral("kelvandrum-update: hash")}, UpdateInstallResult::refused},
        MappingRow{"signature", {1, QStringLiteral("kelvandrum-update: signature")}, UpdateInstallResult::refused},
        MappingRow{"notarization", {1, QStringLiteral("kelvandrum-update: notarization")}, UpdateInstallResult::refused},
        MappingRow{"version", {1, QStringLiteral("kelvandrum-update: version")}, UpdateInstallResult::refused},
        MappingRow{"installerFailed", {1, QStringLiteral("kelvandrum-update: installer")}, UpdateInstallResult::failed},
        MappingRow{"refusalAfterOtherLines",
                   {1, QStringLiteral("0:1: execution error: shasum: no such file\nkelvandrum-update: hash (71)\n")},
                   UpdateInstallResult::refused},
        MappingRow{"refusalOnTheRunnersLine", {1, QStringLiteral("0:1: execution error: kelvandrum-update: version (75)")},
                   UpdateInstallResult::refused},
        // What the system installer printed before the script's closing message is not read.
        MappingRow{"installerPrintedTheCancelCode",
                   {1, QStringLiteral("0:1: execution error: installer: Error (-128)\nkelvandrum-update: installer (74)")},
                   UpdateInstallResult::failed},
        MappingRow{"installerPrintedARefusal",
                   {1, QStringLiteral("0:1: execution error: kelvandrum-update: signature\n"
                                      "kelvandrum-update: installer (74)")},
                   UpdateInstallResult::failed},
        MappingRow{"aRefusalWordInsideALine",
                   {1, QStringLiteral("0:1: execution error: postinstall: kelvandrum-update: hash checked (1)")},
                   UpdateInstallResult::failed},
        MappingRow{"anUnknownReason", {1, QStringLiteral("kelvandrum-update: hashes (71)")}, UpdateInstallResult::failed},
        MappingRow{"signal", {15, QString()}, UpdateInstallResult::failed},
        MappingRow{"runnerMissing", {-1, QString()}, UpdateInstallResult::failed}),
    RowName());

TEST(SystemUpdateInstallerTest, asksTheRunnerWithTheFixedProgramAndTheValuesAsItsArguments)
{
    const SystemUpdateInstaller installer([](const QString &, const QStringList &, const QMap<QString, QString> &) {
        return ToolResult{};
    });
    const QStringList arguments = installer.osascriptArguments(QStringLiteral("/w/it's a; pkg"), hash, QStringLiteral("2.0"));
    // 13 = 8 arguments forming the "on run argv" program, then the script text, the package path,
    // the digest, the version and the prompt text, which the program reads as items 1 to 5 of
    // argv.
    ASSERT_EQ(arguments.size(), 13);
    EXPECT_EQ(arguments.mid(0, 8),
              (QStringList{QStringLiteral("-e"), QStringLiteral("on run argv"), QStringLiteral("-e"),
                           QStringLiteral("set theCommand to \"/usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin /bin/sh -c \" & "
                                          "quoted form of (item 1 of argv) & \" kelvandrum-update \" & quoted form of (item 2 "
                                          "of argv) & \" \" & quoted form of (item 3 of argv) & \" \" & quoted form of (item 4 "
                                          "of argv)"),
                           QStringLiteral("-e"),
                           QStringLiteral("do shell script theCommand with prompt (item 5 of argv) with administrator privileges"),
                           QStringLiteral("-e"), QStringLiteral("end run")}));
    // Item 1 of argv is the script itself, passed to sh -c, so the program text holds no value of
    // its own and each value goes through "quoted form of".
    EXPECT_EQ(arguments[8], UpdateInstallScript::text());
    EXPECT_EQ(arguments.mid(9), (QStringList{QStringLiteral("/w/it's a; pkg"), hash, QStringLiteral("2.0"),
                                             QStringLiteral("Kelvandrum wants to install version 2.0.")}));
}

// A stand-in for the script runner that does what its "do shell script" does without a prompt:
// runs the program's command (the script with the three values) and reports the way it does.
QString runnerBody(const QString &before = {})
{
    return before
        + QStringLiteral("env > \"$0.environment\"\n"
                         "out=$(/usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin /bin/sh -c \"$9\" kelvandrum-update "
                         "\"${10}\" \"${11}\" \"${12}\" 2>&1) && exit 0\n"
                         "echo \"execution error: $out\"\nexit 1");
}

TEST(SystemUpdateInstallerTest, throughTheRunnerTheScriptGetsEachValueAsOneArgument)
{
    StandInTools tools;
    // The script's first tool records what it was given and refuses, so nothing else runs.
    UpdateInstallScript::Tools scriptTools;
    // A stat that exits 1 stops the script at its first tool, so the test sees the arguments
    // without running any later step.
    scriptTools.stat = tools.add(QStringLiteral("stat"), QStringLiteral("exit 1"));
    const QString runner = tools.add(QStringLiteral("osascript"), runnerBody());
    SystemUpdateInstaller installer(
        [](const QString &path, const QStringList &arguments, const QMap<QString, QString> &environment) {
            return ToolRunner::run(path, arguments, environment);
        },
        runner, scriptTools);
    // A real file whose name holds a quote, a space and a semicolon.
    const QString package = tools.folder() + QStringLiteral("/it's a; package.pkg");
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    LogCapture log;
    EXPECT_EQ(installer.install(package, hash, QStringLiteral("2.0")), UpdateInstallResult::refused);
    EXPECT_EQ(tools.calls(QStringLiteral("stat")),
              (QList<QStringList>{{QStringLiteral("-f"), QStringLiteral("%z"), package}}));
    EXPECT_TRUE(log.contains(QStringLiteral("update"), QStringLiteral("install step: refused")));
    // The runner itself saw only PATH (a shell adds PWD, SHLVL and "_" of its own).
    QFile environment(runner + QStringLiteral(".environment"));
    ASSERT_TRUE(environment.open(QIODevice::ReadOnly));
    const QList<QByteArray> variables = environment.readAll().split('\n');
    EXPECT_TRUE(variables.contains("PATH=/usr/bin:/bin:/usr/sbin:/sbin"));
    // Any other variable in the runner's environment means the installer passed more than PATH.
    for (const QByteArray &variable : variables)
        EXPECT_TRUE(variable.isEmpty() || variable.startsWith("PATH=") || variable.startsWith("PWD=")
                    || variable.startsWith("SHLVL=") || variable.startsWith("_="))
            << variable.constData();
}

TEST(SystemUpdateInstallerTest, aDismissedPromptRunsNoStepOfTheScript)
{
    StandInTools tools;
    UpdateInstallScript::Tools scriptTools;
    scriptTools.stat = tools.add(QStringLiteral("stat"), QStringLiteral("exit 1"));
    // This runner never runs its script and only prints what the real one prints when the prompt
    // is dismissed.
    const QString runner = tools.add(QStringLiteral("osascript"),
                                     QStringLiteral("echo '0:1: execution error: User canceled. (-128)'; exit 1"));
    SystemUpdateInstaller installer(
        [](const QString &path, const QStringList &arguments, const QMap<QString, QString> &environment) {
            return ToolRunner::run(path, arguments, environment);
        },
        runner, scriptTools);
    EXPECT_EQ(installer.install(tools.folder() + QStringLiteral("/x.pkg"), hash, QStringLiteral("2.0")),
              UpdateInstallResult::cancelled);
    // No stat call shows the script never started.
    EXPECT_TRUE(tools.calls(QStringLiteral("stat")).isEmpty());
}

// The system installer fails after printing the runner's cancel code and a refusal of the script:
// the step failed, whatever the installer said.
TEST(SystemUpdateInstallerTest, theInstallersOwnWordsNeverDecideTheResult)
{
    StandInTools tools;
    // Passing the text to printf '%s\n' after shell quoting prints it verbatim, with no expansion
    // of quotes or percent signs.
    const auto printing = [](const QString &text) {
        return QStringLiteral("printf '%s\\n' ") + UpdateInstallScript::shellQuoted(text);
    };
    UpdateInstallScript::Tools scriptTools;
    // These Linux tools stand in for the macOS ones. The script calls stat with "-f %z" and the
    // file as $3, and GNU stat gives the same size with "-c %s".
    scriptTools.stat = tools.add(QStringLiteral("stat"), QStringLiteral("exec /usr/bin/stat -c %s -- \"$3\""));
    scriptTools.mktemp = tools.add(QStringLiteral("mktemp"), QStringLiteral("exec /usr/bin/mktemp \"$@\""));
    scriptTools.rm = tools.add(QStringLiteral("rm"), QStringLiteral("exec /bin/rm \"$@\""));
    scriptTools.cp = tools.add(QStringLiteral("cp"), QStringLiteral("exec /bin/cp \"$@\""));
    // The file is again the third argument; sha256sum prints the same digest-then-name line.
    scriptTools.shasum = tools.add(QStringLiteral("shasum"), QStringLiteral("exec /usr/bin/sha256sum \"$3\""));
    // --check-signature prints exactly the lines InstallerChecker expects. --expand creates the
    // folder named by $3 and writes a Distribution whose product id is this app's and whose
    // version is 2.0, matching the version asked for.
    scriptTools.pkgutil = tools.add(
        QStringLiteral("pkgutil"),
        QStringLiteral("case \"$1\" in\n--check-signature) ")
            + printing(QLatin1String(InstallerChecker::signatureStatusLine) + QLatin1Char('\n')
                       + QLatin1String(InstallerChecker::notarizationLine) + QLatin1Char('\n')
                       + InstallerChecker::signerLine())
            + QStringLiteral(" ;;\n--expand) /bin/mkdir \"$3\" && ")
            + printing(QStringLiteral("<product id=\"%1\" version=\"2.0\"/>")
                           .arg(QLatin1String(AppInfo::installerPackageID)))
            + QStringLiteral(" > \"$3/Distribution\" ;;\nesac"));
    scriptTools.spctl = tools.add(QStringLiteral("spctl"), printing(QLatin1String(InstallerChecker::gatekeeperLine)));
    scriptTools.grep = QStringLiteral("/bin/grep");
    // The installer fails after printing, on stderr, the prompt's cancel code and a line in the
    // script's refusal form, and on stdout a second refusal-form line. None of them may turn the
    // result into cancelled or refused.
    scriptTools.installer = tools.add(QStringLiteral("installer"),
                                      QStringLiteral("echo 'installer: Error - the install was cancelled (-128)' >&2\n"
                                                     "echo 'kelvandrum-update: signature' >&2\n"
                                                     "echo 'kelvandrum-update: version (75)'\nexit 1"));
    // mktemp's private folder is created inside the test folder, so nothing is left outside it.
    scriptTools.folderTemplate = tools.folder() + QStringLiteral("/private.XXXXXXXX");
    const QString runner = tools.add(QStringLiteral("osascript"), runnerBody());
    SystemUpdateInstaller installer(
        [](const QString &path, const QStringList &arguments, const QMap<QString, QString> &environment) {
            return ToolRunner::run(path, arguments, environment);
        },
        runner, scriptTools);
    const QString package = tools.folder() + QStringLiteral("/update.pkg");
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a package");
    file.close();
    // The digest of the file's real content, so the hash check passes and the script gets as far
    // as the installer.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash("a package", QCryptographicHash::Sha256).toHex());

    EXPECT_EQ(installer.install(package, digest, QStringLiteral("2.0")), UpdateInstallResult::failed);
    // The installer ran once, so every check before it passed and the failure is the installer's.
    EXPECT_EQ(tools.calls(QStringLiteral("installer")).size(), 1);
}

// The system's script runner does not exist here: the real install step never succeeds.
TEST(SystemUpdateInstallerTest, withoutTheSystemsRunnerTheStepFails)
{
    LogCapture log;
    // forThisApp uses the system's own runner path, which is absent here, so the run ends with the
    // runner-missing case.
    EXPECT_EQ(SystemUpdateInstaller::forThisApp().install(QStringLiteral("/tmp/x.pkg"), hash, QStringLiteral("2.0")),
              UpdateInstallResult::failed);
    EXPECT_TRUE(log.contains(QStringLiteral("update"), QStringLiteral("install step: failed")));
}

} // namespace
