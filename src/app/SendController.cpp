/*
 * Starts the two send actions as background tasks held by the task keeper, then opens whatever
 * window the result calls for. The sender and text reader are built before the flow because the
 * flow is given them. Each task holds the controller weakly, and once its action finishes it does
 * nothing if the controller is gone or stopped.
 */
#include "SendController.h"

#include "WindowCoordinator.h"

#include "shots/HistoryStore.h"
#include "text/AITextReader.h"
#include "transfer/PairedMacSender.h"
#include "transfer/SendFlow.h"

#include <QPointer>
#include <QThread>

namespace kelvandrum {

SendController::SendController(Ports ports, WindowCoordinator &windows, QObject *parent)
    : QObject(parent)
    , m_windows(windows)
    , m_sender(std::make_unique<PairedMacSender>(ports.settings, ports.keys, ports.screenshotFinder))
    , m_textReader(std::make_unique<AITextReader>(ports.settings, ports.aiKeys, ports.network))
    , m_flow(std::make_unique<SendFlow>(ports.settings, ports.screenPermission, ports.capturer, *m_sender, ports.store,
                                        ports.clipboard, ports.notices, ports.icon, m_textReader.get(),
                                        &ports.history))
{
}

SendController::~SendController() = default;

void SendController::takeScreenshot()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_stopped)
        return;
    m_tasks.keep(runTakeScreenshot());
}

QCoro::Task<void> SendController::runTakeScreenshot()
{
    QPointer<SendController> self(this);
    // Only needsPermission leads to a window; any other click result ends the task here.
    const ClickResult result = co_await m_flow->click();
    if (self && !self->m_stopped && result == ClickResult::needsPermission)
        self->m_windows.show(WindowCoordinator::Window::permissions);
}

void SendController::getText()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_stopped)
        return;
    m_tasks.keep(runGetText());
}

QCoro::Task<void> SendController::runGetText()
{
    QPointer<SendController> self(this);
    const TextResult result = co_await m_flow->getText();
    if (!self || self->m_stopped)
        co_return;
    // needsSetup opens the settings on the Get text tab, needsPermission opens the permissions
    // window, and any other result opens nothing.
    if (result == TextResult::needsSetup)
        self->m_windows.show(WindowCoordinator::Window::settings, WindowRequest{.tab = SettingsTab::getText});
    else if (result == TextResult::needsPermission)
        self->m_windows.show(WindowCoordinator::Window::permissions);
}

void SendController::stop()
{
    // Tasks already running still finish; they check the flag only before opening a window.
    m_stopped = true;
}

} // namespace kelvandrum
