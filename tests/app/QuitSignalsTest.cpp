#include "QuitSignals.h"

#include "TestAsync.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

// What a child saw while it raised SIGTERM over and over without an event loop to read the
// socket: the handler must neither block once the socket is full nor change errno.
enum ChildStatus { keptErrno = 0, changedErrno = 3 };

// SIGTERM and SIGINT reach the event loop as one quit; the handler itself keeps errno and never
// blocks, however many signals come before the loop reads.
TEST(QuitSignals, manySignalsNeverBlockTheHandlerKeepErrnoAndQuitOnce)
{
    QObject context;
    int quits = 0;
    ASSERT_TRUE(QuitSignals::install(&context, [&quits] { ++quits; }));

    // In a child, so that a handler that blocks is seen as a child that does not end.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 20'000; ++i) {
            errno = EDOM;
            ::raise(i % 2 ? SIGINT : SIGTERM);
            if (errno != EDOM)
                ::_exit(changedErrno);
        }
        ::_exit(keptErrno);
    }
    int status = 0;
    QElapsedTimer waited;
    waited.start();
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && waited.elapsed() < 30'000)
        ::usleep(10'000);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the signal handler blocked";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), keptErrno);

    // The bytes the child wrote wake this process's loop: one quit for all of them.
    EXPECT_TRUE(spinUntil([&] { return quits > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 1);

    // And this process's own signal is seen too.
    errno = EDOM;
    ::raise(SIGTERM);
    EXPECT_EQ(errno, EDOM);
    EXPECT_TRUE(spinUntil([&] { return quits == 2; }));
}

} // namespace
