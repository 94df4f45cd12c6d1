/*
 * Decides whether an installer package may be used, through external tools called by a runner the
 * caller can replace. The signature report must hold the expected status, notarization and signer
 * lines, and the Gatekeeper assessment must accept the package. After that, the expanded
 * Distribution file must describe this app in the expected version. Checking stops at the first
 * refusal, so later tools never run once a step has refused, and the expansion folder is removed
 * on each return.
 */
#include "update/InstallerChecker.h"

#include "base/AppInfo.h"
#include "base/EnumText.h"
#include "base/Log.h"
#include "update/DistributionFacts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvandrum {

namespace {

constexpr EnumText<InstallerCheckResult> resultNames[] = {{InstallerCheckResult::ok, "ok"},
                                                          {InstallerCheckResult::notSigned, "notSigned"},
                                                          {InstallerCheckResult::notNotarized, "notNotarized"},
                                                          {InstallerCheckResult::wrongVersion, "wrongVersion"}};

// Removes the expansion folder whatever the check found; the work folder stays for its owner.
class ExpansionFolder
{
public:
    // Only picks a name that includes a new upper-case UUID, so separate checks in one work folder
    // do not share a folder. Nothing is created until the expand tool writes there.
    explicit ExpansionFolder(const QString &workFolder)
        : m_path(QDir(workFolder).filePath(QStringLiteral("expanded-")
                                            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()))
    {
    }
    ~ExpansionFolder()
    {
        struct stat st {};
        const QByteArray path = QFile::encodeName(m_path);
        // Absent means no expansion happened. lstat does not follow a link, so a link at the name
        // is unlinked rather than its target removed.
        if (::lstat(path.constData(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode))
            QDir(m_path).removeRecursively();
        else
            ::unlink(path.constData());
    }
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

} // namespace

const char *caseName(InstallerCheckResult result)
{
    return textOf(resultNames, result);
}

QString InstallerChecker::signerLine()
{
    // Compared as a whole line of the signature report, so the four-space indent and the "1." are
    // part of the match.
    return QStringLiteral("    1. ") + QString::fromLatin1(AppInfo::installerSigner);
}

InstallerChecker::RunTool InstallerChecker::defaultRunTool()
{
    return [](const QString &path, const QStringList &arguments) { return ToolRunner::run(path, arguments); };
}

InstallerChecker::InstallerChecker(RunTool runTool, QString pkgutil, QString spctl)
    : m_runTool(std::move(runTool)), m_pkgutil(std::move(pkgutil)), m_spctl(std::move(spctl))
{
}

QStringList InstallerChecker::lines(const QString &output)
{
    // Chopping a trailing carriage return lets CRLF output match. For example, "a\r\nb\n" gives
    // "a", "b" and a final empty line.
    QStringList result = output.split(QLatin1Char('\n'));
    for (QString &line : result) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return result;
}

std::optional<QByteArray> InstallerChecker::readDistribution(const QString &expansionFolder)
{
    const QByteArray path = QFile::encodeName(QDir(expansionFolder).filePath(QStringLiteral("Distribution")));
    // O_NOFOLLOW refuses a link at the name; fstat then sees what was opened, not what a name
    // pointed to a moment earlier.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        QByteArray bytes;
        // Asks for one byte past the limit, so a file that fills the buffer is known to be too
        // large rather than cut off. With a limit of 100, a 101-byte file fills 101 bytes and is
        // refused.
        bytes.resize(maxDistributionBytes + 1);
        qsizetype filled = 0;
        bool failed = false;
        while (filled < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failed = true;
            // Zero means end of file. A read error also ends the loop and discards what was read.
            if (n <= 0)
                break;
            filled += n;
        }
        if (!failed && filled <= maxDistributionBytes) {
            bytes.truncate(filled);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

InstallerCheckResult InstallerChecker::check(const QString &package, const AppVersion &expecting,
                                             const QString &workFolder)
{
    QElapsedTimer clock;
    clock.start();
    const InstallerCheckResult result = run(package, expecting, workFolder);
    // Only logs the outcome and its duration; the result is returned unchanged.
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (result == InstallerCheckResult::ok)
        qCInfo(lcUpdate, "installer check: %s ok, %fs", qUtf8Printable(expecting.text()), seconds);
    else
        qCInfo(lcUpdate, "installer check: %s refused (%s), %fs", qUtf8Printable(expecting.text()),
               caseName(result), seconds);
    return result;
}

InstallerCheckResult InstallerChecker::run(const QString &package, const AppVersion &expecting,
                                           const QString &workFolder) const
{
    const ToolResult signature = m_runTool(m_pkgutil, {QStringLiteral("--check-signature"), package});
    const QStringList report = lines(signature.output);
    // contains needs an exact whole line, so a line with extra text around the expected one does
    // not count.
    if (signature.exitCode != 0 || !report.contains(QLatin1String(signatureStatusLine))
        || !report.contains(QLatin1String(notarizationLine)) || !report.contains(signerLine()))
        return InstallerCheckResult::notSigned;

    const ToolResult assessment = m_runTool(m_spctl, {QStringLiteral("--assess"), QStringLiteral("--type"),
                                                      QStringLiteral("install"), QStringLiteral("--verbose=4"),
                                                      package});
    if (assessment.exitCode != 0 || !lines(assessment.output).contains(QLatin1String(gatekeeperLine)))
        return InstallerCheckResult::notNotarized;

    // Made only after both tool checks pass; its destructor removes the folder on each return
    // below.
    const ExpansionFolder expansion(workFolder);
    const ToolResult expanded = m_runTool(m_pkgutil, {QStringLiteral("--expand"), package, expansion.path()});
    // A failed expand, an unreadable, empty or oversized Distribution, bad XML and a mismatch all
    // give wrongVersion.
    if (expanded.exitCode != 0)
        return InstallerCheckResult::wrongVersion;
    const std::optional<QByteArray> bytes = readDistribution(expansion.path());
    if (!bytes || bytes->isEmpty())
        return InstallerCheckResult::wrongVersion;
    const std::optional<DistributionFacts> facts = DistributionFacts::parse(*bytes);
    if (!facts || !facts->matches(expecting))
        return InstallerCheckResult::wrongVersion;
    return InstallerCheckResult::ok;
}

} // namespace kelvandrum
