/*
 * Tests InstallerChecker, which runs three checks on a package in order and returns the result of
 * the first that fails. First, pkgutil --check-signature, whose report must hold the exact status,
 * notarization and signer lines. Second, spctl --assess, which must report a notarized source.
 * Third, pkgutil --expand into a folder under the work folder, whose Distribution file
 * DistributionFacts must accept for the expected version. Most tests inject a runner through
 * checkerOver that answers from a Tools value, and each row changes one answer. Other tests cover
 * DistributionFacts parsing, readDistribution's limits, the exact tool arguments, and removal of
 * the expansion folder.
 */
#include "update/InstallerChecker.h"

#include "update/DistributionFacts.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "StandInTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

// Taken from InstallerChecker itself, so the good report holds exactly the lines the checker looks
// for.
const QString status = QString::fromLatin1(InstallerChecker::signatureStatusLine);
const QString notarized = QString::fromLatin1(InstallerChecker::notarizationLine);

// lineEnd lets a row build the same report with CRLF endings; the checker must accept "\r\n" as
// well as "\n".
QString goodReport(const QString &lineEnd = QStringLiteral("\n"))
{
    return QStringLiteral("Package \"Kelvandrum-2.0.pkg\":") + lineEnd + status + lineEnd + notarized + lineEnd
        + QStringLiteral("   Certificate Chain:") + lineEnd + InstallerChecker::signerLine() + lineEnd
        + QStringLiteral("       Expires: 2031-01-01") + lineEnd;
}

const QString goodAssessment = QStringLiteral("/tmp/x.pkg: accepted\nsource=Notarized Developer ID\n");

// Builds a Distribution document with the given product elements, plus bundle markup inside
// pkg-ref; the default bundle id matches the app, so only the product varies.
QByteArray distribution(const QByteArray &products, const QByteArray &bundles = "<bundle id=\"com.ostravelmund.kelvandrum\"/>")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"2\">\n" + products
        + "\n<pkg-ref id=\"com.ostravelmund.kelvandrum.pkg\"><bundle-version>" + bundles
        + "</bundle-version></pkg-ref>\n</installer-gui-script>\n";
}

const QByteArray ourProduct = "<product id=\"com.ostravelmund.kelvandrum.pkg\" version=\"2.0\"/>";

// What the two report tools answer, and what the expansion leaves behind.
struct Tools {
    ToolResult signature{0, goodReport()};
    ToolResult assessment{0, goodAssessment};
    int expandExit = 0;
    std::optional<QByteArray> distribution = ::distribution(ourProduct);
    QStringList expansionFolders;
};

InstallerChecker checkerOver(Tools &tools)
{
    // Dispatches on the first argument. The signature and assess answers do not check the tool
    // path, but expand must come through pkgutilPath. Anything else returns -1, as for a tool that
    // cannot run.
    return InstallerChecker([&tools](const QString &path, const QStringList &arguments) -> ToolResult {
        if (arguments.value(0) == QLatin1String("--check-signature"))
            return tools.signature;
        if (arguments.value(0) == QLatin1String("--assess"))
            return tools.assessment;
        if (path == QLatin1String(InstallerChecker::pkgutilPath) && arguments.value(0) == QLatin1String("--expand")) {
            // The destination is the third argument; recording it lets the test check the folder's
            // name prefix.
            tools.expansionFolders.append(arguments.value(2));
            if (tools.distribution) {
                QDir().mkpath(arguments.value(2));
                QFile file(QDir(arguments.value(2)).filePath(QStringLiteral("Distribution")));
                // The file is written only when a distribution is set, so noDistribution leaves an
                // expansion folder with no Distribution file in it.
                file.open(QIODevice::WriteOnly);
                file.write(*tools.distribution);
            }
            return {tools.expandExit, QString()};
        }
        return {-1, QString()};
    });
}

struct CheckRow {
    const char *name;
    std::function<void(Tools &)> change;
    InstallerCheckResult expected;
};

class Checks : public ::testing::TestWithParam<CheckRow>
{
};

