/*
 * Exercises ToolRunner::run. It starts a tool by absolute path with arguments and an optional
 * environment, and returns the exit code, the tool's standard output and error merged and decoded
 * as UTF-8, and whether that output was cut at a byte limit. Further tests cover large and
 * flooding output, parallel calls, and the rule that no inheritable descriptor of ours reaches the
 * tool. Forked children check markDescriptorsCloseOnExec with close_range available and with it
 * blocked by seccomp.
 */
#include "base/ToolRunner.h"
#include "RowName.h"

#include <QFile>
#include <QFuture>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include <cstddef>

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared in Qt's namespace so gtest finds it by argument-dependent lookup and prints failing
// QString values as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace kelvandrum;

namespace {

using Environment = std::optional<QMap<QString, QString>>;

struct ToolRow {
    const char *name;
    QString path;
    QStringList arguments;
    Environment environment;
    int exitCode;
    QString output;
};
void PrintTo(const ToolRow &row, std::ostream *out)
{
    *out << row.name;
}

// Passes the script to sh -c as a single argument, so sh parses it rather than ToolRunner.
QStringList shell(const char *script)
{
    return {QStringLiteral("-c"), QString::fromUtf8(script)};
}

class ToolRunnerCases : public ::testing::TestWithParam<ToolRow> {};

TEST_P(ToolRunnerCases, givesExitCodeAndOutput)
{
    const ToolRow &row = GetParam();
    const ToolResult result = ToolRunner::run(row.path, row.arguments, row.environment);
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_EQ(result.output, row.output);
}

QString sh()
{
    return QStringLiteral("/bin/sh");
}

QString env()
{
    return QStringLiteral("/usr/bin/env");
}

// A start failure gives -1 and no output. A bare name is not searched for on PATH, and a folder
// cannot run. A signal death reports the signal number, so kill -9 gives 9. Both streams go to one
// pipe, so the writes interleave as abcd. Invalid UTF-8 becomes U+FFFD. Standard input is the null
// device, so cat ends at once. An empty map leaves env nothing to print, and a given map is the
// whole environment.
INSTANTIATE_TEST_SUITE_P(
    ToolRunner, ToolRunnerCases,
    ::testing::Values(
        ToolRow{"missingTool", QStringLiteral("/nonexistent/tool"), {}, std::nullopt, -1, {}},
        ToolRow{"bareNameNotLookedUp", QStringLiteral("sh"), shell("exit 0"), std::nullopt, -1, {}},
        ToolRow{"folderAsTool", QStringLiteral("/tmp"), {}, std::nullopt, -1, {}},
        ToolRow{"missingToolWithEmptyEnvironment", QStringLiteral("/nonexistent/tool"), {},
                QMap<QString, QString>{}, -1, {}},
        ToolRow{"statusOneSilent", sh(), shell("exit 1"), std::nullopt, 1, {}},
        ToolRow{"statusKeptAboveOne", sh(), shell("echo fail; exit 42"), std::nullopt, 42, QStringLiteral("fail\n")},
        ToolRow{"standardErrorOnly", sh(), shell("printf 'only errors' >&2"), std::nullopt, 0,
                QStringLiteral("only errors")},
        ToolRow{"bothStreamsInOrder", sh(), shell("printf a; printf b >&2; printf c; printf d >&2"), std::nullopt, 0,
                QStringLiteral("abcd")},
        ToolRow{"invalidUtf8Replaced", sh(), shell("printf 'a\\377b\\303'"), std::nullopt, 0,
                QStringLiteral("a\uFFFDb\uFFFD")},
        ToolRow{"validUtf8Kept", sh(), shell("printf '\\303\\251t\\342\\200\\246'"), std::nullopt, 0,
                QStringLiteral("\u00e9t\u2026")},
        ToolRow{"argumentsPassedWithoutShell", QStringLiteral("/bin/echo"),
                {QStringLiteral("$HOME"), QStringLiteral("a b"), QStringLiteral(";"), QStringLiteral("`id`")},
                std::nullopt, 0, QStringLiteral("$HOME a b ; `id`\n")},
        ToolRow{"standardInputIsNullDevice", QStringLiteral("/bin/readlink"), {QStringLiteral("/proc/self/fd/0")},
                std::nullopt, 0, QStringLiteral("/dev/null\n")},
        ToolRow{"readerOfStandardInputEnds", QStringLiteral("/bin/cat"), {}, std::nullopt, 0, {}},
        ToolRow{"endedBySignal", sh(), shell("kill -9 $$"), std::nullopt, 9, {}},
        ToolRow{"emptyEnvironment", env(), {}, QMap<QString, QString>{}, 0, {}},
        ToolRow{"givenEnvironmentOnly", env(), {},
                QMap<QString, QString>{{QStringLiteral("ONE"), QStringLiteral("1")},
                                       {QStringLiteral("TWO"), QStringLiteral("a b")}},
                0, QStringLiteral("ONE=1\nTWO=a b\n")}),
    RowName());

TEST(ToolRunner, withoutEnvironmentTheToolInheritsOurs)
{
    // The probe exists only for this call and is cleared at once, so later tests in the process
    // never see it.
    qputenv("KELVANDRUM_TOOL_RUNNER_PROBE", "inherited");
    const ToolResult result = ToolRunner::run(env(), {});
    qunsetenv("KELVANDRUM_TOOL_RUNNER_PROBE");
    EXPECT_EQ(result.exitCode, 0);
    // The entry must start a line, either after a newline or at the very start, so a longer name
    // ending in the same text cannot match.
    EXPECT_TRUE(result.output.contains(QStringLiteral("\nKELVANDRUM_TOOL_RUNNER_PROBE=inherited\n"))
                || result.output.startsWith(QStringLiteral("KELVANDRUM_TOOL_RUNNER_PROBE=inherited\n")));
}

TEST(ToolRunner, collectsHundredsOfKilobytesWhole)
{
    // Far more than a pipe holds, with both streams written, so a runner that waits before reading
    // would hang and one that drops chunks would differ.
    const ToolResult result = ToolRunner::run(sh(), shell("seq 1 60000; seq 60001 100000 >&2"));
    QString expected;
    for (int i = 1; i <= 100000; ++i)
        expected += QString::number(i) + QLatin1Char('\n');
    ASSERT_GT(expected.size(), 500000);
    EXPECT_EQ(result.exitCode, 0);
    // Sizes are compared first to give a short failure message. The full text goes through
    // EXPECT_TRUE because EXPECT_EQ would print both half-megabyte strings.
    EXPECT_EQ(result.output.size(), expected.size());
    EXPECT_TRUE(result.output == expected);
}

struct LimitRow {
    const char *name;
    const char *script;
    qsizetype limit;
    QString output;
    bool cut;
};

class ToolOutputLimit : public ::testing::TestWithParam<LimitRow> {};

TEST_P(ToolOutputLimit, keepsTheFirstBytesAndSaysWhenItCut)
{
    const LimitRow &row = GetParam();
    const ToolResult result = ToolRunner::run(sh(), shell(row.script), std::nullopt, row.limit);
    EXPECT_EQ(result, (ToolResult{0, row.output, row.cut}));
}

// With limit 10, ten bytes fit and are not cut, and eleven are cut to ten. Three writes of 5, 5
// and 3 bytes keep the first ten in pipe order, so the limit counts both streams together. With
// limit 0, one printed byte gives empty output marked cut, while no output at all is not cut.
INSTANTIATE_TEST_SUITE_P(
    Rows, ToolOutputLimit,
    ::testing::Values(LimitRow{"exactlyTheLimit", "printf 0123456789", 10, QStringLiteral("0123456789"), false},
                      LimitRow{"oneByteOver", "printf 0123456789a", 10, QStringLiteral("0123456789"), true},
                      LimitRow{"overInLaterWrites", "printf 01234; printf 56789 >&2; printf abc", 10,
                               QStringLiteral("0123456789"), true},
                      LimitRow{"nothingKept", "printf x", 0, QString(), true},
                      LimitRow{"nothingPrinted", "true", 0, QString(), false}),
    RowName());

TEST(ToolRunner, aToolThatFloodsItsOutputEndsWithTheFirstMebibyteOnly)
{
    // Twenty times the limit: the runner keeps reading past it, so the tool is never stuck on a
    // full pipe and ends with its own status.
    const ToolResult result = ToolRunner::run(sh(), shell("head -c 20971520 /dev/zero | tr '\\0' a; exit 3"));
    // The tool's own status 3 must come back, showing it ran to its end rather than being stopped.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_TRUE(result.outputCut);
    EXPECT_EQ(result.output.size(), ToolRunner::defaultOutputLimit);
    EXPECT_EQ(result.output.count(QLatin1Char('a')), ToolRunner::defaultOutputLimit);
}

TEST(ToolRunner, callsOnSeveralThreadsStayApart)
{
    QList<QFuture<ToolResult>> runs;
    for (int i = 0; i < 6; ++i) {
        // Each call passes its index as $0, and the script echoes it and exits with it, so a
        // result swapped between threads would show the wrong number. The sleep makes the runs
        // overlap.
        runs << QtConcurrent::run([i] {
            return ToolRunner::run(sh(), {QStringLiteral("-c"), QStringLiteral("sleep 0.1; echo \"$0\"; exit $0"),
                                        QString::number(i)});
        });
    }
    for (int i = 0; i < runs.size(); ++i) {
        const ToolResult result = runs[i].result();
        EXPECT_EQ(result.exitCode, i);
        EXPECT_EQ(result.output, QString::number(i) + QLatin1Char('\n'));
    }
}

// Opens a file the way careless code does: inheritable by every child.
class InheritableDescriptors : public ::testing::Test
{
protected:
    // Opens the marker and duplicates the descriptor. This gives two descriptors at 3 or above
    // with FD_CLOEXEC clear, which any child would inherit by default.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        marker = dir.filePath(QStringLiteral("held-by-parent-marker"));
        QFile file(marker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        opened = ::open(QFile::encodeName(marker).constData(), O_RDONLY);
        ASSERT_GE(opened, 3);
        duplicated = ::dup(opened);
        ASSERT_GE(duplicated, 3);
        ASSERT_EQ(::fcntl(opened, F_GETFD) & FD_CLOEXEC, 0);
        ASSERT_EQ(::fcntl(duplicated, F_GETFD) & FD_CLOEXEC, 0);
    }
    // Only descriptors that SetUp managed to open are closed, and -1 marks one that never was.
    void TearDown() override
    {
        if (opened >= 0)
            ::close(opened);
        if (duplicated >= 0)
            ::close(duplicated);
    }

