#pragma once

#include "link/TaskKeeper.h"

#include <QHostAddress>
#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>

namespace kelvandrum {

class Advertising;
class KeyAccessWatch;
class ClipboardPort;
class KeyStore;
class NoticePort;
class ReceivedStore;
class ReceiveFlow;
class ScreenshotReceiver;
class SettingsStore;

// The receiving side of the app: owns the screenshot receiver and the receive flow it hands each
// arrival to, and starts the receiver whenever a pairing needs it. When the key cannot be read (a
// keyring still locked at login, or not there yet) it starts again each time the key-access watch
// says the key may have become readable, until it listens. Main thread. Logs under "app".
class ReceiverController final : public QObject
{
    Q_OBJECT
public:
    // Everything given must outlive the controller; `advertising` and `keyAccess` may be none.
    ReceiverController(SettingsStore &settings, KeyStore &keys, const ReceivedStore &store, ClipboardPort &clipboard,
                       NoticePort &notices, Advertising *advertising, QHostAddress address,
                       KeyAccessWatch *keyAccess = nullptr, QObject *parent = nullptr);
    ~ReceiverController() override;

    // Listens with the paired computer's key; nothing without a pairing. Not awaited: a failure is
    // logged.
    void start();
    // The same, awaited (a saved pairing waits for the receiver to listen with its key).
    QCoro::Task<void> restart();
    // For good: no later start listens again (an uninstall).
    void stop(bool forGood);

    ScreenshotReceiver *receiver() const { return m_receiver.get(); }
    // The last start could not read the key, and no start since has listened.
    bool waitingForKey() const { return m_waitingForKey; }

private:
    QCoro::Task<void> runStart();
    void keyMayBeReadable();

    SettingsStore &m_settings;
    bool m_waitingForKey = false;
    bool m_stopped = false;
    std::uint64_t m_runs = 0; // the last run tells whether the key could be read
    std::unique_ptr<ReceiveFlow> m_flow;
    std::unique_ptr<ScreenshotReceiver> m_receiver;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
