/*
 * Walks a new install through its setup steps, one window at a time. run asks which permissions
 * are missing and reads the AI key on the key store pool, then has FirstRunSetup give the ordered
 * steps. next takes the first step and shows its window, and each close of the permissions or
 * settings window calls next again. When the key cannot be read, the step waits for
 * KeyAccessWatch's mayBeReadable signal and reads again; m_readingKey and m_readAgain keep a
 * signal that arrives during a read from being lost. stop empties the steps and sets m_stopped,
 * which every path checks before showing anything.
 */
#include "FirstRunController.h"

#include "base/AIService.h"
#include "base/AppPermissions.h"
#include "base/BlockingCalls.h"
#include "base/KeyAccessWatch.h"
#include "base/Log.h"

#include <QPointer>
#include <QThread>

namespace kelvandrum {

FirstRunController::FirstRunController(SettingsStore &settings, KeyStore &aiKeys, PermissionChecking &permissions,
                                       WindowCoordinator &windows, KeyAccessWatch *keyAccess, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_aiKeys(aiKeys)
    , m_permissions(permissions)
    , m_windows(windows)
{
    connect(&windows, &WindowCoordinator::closed, this, &FirstRunController::windowClosed);
    if (keyAccess)
        connect(keyAccess, &KeyAccessWatch::mayBeReadable, this, &FirstRunController::keyMayBeReadable);
}

FirstRunController::~FirstRunController() = default;

void FirstRunController::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_stopped)
        return;
    // The coroutine is handed to m_tasks, which keeps it beyond this call.
    m_tasks.keep(run());
}

QCoro::Task<FirstRunKey> FirstRunController::readKey()
{
    // The key store outlives the controller, and so the call.
    KeyStore *keys = &m_aiKeys;
    QCoro::Task<FirstRunKey> asking = onKeyStorePool<FirstRunKey>([keys] {
        // Any exception from the read becomes unreadable, which tells a failed read apart from a
        // key that is simply missing.
        try {
            return AIServices::readSavedKey(*keys) ? FirstRunKey::saved : FirstRunKey::missing;
        } catch (...) {
            return FirstRunKey::unreadable;
        }
    });
    const FirstRunKey key = co_await std::move(asking);
    co_return key;
}

QCoro::Task<void> FirstRunController::run()
{
    QPointer<FirstRunController> self(this);
    const QList<AppPermission> missing = co_await m_permissions.missing();
    // The controller may be destroyed during the await; the guarded pointer turns that into a
    // return before any member is touched.
    if (!self)
        co_return;
    const FirstRunKey key = co_await readKey();
    if (!self)
        co_return;
    m_aiKey = key;
    m_steps = FirstRunSetup::steps(!missing.isEmpty(), m_settings, key);
    qCInfo(lcApp, "setup: %ld permission(s) missing, %ld step(s) to offer", long(missing.size()), long(m_steps.size()));
    next();
}

void FirstRunController::windowClosed(WindowCoordinator::Window window)
{
    // The pairing window is always the last step: its closing leaves nothing to offer.
    if (window == WindowCoordinator::Window::permissions || window == WindowCoordinator::Window::settings)
        next();
}

void FirstRunController::next()
{
    // Steps are used up as they go: each call shows at most one window, and an empty list or a
    // stop ends the walk.
    if (m_stopped || m_steps.isEmpty())
        return;
    switch (m_steps.takeFirst()) {
    case FirstRunStep::permissions:
        m_windows.show(WindowCoordinator::Window::permissions);
        break;
    case FirstRunStep::getTextKey:
        // An unreadable key does not open settings yet. The step waits until the keyring may
        // answer, so the user is not asked for a key that may already be saved.
        if (m_aiKey == FirstRunKey::unreadable)
            m_tasks.keep(offerKeyOnceReadable());
        else
            m_windows.show(WindowCoordinator::Window::settings, WindowRequest{.tab = SettingsTab::getText});
        break;
    case FirstRunStep::pairing:
        m_windows.show(WindowCoordinator::Window::pairing);
        break;
    }
}

QCoro::Task<void> FirstRunController::offerKeyOnceReadable()
{
    QPointer<FirstRunController> self(this);
    // The wait is cleared and the read is marked as running, so a signal during the read becomes a
    // read-again request instead of a second read.
    m_waitingForKey = false;
    m_readingKey = true;
    m_readAgain = false;
    const FirstRunKey key = co_await readKey();
    if (!self)
        co_return;
    m_readingKey = false;
    // A stop during the read ends it without showing anything.
    if (m_stopped)
        co_return;
    m_aiKey = key;
    switch (key) {
    case FirstRunKey::saved:
        qCInfo(lcApp, "setup: the AI key is saved; not asking for one");
        next();
        break;
    case FirstRunKey::missing:
        m_windows.show(WindowCoordinator::Window::settings, WindowRequest{.tab = SettingsTab::getText});
        break;
    case FirstRunKey::unreadable:
        qCInfo(lcApp, "setup: the AI key cannot be read; waiting for the keyring");
        m_waitingForKey = true;
        // The keyring changed while this read ran: it may have been too early.
        if (m_readAgain)
            keyMayBeReadable();
        break;
    }
}

void FirstRunController::keyMayBeReadable()
{
    if (m_stopped)
        return;
    // A signal while a read runs is only remembered; the running read checks it once it ends
    // unreadable.
    if (m_readingKey) {
        m_readAgain = true;
        return;
    }
    // Only a step already waiting reads again. A signal before the key step or after it has passed
    // does nothing.
    if (m_waitingForKey)
        m_tasks.keep(offerKeyOnceReadable());
}

void FirstRunController::stop()
{
    // Closes no window already shown; it only keeps new steps from opening.
    m_stopped = true;
    m_waitingForKey = false;
    m_steps.clear();
}

} // namespace kelvandrum