TEST_P(Checks, giveTheFirstFailingStepsResult)
{
    const CheckRow &row = GetParam();
    Tools tools;
    // Each row changes one answer from the all-good defaults, so the expected result shows which
    // check stops first.
    row.change(tools);
    QTemporaryDir work;
    LogCapture log;
    InstallerChecker checker = checkerOver(tools);
    EXPECT_EQ(checker.check(QStringLiteral("/tmp/x.pkg"), *AppVersion::parse(QStringLiteral("2.0")), work.path()),
              row.expected);
    // Whatever the result, no expansion folder stays behind.
    EXPECT_TRUE(QDir(work.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    for (const QString &folder : tools.expansionFolders)
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QLatin1String("expanded-")));
    // A passing check logs "ok", and a refusal logs the caseName of the result; only the prefix is
    // compared, so the rest of the line may vary.
    const QString line = row.expected == InstallerCheckResult::ok
        ? QStringLiteral("installer check: 2.0 ok, ")
        : QStringLiteral("installer check: 2.0 refused (%1), ").arg(QLatin1String(caseName(row.expected)));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("update"), line));
}

// Replaces every occurrence of from, and does nothing when there is none.
void set(QString &text, const QString &from, const QString &to)
{
    text.replace(from, to);
}

// Signature failures give notSigned, assessment failures give notNotarized, and expansion or
// Distribution failures give wrongVersion. The status line must match exactly: a trailing space
// fails, and of "\r\r\n" only one carriage return is accepted, so one "\r" is left over and the
// match fails.
INSTANTIATE_TEST_SUITE_P(
    InstallerCheckerTest, Checks,
    ::testing::Values(
        CheckRow{"allGood", [](Tools &) {}, InstallerCheckResult::ok},
        CheckRow{"crLfReport", [](Tools &t) { t.signature.output = goodReport(QStringLiteral("\r\n")); },
                 InstallerCheckResult::ok},
        CheckRow{"signatureToolFails", [](Tools &t) { t.signature.exitCode = 1; }, InstallerCheckResult::notSigned},
        CheckRow{"signatureToolMissing", [](Tools &t) { t.signature = {-1, QString()}; }, InstallerCheckResult::notSigned},
        CheckRow{"statusWithTrailingSpace", [](Tools &t) { set(t.signature.output, status, status + QLatin1Char(' ')); },
                 InstallerCheckResult::notSigned},
        CheckRow{"statusWithLoneCarriageReturn",
                 [](Tools &t) { set(t.signature.output, status + QLatin1Char('\n'), status + QStringLiteral("\r\r\n")); },
                 InstallerCheckResult::notSigned},
        CheckRow{"notarizationLineMissing", [](Tools &t) { set(t.signature.output, notarized, QString()); },
                 InstallerCheckResult::notSigned},
        CheckRow{"anotherCertificate",
                 [](Tools &t) {
                     set(t.signature.output, InstallerChecker::signerLine(),
                         QStringLiteral("    1. Developer ID Installer: Someone Else (ABCDE12345)"));
                 },
                 InstallerCheckResult::notSigned},
        CheckRow{"assessmentFails", [](Tools &t) { t.assessment.exitCode = 3; }, InstallerCheckResult::notNotarized},
        CheckRow{"notNotarizedSource",
                 [](Tools &t) { t.assessment.output = QStringLiteral("accepted\nsource=Developer ID\n"); },
                 InstallerCheckResult::notNotarized},
        CheckRow{"expansionFails", [](Tools &t) { t.expandExit = 1; }, InstallerCheckResult::wrongVersion},
        CheckRow{"noDistribution", [](Tools &t) { t.distribution.reset(); }, InstallerCheckResult::wrongVersion},
        CheckRow{"emptyDistribution", [](Tools &t) { t.distribution = QByteArray(); }, InstallerCheckResult::wrongVersion},
        CheckRow{"distributionNotXml", [](Tools &t) { t.distribution = "<product id="; }, InstallerCheckResult::wrongVersion}),
    RowName());

struct DistributionRow {
    const char *name;
    QByteArray xml;
    bool matches;
};

class Distributions : public ::testing::TestWithParam<DistributionRow>
{
};

