#include "PairingController.h"

#include "ReceiverController.h"
#include "WindowCoordinator.h"

#include "base/Log.h"
#include "base/SettingsStore.h"
#include "link/MacFinding.h"
#include "shell/IconStateModel.h"

#include <QPointer>
#include <QThread>

namespace kelvandrum {

PairingController::PairingController(SettingsStore &settings, MacFinding &screenshotFinder, IconStateModel &icon,
                                     ReceiverController &receiver, WindowCoordinator &windows, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_finder(screenshotFinder)
    , m_icon(icon)
    , m_receiver(receiver)
    , m_windows(windows)
{
}

PairingController::~PairingController() = default;

void PairingController::start()
{
    watchPairedMac();
}

void PairingController::watchPairedMac()
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_watch.reset();
    if (m_stopped)
        return;
    const std::optional<PairedMac> paired = m_settings.pairedMac();
    if (!paired)
        return;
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
    m_pairedFound = false;
    watchPairedMac();
    co_await m_receiver.restart();
}

ReceiverRestart PairingController::afterSave()
{
    return [self = QPointer<PairingController>(this)]() -> QCoro::Task<void> {
        if (self)
            return self->pairingSaved();
        return []() -> QCoro::Task<void> { co_return; }();
    };
}

void PairingController::stop()
{
    m_stopped = true;
    m_watch.reset();
    // Its model cancels the host or the join under way as the window goes.
    m_windows.close(WindowCoordinator::Window::pairing);
}

} // namespace kelvandrum
