#include "shots/ScreenCapturer.h"

#include "base/Log.h"
#include "base/PrivateFolder.h"
#include "base/ToolRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QPromise>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroProcess>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvandrum {

// Shared with the captures' coroutine frames, which may outlive the capturer. Main thread only.
struct ScreenCapturer::Shared {
    bool running = false;
    // The running tool, while there is one.
    QProcess *tool = nullptr;
    bool cancelled = false;
};

namespace {
void removeFile(const QString &file);
}

// Ends one capture: removes its scratch file (if any), then marks the capturer idle.
struct ScreenCapturer::CaptureGuard {
    std::shared_ptr<Shared> shared;
    QString file;

    ~CaptureGuard()
    {
        removeFile(file);
        shared->running = false;
        shared->tool = nullptr;
        shared->cancelled = false;
    }
};

namespace {

std::chrono::milliseconds toMilliseconds(double seconds)
{
    const double ms = seconds * 1000.0;
    if (!(ms > 0.0))
        return std::chrono::milliseconds(0);
    // QTimer takes an int of milliseconds; longer limits are clamped to about 24 days.
    if (ms >= 2147483647.0)
        return std::chrono::milliseconds(2147483647);
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

// Claims a fresh, unguessable name in the private folder: the exclusive create proves that nothing
// (a planted link included) was there. The name is released again just before the tool runs, so
// that "no file" still means the tool wrote no picture.
QString reserveScratchFile(const QString &folder, QString &reason)
{
    const QString file = folder + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    ::close(fd);
    return file;
}

// Settles once: true when the tool runs, false when it could not be started. A failed exec is
// reported (possibly from inside start()) by an error without any started signal, so waiting for
// `started` alone could wait for ever.
QFuture<bool> settleOnStart(QProcess &process)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    auto settle = [promise](bool started) {
        if (promise->future().isFinished())
            return;
        promise->addResult(started);
        promise->finish();
    };
    QObject::connect(&process, &QProcess::started, &process, [settle] { settle(true); });
    QObject::connect(&process, &QProcess::errorOccurred, &process, [settle](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            settle(false);
    });
    return promise->future();
}

std::optional<QByteArray> readWholeFile(const QString &file)
{
    QFile picture(file);
    if (!picture.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = picture.readAll();
    if (picture.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Whatever the tool left at the path goes: a file, or an empty folder in its place.
void removeFile(const QString &file)
{
    if (!file.isEmpty())
        ::remove(QFile::encodeName(file).constData());
}

} // namespace

QStringList ScreenCapturer::systemToolArguments()
{
    return {QStringLiteral("--select"), QStringLiteral("--hidecursor"), QStringLiteral("--format=png"),
            QStringLiteral("--quiet")};
}

ScreenCapturer::ScreenCapturer(QString toolPath, QStringList arguments, double timeout, QString temporaryDirectory,
                               double killDelay)
    : m_toolPath(std::move(toolPath))
    , m_arguments(std::move(arguments))
    , m_timeout(timeout)
    , m_tempRoot(temporaryDirectory.isEmpty() ? privateTemporaryDirectory() : std::move(temporaryDirectory))
    , m_killDelay(killDelay)
    , m_shared(std::make_shared<Shared>())
{
}

ScreenCapturer::~ScreenCapturer() = default;

QString ScreenCapturer::scratchFolder() const
{
    return scratchFolderIn(m_tempRoot);
}

bool ScreenCapturer::isCapturing() const
{
    return m_shared->running;
}

QCoro::Task<CaptureResult> ScreenCapturer::capture()
{
    // Everything the capture needs is copied before the first suspension: the frame does not touch
    // the capturer afterwards.
    const std::shared_ptr<Shared> shared = m_shared;
    const QString toolPath = m_toolPath;
    const QStringList arguments = m_arguments;
    const auto timeLimit = toMilliseconds(m_timeout);
    const auto killAfter = toMilliseconds(m_timeout + m_killDelay);
    const QString folder = scratchFolder();

    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (shared->running) {
        qCInfo(lcCapture, "capture ignored: another capture is running");
        co_return CaptureResults::Busy{};
    }
    shared->running = true;
    // Declared before the process, so that on every way out (the frame's end included) the tool
    // is gone before its file is removed and the capturer is free again.
    CaptureGuard guard{shared, {}};

    QString reason = folder.isEmpty() ? QStringLiteral("no private folder is available") : preparePrivateFolder(folder);
    if (reason.isEmpty())
        guard.file = reserveScratchFile(folder, reason);
    if (guard.file.isEmpty()) {
        qCCritical(lcCapture, "capture failed: no temporary folder (%s)", qUtf8Printable(reason));
        co_return CaptureResults::Failed{};
    }
    const QString file = guard.file;
    removeFile(file);

    QElapsedTimer clock;
    clock.start();

    QProcess process;
    process.setProgram(toolPath);
    process.setArguments(QStringList(arguments) << file);
    // The tool shares our terminal and environment; none of our other descriptors reach it.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // The tool ends with this program however it ends (a crash, SIGKILL, _Exit): a tool left
    // running keeps its grab of the pointer and keyboard and later writes a picture nobody owns.
    // The forking thread is this one, the main thread, whose end is the program's end.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ToolRunner::markDescriptorsCloseOnExec();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program may have ended between the fork and the line above.
        if (::getppid() != parent)
            ::_exit(127);
    });

    const QFuture<bool> startOutcome = settleOnStart(process);
    shared->tool = &process;
    process.start(QIODevice::ReadOnly);
    const bool started = co_await startOutcome;
    if (!started || process.state() == QProcess::Starting) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
        }
        qCCritical(lcCapture, "capture failed: the tool could not be started");
        co_return CaptureResults::Failed{};
    }

    // Both jobs live on this thread with the process as their context, and are stopped once the
    // tool has ended, so neither can reach a later process.
    bool timeLimitReached = false;
    QTimer limitJob;
    limitJob.setSingleShot(true);
    QObject::connect(&limitJob, &QTimer::timeout, &process, [&process, &timeLimitReached] {
        if (process.state() == QProcess::NotRunning)
            return;
        timeLimitReached = true;
        process.terminate();
    });
    QTimer killJob;
    killJob.setSingleShot(true);
    QObject::connect(&killJob, &QTimer::timeout, &process, [&process] {
        if (process.state() != QProcess::NotRunning)
            process.kill();
    });
    limitJob.start(timeLimit);
    killJob.start(killAfter);

    while (process.state() != QProcess::NotRunning)
        co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
    limitJob.stop();
    killJob.stop();
    shared->tool = nullptr;
    const bool cancelled = shared->cancelled;

    if (cancelled) {
        qCInfo(lcCapture, "capture cancelled: the program is quitting");
        co_return CaptureResults::Cancelled{};
    }
    if (timeLimitReached) {
        qCInfo(lcCapture, "capture cancelled: time limit reached");
        co_return CaptureResults::Cancelled{};
    }
    // Qt gives a signal's number as the exit code of a tool that a signal ended.
    const int status = process.exitCode();
    if (process.exitStatus() != QProcess::NormalExit || status != 0) {
        qCInfo(lcCapture, "capture cancelled: tool exited with status %d", status);
        co_return CaptureResults::Cancelled{};
    }
    if (!QFileInfo::exists(file)) {
        qCInfo(lcCapture, "capture cancelled: no picture written");
        co_return CaptureResults::Cancelled{};
    }
    // A screen-sized PNG can run to tens of megabytes: read it off the calling thread.
    const std::optional<QByteArray> read = co_await QtConcurrent::run(readWholeFile, file);
    if (!read) {
        qCCritical(lcCapture, "capture failed: the picture could not be read");
        co_return CaptureResults::Failed{};
    }
    const QByteArray &bytes = *read;
    if (bytes.isEmpty()) {
        qCInfo(lcCapture, "capture cancelled: empty picture");
        co_return CaptureResults::Cancelled{};
    }
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    qCInfo(lcCapture, "capture done: %lld bytes in %s s", static_cast<long long>(bytes.size()),
           Log::seconds(elapsed).constData());
    co_return CaptureResults::Screenshot{bytes};
}

void ScreenCapturer::cancel()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!m_shared->tool || m_shared->tool->state() == QProcess::NotRunning)
        return;
    m_shared->cancelled = true;
    QProcess *tool = m_shared->tool;
    // Killed, not asked: at shut-down there is no time to wait, and a tool that has its selection
    // already must not write it. Reaped here, so the tool and its grab are gone on return.
    tool->kill();
    tool->waitForFinished(5000);
    // The capture hears of the tool's end through a queued call; at quit no event loop runs again to
    // deliver it, so it is delivered now and the capture ends, as cancelled, before this returns.
    // The tool's process object is gone with the capture afterwards.
    QCoreApplication::sendPostedEvents(tool, QEvent::MetaCall);
}

} // namespace kelvandrum
