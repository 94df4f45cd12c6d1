#pragma once

#include "WindowCoordinator.h"

#include "base/FirstRunSetup.h"
#include "link/TaskKeeper.h"

#include <QList>
#include <QObject>

#include <QCoro/QCoroTask>

namespace kelvandrum {

class KeyAccessWatch;
class KeyStore;
class PermissionChecking;
class SettingsStore;

// The first-run steps of the installed copy: works out which windows to offer (a missing
// permission, no AI key, no pairing) and opens them one after another, the next each time the
// permissions or settings window closes, however it closed. An AI key that cannot be read (a locked
// keyring) is not asked for again: its step waits until the key store may be readable
// (`keyAccess`), then asks only when no key is saved. Main thread. Logs under "app".
class FirstRunController final : public QObject
{
    Q_OBJECT
public:
    // Everything given must outlive the controller; `keyAccess` may be none.
    FirstRunController(SettingsStore &settings, KeyStore &aiKeys, PermissionChecking &permissions,
                       WindowCoordinator &windows, KeyAccessWatch *keyAccess = nullptr, QObject *parent = nullptr);
    ~FirstRunController() override;

    void start();
    // No step opens afterwards.
    void stop();

private:
    QCoro::Task<void> run();
    QCoro::Task<FirstRunKey> readKey();
    // The key's step once the key could not be read: asks the key store again.
    QCoro::Task<void> offerKeyOnceReadable();
    void next();
    void windowClosed(WindowCoordinator::Window window);
    void keyMayBeReadable();

    SettingsStore &m_settings;
    KeyStore &m_aiKeys;
    PermissionChecking &m_permissions;
    WindowCoordinator &m_windows;
    QList<FirstRunStep> m_steps;
    FirstRunKey m_aiKey = FirstRunKey::missing;
    // The key's step waits for the keyring; a read of the key is under way; the keyring may have
    // changed while it was.
    bool m_waitingForKey = false;
    bool m_readingKey = false;
    bool m_readAgain = false;
    bool m_stopped = false;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
