#include "pairing/PairingHost.h"

#include "base/Log.h"
#include "link/SecureListener.h"
#include "pairing/PairingCode.h"
#include "pairing/PairingCrypto.h"
#include "pairing/PairingError.h"
#include "pairing/PairingMessages.h"

#include <QPointer>
#include <QTimer>

#include <cmath>
#include <utility>

namespace kelvandrum {

PairingHost::PairingHost(SettingsStore &settings, KeyStore &keys, ReceiverRestart restartReceiver, QString ownName,
                         double codeLife, int wrongCodesAllowed, QString serviceType, double ioTimeout,
                         std::function<void(PairingHostState)> onStateChange, Advertising *advertising,
                         QHostAddress address, double handshakeTimeout, QObject *parent)
    : QObject(parent), m_settings(settings), m_keys(keys), m_restartReceiver(std::move(restartReceiver)),
      m_ownName(std::move(ownName)), m_codeLife(codeLife), m_wrongCodesAllowed(wrongCodesAllowed),
      m_serviceType(std::move(serviceType)), m_ioTimeout(ioTimeout), m_onStateChange(std::move(onStateChange)),
      m_advertising(advertising), m_address(std::move(address)), m_handshakeTimeout(handshakeTimeout)
{
}

// Only releases what it holds: ending hosting is cancel()'s work, which the pairing window calls for
// a host it drops.
PairingHost::~PairingHost() = default;

PairingHostState PairingHost::state() const
{
    return m_state;
}

std::optional<quint16> PairingHost::port() const
{
    return m_listener ? m_listener->port() : std::nullopt;
}

QCoro::Task<QString> PairingHost::start()
{
    const QString code = PairingCode::make();
    const QString ownID = m_settings.deviceID();
    if (m_started || m_ended)
        throw PairingError(PairingError::Case::failed);
    m_started = true;
    m_code = code;

    QByteArray key = PairingCrypto::pairingPreSharedKey(code);
    const BonjourService service{ownID, m_serviceType, {{QStringLiteral("id"), ownID}, {QStringLiteral("name"), m_ownName}}};
    QPointer<PairingHost> self(this);
    // The listener keeps the key for as long as it listens.
    auto listener = std::make_unique<SecureListener>(
        std::move(key), service, m_advertising,
        [self](std::unique_ptr<SecureConnection> connection) {
            if (self)
                self->onConnection(std::move(connection));
            else
                connection->close();
        },
        [self] {
            if (self)
                self->onFailedHandshake();
        },
        m_address, m_handshakeTimeout);

    SecureListener *starting = listener.get();
    bool listening = true;
    try {
        co_await starting->start(0);
    } catch (...) {
        listening = false;
    }
    if (!self)
        throw PairingError(PairingError::Case::failed);
    if (!listening) {
        qCCritical(lcPairing, "could not start showing a code");
        finish(PairingHostStates::Cancelled{});
        throw PairingError(PairingError::Case::failed);
    }
    // Hosting may have ended (cancel) while the listener was starting.
    if (m_ended) {
        listener->stop();
        throw PairingError(PairingError::Case::failed);
    }
    m_listener = std::move(listener);
    m_expiry = new QTimer(this);
    m_expiry->setSingleShot(true);
    // The code life counts from the moment the listener is ready; a coarse timer could end it
    // seconds early.
    m_expiry->setTimerType(Qt::PreciseTimer);
    connect(m_expiry, &QTimer::timeout, this, [this] { finish(PairingHostStates::RanOut{}); });
    m_expiry->start(std::chrono::milliseconds(std::llround(m_codeLife * 1000)));

    qCInfo(lcPairing, "showing a code, life %.*f s", 0, m_codeLife);
    co_return code;
}

void PairingHost::cancel()
{
    finish(PairingHostStates::Cancelled{});
}

void PairingHost::onConnection(std::unique_ptr<SecureConnection> connection)
{
    if (m_ended || m_exchanging) {
        connection->close();
        return;
    }
    m_exchanging = true;
    m_exchanges.keep(exchange(std::move(connection)));
}

void PairingHost::onFailedHandshake()
{
    qCCritical(lcPairing, "a Mac tried a wrong code");
    countFailure();
}

QCoro::Task<void> PairingHost::exchange(std::unique_ptr<SecureConnection> connection)
{
    QPointer<PairingHost> self(this);
    const QString ownID = m_settings.deviceID();
    const QString code = m_code;
    const double timeout = m_ioTimeout;
    const char *failure = nullptr;
    bool saved = false;
    QString joinerName;

    std::optional<PairingHello> hello;
    try {
        hello = co_await connection->receiveFrame<PairingHello>(timeout);
    } catch (...) {
        failure = "pairing did not finish on the host";
    }
    if (!failure && !PairingMessages::isAcceptable(*hello, ownID))
        failure = "pairing: the other Mac sent a hello that was not understood";

    QByteArray longTermKey;
    if (!failure && self) {
        try {
            const PairingKeyPair pair = PairingCrypto::makeKeyPair();
            const PairingHello own{1, ownID, m_ownName, QString::fromLatin1(pair.publicKey().toBase64())};
            co_await connection->sendFrame(own, timeout);
            longTermKey = PairingCrypto::sharedKey(pair, PairingMessages::publicKeyBytes(*hello), code, ownID, hello->id);
        } catch (...) {
            failure = "pairing did not finish on the host";
        }
    }
    // A host that ended (or went away) meanwhile saves nothing; that is not a failed attempt.
    const bool stillWaiting = self && !m_ended;
    if (!failure && stillWaiting) {
        // From here on an end (cancel, the code running out, wrong codes) waits for the save: a
        // saved pairing is reported as paired and completed on the joiner's side too.
        m_saving = true;
        try {
            // A named peer: GCC 12 destroys a braced temporary inside a co_await expression twice.
            const PairedMac peer{hello->id, hello->name};
            co_await PairingSaver::save(peer, longTermKey, m_settings, m_keys, m_restartReceiver);
            saved = true;
            joinerName = hello->name;
        } catch (...) {
            failure = "pairing did not finish on the host";
        }
    }
    PairingCrypto::wipe(longTermKey);
    if (saved) {
        // The pairing stands even when the joiner never reads this. Until it has gone out the
        // save is not over: without it the joiner saves nothing.
        try {
            const PairingDone done{true};
            co_await connection->sendFrame(done, timeout);
        } catch (...) {
        }
    }

    if (failure)
        qCCritical(lcPairing, "%s", failure);
    connection->close();
    if (!self)
        co_return;
    m_saving = false;
    m_exchanging = false;
    if (saved) {
        finish(PairingHostStates::Paired{joinerName});
    } else if (m_endAfterSave) {
        finish(*std::exchange(m_endAfterSave, std::nullopt));
    } else {
        countFailure(); // does nothing once hosting has ended
    }
}

void PairingHost::countFailure()
{
    if (m_ended)
        return;
    ++m_failures;
    if (m_failures >= m_wrongCodesAllowed)
        finish(PairingHostStates::TooManyWrongCodes{});
}

void PairingHost::finish(PairingHostState state)
{
    if (m_ended)
        return;
    if (m_saving && !std::holds_alternative<PairingHostStates::Paired>(state)) {
        // Nobody new gets in, but the save under way decides the report.
        stopHosting();
        if (!m_endAfterSave)
            m_endAfterSave = state;
        return;
    }
    m_ended = true;
    m_state = state;
    stopHosting();
    qCInfo(lcPairing, "pairing host ended");
    if (m_onStateChange)
        m_onStateChange(state);
}

void PairingHost::stopHosting()
{
    if (m_expiry) {
        m_expiry->stop();
        m_expiry->deleteLater();
        m_expiry = nullptr;
    }
    if (m_listener) {
        m_listener->stop();
        // Stopped listeners are dropped from the event loop: this may run inside one of its callbacks.
        m_listener.release()->deleteLater();
    }
}

} // namespace kelvandrum
