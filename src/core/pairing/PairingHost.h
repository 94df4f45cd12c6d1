#pragma once

#include "base/KeyStore.h"
#include "base/SettingsStore.h"
#include "link/TaskKeeper.h"
#include "pairing/PairingHosting.h"
#include "pairing/PairingSaver.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kelvandrum {

class Advertising;
class SecureConnection;
class SecureListener;

// The computer that shows a pairing code: listens on the pairing service with the TLS key of its
// code, runs the host's half of the exchange with the first joiner that completes the handshake,
// saves the pairing and ends once: paired, ran out, too many wrong codes or cancelled. The report is
// the truth: once the save has started, an end asked for meanwhile stops listening at once but is
// reported only if the save fails; a saved pairing is reported as paired. One host serves one code. Everything runs on the main thread; its event loop plays the part of the lock.
// Logs under "pairing".
class PairingHost final : public QObject, public PairingHosting
{
    Q_OBJECT
public:
    // `onStateChange` is called once, when hosting ends. `advertising` must outlive the host.
    PairingHost(SettingsStore &settings, KeyStore &keys, ReceiverRestart restartReceiver, QString ownName,
                double codeLife, int wrongCodesAllowed, QString serviceType, double ioTimeout,
                std::function<void(PairingHostState)> onStateChange, Advertising *advertising,
                QHostAddress address = QHostAddress::Any, double handshakeTimeout = 5.0, QObject *parent = nullptr);
    ~PairingHost() override;

    QCoro::Task<QString> start() override;
    void cancel() override;
    PairingHostState state() const;
    // From the start of a save until its done has gone to the joiner (or could not).
    bool mayBeSaving() const override { return m_saving; }
    // The port listened on while hosting (for tests that connect without discovery).
    std::optional<quint16> port() const;

private:
    void onConnection(std::unique_ptr<SecureConnection> connection);
    void onFailedHandshake();
    QCoro::Task<void> exchange(std::unique_ptr<SecureConnection> connection);
    void countFailure();
    // Ends hosting with this report; while a save runs, only stops listening and leaves the
    // report to the save's outcome.
    void finish(PairingHostState state);
    void stopHosting();

    SettingsStore &m_settings;
    KeyStore &m_keys;
    ReceiverRestart m_restartReceiver;
    QString m_ownName;
    double m_codeLife;
    int m_wrongCodesAllowed;
    QString m_serviceType;
    double m_ioTimeout;
    std::function<void(PairingHostState)> m_onStateChange;
    Advertising *m_advertising;
    QHostAddress m_address;
    double m_handshakeTimeout;

    QString m_code;
    PairingHostState m_state = PairingHostStates::Waiting{};
    bool m_started = false;
    bool m_ended = false;
    bool m_exchanging = false;
    // A pairing is being saved, or its done sent; an end asked for meanwhile waits in
    // m_endAfterSave and is reported only if the save fails.
    bool m_saving = false;
    std::optional<PairingHostState> m_endAfterSave;
    int m_failures = 0;
    std::unique_ptr<SecureListener> m_listener;
    QTimer *m_expiry = nullptr;
    TaskKeeper m_exchanges;
};

} // namespace kelvandrum
