#include "base/ToolRunner.h"

#include "base/BlockingCalls.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvandrum::ToolRunner {

namespace {

bool parseDescriptor(const char *name, int &fd)
{
    if (*name < '0' || *name > '9')
        return false;
    long value = 0;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return false;
        value = value * 10 + (*name - '0');
        if (value > 0x7fffffff)
            return false;
    }
    fd = static_cast<int>(value);
    return true;
}

// Older kernels lack close_range's CLOEXEC flag; walk the open descriptors instead. Raw getdents64
// (whose records glibc's dirent64 mirrors) keeps this free of malloc, which a forked child of a
// threaded process must not call.
void markByWalkingProc() noexcept
{
    const int dir = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd",
                                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir < 0)
        return;
    alignas(struct dirent64) char buffer[4096];
    for (;;) {
        const long count = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (count <= 0)
            break;
        for (long offset = 0; offset < count;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + offset);
            int fd = -1;
            if (parseDescriptor(entry->d_name, fd) && fd >= 3 && fd != dir) {
                const int flags = ::fcntl(fd, F_GETFD);
                if (flags >= 0 && !(flags & FD_CLOEXEC))
                    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
            offset += entry->d_reclen;
        }
    }
    ::close(dir);
}

} // namespace

void markDescriptorsCloseOnExec() noexcept
{
    const int savedErrno = errno;
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        markByWalkingProc();
    errno = savedErrno;
}

ToolResult run(const QString &path, const QStringList &arguments,
               const std::optional<QMap<QString, QString>> &environment, qsizetype outputLimit)
{
    // Only an absolute path names one file for sure; QProcess would look a bare name up in PATH.
    if (!QDir::isAbsolutePath(path))
        return {-1, QString(), false};
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    if (environment) {
        // A default-constructed environment is empty, not inherited: the tool sees only these.
        QProcessEnvironment replacement;
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            replacement.insert(it.key(), it.value());
        process.setProcessEnvironment(replacement);
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier(&markDescriptorsCloseOnExec);

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return {-1, QString(), false};

    // Read as the tool writes, so that it never stalls on a full pipe and QProcess never buffers
    // more than one pipe's worth; past the limit the bytes are read and dropped.
    QByteArray bytes;
    bool cut = false;
    const auto take = [&] {
        const QByteArray chunk = process.readAll();
        const qsizetype room = std::max<qsizetype>(outputLimit - bytes.size(), 0);
        if (chunk.size() > room) {
            bytes.append(chunk.first(room));
            cut = true;
        } else {
            bytes.append(chunk);
        }
    };
    // False once the tool has ended (QProcess then holds what was left in the pipe).
    while (process.waitForReadyRead(-1))
        take();
    process.waitForFinished(-1);
    take();
    // Qt reports a signal's number as the exit code of a tool that a signal ended.
    return {process.exitCode(), QString::fromUtf8(bytes), cut};
}

QCoro::Task<ToolResult> runOnToolPool(QString path, QStringList arguments,
                                      std::optional<QMap<QString, QString>> environment, qsizetype outputLimit)
{
    // The call owns copies of everything it uses, so it stays sound if the awaiter goes away.
    std::function<ToolResult()> call = [path, arguments, environment, outputLimit] {
        return run(path, arguments, environment, outputLimit);
    };
    const ToolResult result = co_await onToolPool<ToolResult>(std::move(call));
    co_return result;
}

} // namespace kelvandrum::ToolRunner
