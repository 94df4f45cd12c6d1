#include "update/SystemRelaunch.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "StandInTools.h"
#include "TestAsync.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace kelvandrum;
using namespace kelvandrum::test;
using namespace std::chrono_literals;

namespace {

// A process id that belongs to no process: a child that has ended and been reaped.
qint64 endedProcess()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"), QStringList());
    process.waitForStarted(10'000);
    // The id is read while the child is known to be running; waitForFinished then reaps it, so the
    // child the returned id named is gone.
    const qint64 id = process.processId();
    process.waitForFinished(10'000);
    return id;
}

TEST(SystemRelaunchTest, opensTheAppAtOnceWhenTheProcessHasEnded)
{
    StandInTools tools;
    const QString opener = tools.add(QStringLiteral("open"), QString());
    const qint64 ended = endedProcess();
    ASSERT_GT(ended, 0);
    LogCapture log;
    // The quote, spaces and semicolon check that the path reaches the opener as exactly one
    // argument, not split or run by a shell.
    const QString app = QStringLiteral("/Applications/It's a; Kelvandrum.app");
    ASSERT_TRUE(SystemRelaunch::afterExit(ended, app, opener));
    EXPECT_TRUE(log.contains(QStringLiteral("update"), QStringLiteral("restart helper started")));
    ASSERT_TRUE(spinUntil([&] { return !tools.calls(QStringLiteral("open")).isEmpty(); }, 5s));
    // Exactly one call, whose only argument is the app path unchanged.
    EXPECT_EQ(tools.calls(QStringLiteral("open")), (QList<QStringList>{{app}}));
}

TEST(SystemRelaunchTest, waitsForTheProcessToEndAndInheritsNoneOfOurDescriptors)
{
    // A descriptor of ours that any child would inherit.
    const int ours = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(ours, 3);
    StandInTools tools;
    const QString opener = tools.add(
        QStringLiteral("open"),
        QStringLiteral("if [ -e /proc/$$/fd/%1 ]; then echo leaked; else echo clean; fi > \"$0.fd\"").arg(ours));
    QProcess running;
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted(10'000));
    ASSERT_TRUE(SystemRelaunch::afterExit(running.processId(), QStringLiteral("/Applications/Kelvandrum.app"), opener));
    // While the process lives, nothing is opened; once it has ended, the app is.
    spinUntil([] { return false; }, 300ms);
    EXPECT_TRUE(tools.calls(QStringLiteral("open")).isEmpty());
    running.kill();
    ASSERT_TRUE(running.waitForFinished(10'000));
    ASSERT_TRUE(spinUntil([&] { return !tools.calls(QStringLiteral("open")).isEmpty(); }, 10s));
    QFile report(opener + QStringLiteral(".fd"));
    ASSERT_TRUE(spinUntil([&] { return report.size() > 0; }, 5s));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_EQ(report.readAll(), "clean\n");
    ::close(ours);
}

TEST(SystemRelaunchTest, aShellThatCannotStartIsLoggedAsAnError)
{
    LogCapture log;
    // The fourth argument replaces the shell with a path that does not exist, so the helper cannot
    // start.
    EXPECT_FALSE(SystemRelaunch::afterExit(endedProcess(), QStringLiteral("/Applications/Kelvandrum.app"),
                                           QStringLiteral("/usr/bin/open"), QStringLiteral("/nonexistent/sh")));
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_EQ(log.lines().last().type, QtCriticalMsg);
    EXPECT_EQ(log.lines().last().message, QStringLiteral("restart helper could not start"));
}

} // namespace