TEST_P(Distributions, matchOnlyOurOneProductInTheExpectedVersion)
{
    const DistributionRow &row = GetParam();
    const std::optional<DistributionFacts> facts = DistributionFacts::parse(row.xml);
    // A document that does not parse counts as no match. The expected version is 2.0.0, so "2" and
    // "2.0" match by parts, but "2.1" does not.
    const bool matches = facts && facts->matches(*AppVersion::parse(QStringLiteral("2.0.0")));
    EXPECT_EQ(matches, row.matches);
}

// A match needs exactly one lower-case product element with our id and version, and a bundle with
// the exact app id anywhere in the document. A DOCTYPE that only declares an external entity still
// parses.
INSTANTIATE_TEST_SUITE_P(
    InstallerCheckerTest, Distributions,
    ::testing::Values(
        DistributionRow{"ours", distribution(ourProduct), true},
        DistributionRow{"versionByParts", distribution("<product id=\"com.ostravelmund.kelvandrum.pkg\" version=\"2\"/>"), true},
        DistributionRow{"attributesInAnyOrderAndSpacing",
                        distribution("<product  version = '2.0' id='com.ostravelmund.kelvandrum.pkg' />"), true},
        DistributionRow{"bundlesNestedAnywhere",
                        distribution(ourProduct, "<x><y><bundle id=\"com.ostravelmund.kelvandrum\"/></y></x>"
                                                 "<bundle id=\"com.ostravelmund.kelvandrum\"/>"),
                        true},
        DistributionRow{"twoProducts", distribution(ourProduct + ourProduct), false},
        DistributionRow{"capitalProductIsNotAProduct",
                        distribution("<Product id=\"com.ostravelmund.kelvandrum.pkg\" version=\"2.0\"/>"), false},
        DistributionRow{"otherPackage", distribution("<product id=\"com.example.pkg\" version=\"2.0\"/>"), false},
        DistributionRow{"otherVersion", distribution("<product id=\"com.ostravelmund.kelvandrum.pkg\" version=\"2.1\"/>"), false},
        DistributionRow{"noVersion", distribution("<product id=\"com.ostravelmund.kelvandrum.pkg\"/>"), false},
        DistributionRow{"noBundle", distribution(ourProduct, ""), false},
        DistributionRow{"bundleWithoutId", distribution(ourProduct, "<bundle/>"), false},
        DistributionRow{"testBundle",
                        distribution(ourProduct, "<bundle id=\"com.ostravelmund.kelvandrum.tests.x\"/>"), false},
        DistributionRow{"externalEntityDeclaredOnly",
                        "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                            + distribution(ourProduct).mid(distribution(ourProduct).indexOf('\n') + 1),
                        true}),
    RowName());

// An entity that names a file is never read: were it, the file's product would make two.
TEST(InstallerCheckerTest, externalEntitiesAreNeverLoaded)
{
    QTemporaryDir folder;
    const QString outside = QDir(folder.path()).filePath(QStringLiteral("outside.xml"));
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<product id=\"com.ostravelmund.kelvandrum.pkg\" version=\"2.0\"/>");
    file.close();
    // The entity is used in the body as &e;, so loading it would add a second product in front of
    // ourProduct.
    const QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE installer-gui-script [<!ENTITY e SYSTEM \"file://"
        + QFile::encodeName(outside) + "\">]><installer-gui-script>&e;" + ourProduct
        + "<bundle id=\"com.ostravelmund.kelvandrum\"/></installer-gui-script>";
    const std::optional<DistributionFacts> facts = DistributionFacts::parse(xml);
    ASSERT_TRUE(facts.has_value());
    // A product count of one shows the referenced file was not read.
    EXPECT_EQ(facts->products.size(), 1);
    EXPECT_TRUE(facts->matches(*AppVersion::parse(QStringLiteral("2.0"))));
}

