/*
 * Ties the pairing window to the app. The constructor registers a factory whose windows carry this
 * controller's after-save callback and its list of pairings under way. Once a pairing is saved,
 * pairingSaved refreshes the icon, watches the computer now in the settings and awaits the
 * receiver's restart. At shutdown, stop comes first: it sets the flag that later steps check and
 * closes the window. letPairingsEnd or endPairings then spin a local event loop until no pairing
 * under way may still be saving.
 */
#include "PairingController.h"

#include "ReceiverController.h"
#include "WindowCoordinator.h"

#include "base/Log.h"
#include "base/SettingsStore.h"
#include "link/MacFinding.h"
#include "shell/IconStateModel.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <QThread>

namespace kelvandrum {

PairingController::PairingController(SettingsStore &settings, MacFinding &screenshotFinder, IconStateModel &icon,
                                     ReceiverController &receiver, WindowCoordinator &windows,
                                     PairWindowParts pairWindow, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_finder(screenshotFinder)
    , m_icon(icon)
    , m_receiver(receiver)
    , m_windows(windows)
{
    // These are set before the factory copies `pairWindow`, so every window it makes hands its
    // host and joiner this controller's callback and this controller's list of pairings under way.
    pairWindow.afterSave = afterSave();
    pairWindow.pairings = &m_pairings;
    // The coordinator outlives the controllers: the close action may hold it.
    WindowFactory factory;
    // The lambda holds `pairWindow` by value, so each opening starts from the same parts.
    factory.make = [pairWindow, &windows](const WindowRequest &) {
        return makePairWindow(pairWindow, [&windows] { windows.close(WindowCoordinator::Window::pairing); });
    };
    m_windows.setFactory(WindowCoordinator::Window::pairing, std::move(factory));
}

PairingController::~PairingController() = default;

void PairingController::start()
{
    watchPairedMac();
}

void PairingController::watchPairedMac()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The old watch is dropped first, so no callback for a previous computer survives a change or
    // a stop. Without a pairing, nothing is watched afterwards.
    m_watch.reset();
    if (m_stopped)
        return;
    const std::optional<PairedMac> paired = m_settings.pairedMac();
    if (!paired)
        return;
    // The finder's callback may arrive after the controller is gone; the weak pointer makes it do
    // nothing then.
    QPointer<PairingController> self(this);
    m_watch = m_finder.watch(paired->id, [self](bool present) {
        if (self)
            self->m_pairedFound = present;
    });
}

QCoro::Task<void> PairingController::pairingSaved()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_stopped)
        co_return;
    qCInfo(lcApp, "pairing changed");
    m_icon.pairingChanged();
    // The flag is cleared until the new watch reports, so it never describes the computer that was
    // paired before.
    m_pairedFound = false;
    watchPairedMac();
    co_await m_receiver.restart();
}

ReceiverRestart PairingController::afterSave()
{
    // When the controller is gone, this returns an already finished empty task, so the saving step
    // can always await what it gets.
    return [self = QPointer<PairingController>(this)]() -> QCoro::Task<void> {
        if (self)
            return self->pairingSaved();
        return []() -> QCoro::Task<void> { co_return; }();
    };
}

bool PairingController::letPairingsEnd(QDeadlineTimer deadline)
{
    // A join whose hello has not gone out, or a host that has not begun to save, ends saving
    // nothing: the wait is not for them.
    if (!m_pairings.anyMayBeSaving())
        return true;
    qCInfo(lcApp, "waiting for a pairing under way to end");
    QEventLoop loop;
    // Each ended pairing rechecks the whole set, and the loop quits only once none may still be
    // saving.
    connect(&m_pairings, &PairingsUnderWay::oneEnded, &loop, [this, &loop] {
        if (!m_pairings.anyMayBeSaving())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (!deadline.isForever())
        limit.start(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (m_pairings.anyMayBeSaving()) {
        qCCritical(lcApp, "a pairing under way did not end in time");
        return false;
    }
    return true;
}

void PairingController::endPairings(QDeadlineTimer deadline)
{
    // Only what is still left after the wait is abandoned.
    if (!letPairingsEnd(deadline))
        m_pairings.abandonAll();
}

void PairingController::stop()
{
    // Once this is set, any later pairingSaved returns at once and watchPairedMac starts no new
    // watch.
    m_stopped = true;
    m_watch.reset();
    // Its model cancels the host or the join under way as the window goes.
    m_windows.close(WindowCoordinator::Window::pairing);
}

} // namespace kelvandrum
