#include "platform/SystemScreenPermission.h"

#include "base/BlockingCalls.h"
#include "base/Log.h"
#include "shots/ScreenCapturer.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>

#include <QCoro/QCoroSignal>

#include <xcb/xcb.h>

namespace kelvandrum {

namespace {

// Connecting is the one sure test that a display answers and lets us in (authority included). It
// blocks until the server has answered the connection set-up, or for good on a server that never
// does, so it only ever runs on a pool thread.
bool displayAnswers(const QByteArray &display)
{
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

} // namespace

SystemScreenPermission::SystemScreenPermission(QString toolPath, QString display, std::chrono::milliseconds timeLimit)
    : m_toolPath(toolPath.isEmpty() ? QString::fromLatin1(ScreenCapturer::systemToolPath) : std::move(toolPath))
    , m_display(std::move(display))
    , m_timeLimit(timeLimit)
{
}

QCoro::Task<bool> SystemScreenPermission::isAllowed() const
{
    const QFileInfo tool(m_toolPath);
    if (!tool.isFile() || !tool.isExecutable())
        co_return false;

    // The worker gets its own copy of the name, so an attempt given up at the time limit touches
    // nothing of ours when it ends at last.
    if (m_attempt.isFinished())
        m_attempt = QtConcurrent::run(&BlockingCalls::toolPool(), &displayAnswers, QFile::encodeName(m_display));
    QFuture<bool> checking = m_attempt;
    QFutureWatcher<bool> watcher;
    watcher.setFuture(checking);
    if (!checking.isFinished()) {
        const auto finished = co_await qCoro(&watcher, &QFutureWatcher<bool>::finished, m_timeLimit);
        if (!finished) {
            qCCritical(lcCapture, "screen permission: the display did not answer in time");
            co_return false;
        }
    }
    co_return checking.result();
}

QCoro::Task<bool> SystemScreenPermission::request()
{
    // X11 has no recording permission to ask for: what is missing is a display or the tool.
    qCInfo(lcCapture, "screen permission: nothing to ask for on X11");
    const bool allowed = co_await isAllowed();
    co_return allowed;
}

} // namespace kelvandrum
