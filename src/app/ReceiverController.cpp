/*
 * Drives the screenshot receiver. The constructor builds the receive flow and a receiver that
 * passes each arrival to it, then connects to the key-access watch. Every start, whether kept in
 * the background by start or awaited through restart, goes through runStart. runStart numbers
 * itself, so only the latest run decides whether the controller waits for the key. stop also
 * advances that number, so a run still under way can no longer set the flag.
 */
#include "ReceiverController.h"

#include "base/AppInfo.h"
#include "base/KeyAccessWatch.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "transfer/ReceiveFlow.h"
#include "transfer/ScreenshotReceiver.h"

#include <QPointer>
#include <QThread>

#include <optional>

namespace kelvandrum {

ReceiverController::ReceiverController(SettingsStore &settings, KeyStore &keys, const ReceivedStore &store,
                                       ClipboardPort &clipboard, NoticePort &notices, Advertising *advertising,
                                       QHostAddress address, KeyAccessWatch *keyAccess, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_flow(std::make_unique<ReceiveFlow>(store, clipboard, notices))
{
    // The lambda captures a raw pointer: m_flow is declared before m_receiver, so the flow is
    // destroyed after the receiver that calls it.
    ReceiveFlow *flow = m_flow.get();
    m_receiver = std::make_unique<ScreenshotReceiver>(
        settings, keys, store, quint16(0), AppInfo::maxScreenshotBytes, advertising, AppInfo::sendTimeout,
        [flow](ReceivedScreenshot received) { flow->arrived(received.kind, received.data, received.fromName); },
        std::move(address));
    if (keyAccess)
        connect(keyAccess, &KeyAccessWatch::mayBeReadable, this, &ReceiverController::keyMayBeReadable);
}

ReceiverController::~ReceiverController() = default;

void ReceiverController::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_stopped || !m_settings.pairedMac())
        return;
    m_tasks.keep(runStart());
}

void ReceiverController::keyMayBeReadable()
{
    // A keyring signal only retries a start whose last run found the key unreadable; otherwise it
    // starts nothing.
    if (!m_waitingForKey)
        return;
    qCInfo(lcApp, "the key store may be readable now: starting the receiver again");
    start();
}

QCoro::Task<void> ReceiverController::restart()
{
    // Unlike start, this checks neither the stop flag nor the pairing, and the task keeper does
    // not hold it: the caller awaits it.
    return runStart();
}

QCoro::Task<void> ReceiverController::runStart()
{
    QPointer<ReceiverController> self(this);
    // For example, if starts 1 and 2 overlap and run 1 finishes after run 2, m_runs is 2, so run 1
    // leaves the flag as run 2 set it.
    const std::uint64_t run = ++m_runs;
    QString failure;
    std::optional<ReceiverStart> outcome;
    try {
        QCoro::Task<ReceiverStart> starting = m_receiver->start();
        outcome = co_await std::move(starting);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // A thrown exception leaves `outcome` empty, so the flag below ends false.
    if (!failure.isEmpty())
        qCCritical(lcApp, "could not start listening: %s", qUtf8Printable(failure));
    // A start overtaken by a later one says nothing about the key: the later one tells.
    if (!self || self->m_runs != run)
        co_return;
    self->m_waitingForKey = outcome && outcome->kind() == ReceiverStart::Case::keyUnreadable;
}

void ReceiverController::stop(bool forGood)
{
    if (forGood)
        m_stopped = true;
    // Advancing the count makes any start still under way skip the flag when it finishes.
    ++m_runs;
    m_waitingForKey = false;
    m_receiver->stop(forGood);
}

} // namespace kelvandrum
