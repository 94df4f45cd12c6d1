#include "update/SystemRelaunch.h"

#include "base/Log.h"
#include "base/ToolRunner.h"
#include "update/UpdateInstallScript.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvandrum::SystemRelaunch {

namespace {

// fork twice so the helper is nobody's child here and outlives us; the grandchild gets the null
// device as its standard streams and none of our descriptors. A close-on-exec pipe tells whether
// the exec went through: it closes without a byte when it did. Only async-signal-safe calls
// between fork and exec; everything they use is prepared before.
bool spawnDetached(const QByteArray &program, const QList<QByteArray> &arguments)
{
    std::vector<char *> argv;
    argv.reserve(static_cast<size_t>(arguments.size()) + 1);
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return false;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(null);
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t helper = ::fork();
        if (helper < 0) {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(1);
        }
        if (helper > 0)
            ::_exit(0);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ToolRunner::markDescriptorsCloseOnExec();
        ::execv(program.constData(), argv.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(null);
    bool started = false;
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        int error = 0;
        ssize_t n;
        while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        started = n == 0;
    }
    ::close(report[0]);
    return started;
}

} // namespace

QString waitAndOpenScript(const QString &sleep)
{
    return QStringLiteral("n=0\n"
                          "while kill -0 \"$1\" 2>/dev/null && [ \"$n\" -lt 100 ]; do\n"
                          "  %1 0.1\n"
                          "  n=$((n + 1))\n"
                          "done\n"
                          "exec \"$3\" \"$2\"\n")
        .arg(UpdateInstallScript::shellQuoted(sleep));
}

bool afterExit(qint64 processID, const QString &appPath, const QString &opener, const QString &shell,
               const QString &sleep)
{
    const QByteArray program = QFile::encodeName(shell);
    const bool started = spawnDetached(program, {program, "-c", waitAndOpenScript(sleep).toUtf8(), "kelvandrum-relaunch",
                                                 QByteArray::number(processID), QFile::encodeName(appPath),
                                                 QFile::encodeName(opener)});
    if (started)
        qCInfo(lcUpdate, "restart helper started");
    else
        qCCritical(lcUpdate, "restart helper could not start");
    return started;
}

} // namespace kelvandrum::SystemRelaunch
