#include "QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace kelvandrum::QuitSignals {

namespace {

int signalSocket[2] = {-1, -1};

void writeWakeUp(int)
{
    // Only async-signal-safe calls here. A full socket already holds a wake-up: the byte may drop.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSocket[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

bool install(QObject *context, std::function<void()> onSignal)
{
    if (signalSocket[0] >= 0)
        return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSocket) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalSocket[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        // Every byte waiting stands for the same request.
        char bytes[256];
        while (::read(signalSocket[0], bytes, sizeof bytes) > 0) {
        }
        onSignal();
    });
    struct sigaction action = {};
    action.sa_handler = &writeWakeUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return true;
}

} // namespace kelvandrum::QuitSignals