    QTemporaryDir dir;
    QString marker;
    int opened = -1;
    int duplicated = -1;
};

// ls -l on /proc/self/fd lists each open descriptor of the ls process with its target, so a leaked
// marker descriptor shows up by file name.
QStringList listDescriptors()
{
    return {QStringLiteral("-l"), QStringLiteral("/proc/self/fd")};
}

TEST_F(InheritableDescriptors, plainChildWouldSeeThem)
{
    // Shows that the listing catches a leak: a child started without our guard inherits both.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/ls"), listDescriptors());
    ASSERT_TRUE(process.waitForFinished(10000));
    const QString listing = QString::fromUtf8(process.readAll());
    // Two lines name the marker, one for each inheritable descriptor.
    EXPECT_EQ(listing.count(QStringLiteral("held-by-parent-marker")), 2) << listing.toStdString();
}

TEST_F(InheritableDescriptors, noneReachTheTool)
{
    const ToolResult result = ToolRunner::run(QStringLiteral("/bin/ls"), listDescriptors());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.output.contains(QStringLiteral("held-by-parent-marker"))) << result.output.toStdString();
    // The standard three are there: the null device and the shared pipe.
    EXPECT_TRUE(result.output.contains(QStringLiteral(" 0 -> /dev/null"))) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral(" 1 -> pipe:"))) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral(" 2 -> pipe:"))) << result.output.toStdString();
    // Our descriptors stay open and inheritable in this process: only the child's copies close.
    EXPECT_EQ(::fcntl(opened, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(InheritableDescriptors, failedStartIsStillReported)
{
    // Qt learns of a failed exec through its own close-on-exec pipe, which must survive our marking.
    EXPECT_EQ(ToolRunner::run(dir.filePath(QStringLiteral("no-such-tool")), {}), (ToolResult{-1, QString(), false}));
}

// Makes close_range fail in this (forked) process, as on kernels without its CLOEXEC flag.
bool withoutCloseRange()
{
    // Loads the system call number. If it is close_range, the call fails with ENOSYS; every other
    // call is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a seccomp filter.
    // The filter then lasts for the rest of the process, which is why only a forked child calls
    // this. Returns false if either step fails.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

struct MarkingRow {
    const char *name;
    bool closeRange;
};
void PrintTo(const MarkingRow &row, std::ostream *out)
{
    *out << row.name;
}

class Marking : public ::testing::TestWithParam<MarkingRow> {};

TEST_P(Marking, marksOurDescriptorsAndLeavesStandardStreamsAlone)
{
    // The marking is meant for a forked child; check its effect there, on descriptors of our own,
    // one of them far up the table.
    const int low = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 3);
    // A copy at descriptor 900 checks that marking reaches descriptors far above the low ones.
    const int high = ::dup2(low, 900);
    ASSERT_EQ(high, 900);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports only through its exit status and leaves with _exit, so gtest and Qt
    // cleanup that belongs to the parent never runs twice.
    if (child == 0) {
        if (!GetParam().closeRange && !withoutCloseRange())
            ::_exit(2);
        // If close_range still worked here, this call would itself mark everything from 3 up, and
        // the check below would pass without the fallback. So the child gives up with status 3.
        if (!GetParam().closeRange && ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
            ::_exit(3);
        ToolRunner::markDescriptorsCloseOnExec();
        const auto marked = [](int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
        // Descriptors 0, 1 and 2 must keep FD_CLOEXEC clear, so the standard streams given to a
        // tool survive exec.
        const bool ok = marked(low) && marked(high) && !marked(0) && !marked(1) && !marked(2);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(low);
    ::close(high);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no seccomp here, 3: close_range still worked, 1: not marked";
}

INSTANTIATE_TEST_SUITE_P(ToolRunner, Marking,
                         ::testing::Values(MarkingRow{"closeRange", true}, MarkingRow{"walkingProc", false}),
                         RowName());

} // namespace