TEST(InstallerCheckerTest, distributionFileIsReadOnlyWhenPlainAndSmallEnough)
{
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath(QStringLiteral("Distribution"));
    // Truncate lets a smaller write replace a larger file left by the step before.
    const auto write = [&](qsizetype size) {
        QFile out(file);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(QByteArray(size, ' '));
    };
    // The limit is inclusive: exactly maxDistributionBytes is read in full, and one byte more is
    // refused outright.
    write(InstallerChecker::maxDistributionBytes);
    EXPECT_EQ(InstallerChecker::readDistribution(folder.path()).value_or(QByteArray()).size(),
              InstallerChecker::maxDistributionBytes);
    write(InstallerChecker::maxDistributionBytes + 1);
    EXPECT_FALSE(InstallerChecker::readDistribution(folder.path()).has_value());

    // A link at the name is refused even when it leads to a good file.
    write(10);
    // The real content moves aside and a symbolic link takes the name, so only the link is wrong.
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".real")));
    ASSERT_TRUE(QFile::link(file + QStringLiteral(".real"), file));
    EXPECT_FALSE(InstallerChecker::readDistribution(folder.path()).has_value());
    QFile::remove(file);
    // A folder with the file's name is refused as well.
    ASSERT_TRUE(QDir().mkdir(file));
    EXPECT_FALSE(InstallerChecker::readDistribution(folder.path()).has_value());
}

// The real runner over stand-in tools: the exact arguments reach them.
TEST(InstallerCheckerTest, runsTheToolsWithTheirArguments)
{
    StandInTools tools;
    ASSERT_TRUE(tools.isValid());
    QFile report(tools.path(QStringLiteral("report.txt")));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write(goodReport().toUtf8());
    report.close();
    // The script answers by its first argument. --expand runs mkdir on the third argument without
    // -p, so that call fails if the checker passes a folder that already exists.
    const QString pkgutil = tools.add(QStringLiteral("pkgutil"),
                                      QStringLiteral("case \"$1\" in\n"
                                                     "--check-signature) cat \"$(dirname \"$0\")/report.txt\" ;;\n"
                                                     "--expand) mkdir \"$3\" && printf '%s' '%1' > \"$3/Distribution\" ;;\n"
                                                     "esac")
                                          .arg(QString::fromUtf8(distribution(ourProduct))));
    // Prints only the source line and exits 0, which is enough for the assessment to pass.
    const QString spctl = tools.add(QStringLiteral("spctl"), QStringLiteral("echo 'source=Notarized Developer ID'"));
    QTemporaryDir work;
    InstallerChecker checker(InstallerChecker::defaultRunTool(), pkgutil, spctl);
    // A path with a space and an apostrophe must reach the scripts as one unchanged argument,
    // which the recorded calls below confirm.
    EXPECT_EQ(checker.check(QStringLiteral("/some where/it's.pkg"), *AppVersion::parse(QStringLiteral("2.0")), work.path()),
              InstallerCheckResult::ok);
    const QList<QStringList> pkgutilCalls = tools.calls(QStringLiteral("pkgutil"));
    // Exactly two pkgutil calls: the signature check and the expansion.
    ASSERT_EQ(pkgutilCalls.size(), 2);
    EXPECT_EQ(pkgutilCalls[0], (QStringList{QStringLiteral("--check-signature"), QStringLiteral("/some where/it's.pkg")}));
    EXPECT_EQ(pkgutilCalls[1].value(0), QStringLiteral("--expand"));
    EXPECT_EQ(pkgutilCalls[1].value(1), QStringLiteral("/some where/it's.pkg"));
    // The expansion goes into a new folder in the work folder, whose name starts with "expanded-".
    EXPECT_TRUE(pkgutilCalls[1].value(2).startsWith(QDir(work.path()).filePath(QStringLiteral("expanded-"))));
    EXPECT_EQ(tools.calls(QStringLiteral("spctl")),
              (QList<QStringList>{{QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("install"),
                                   QStringLiteral("--verbose=4"), QStringLiteral("/some where/it's.pkg")}}));
    EXPECT_TRUE(QDir(work.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// This system has no package tools: the real checker refuses every package.
TEST(InstallerCheckerTest, withTheSystemsToolsMissingNothingPasses)
{
    QTemporaryDir work;
    // The default checker uses the real runner and the system tool paths, so the first check, the
    // signature, is the one that fails.
    InstallerChecker checker;
    EXPECT_EQ(checker.check(QStringLiteral("/tmp/x.pkg"), *AppVersion::parse(QStringLiteral("2.0")), work.path()),
              InstallerCheckResult::notSigned);
}

} // namespace
