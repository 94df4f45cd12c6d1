#include "pairing/PairingJoiner.h"

#include "base/BlockingCalls.h"
#include "base/Log.h"
#include "link/MacFinding.h"
#include "link/SecureChannelError.h"
#include "link/SecureConnection.h"
#include "pairing/PairingCode.h"
#include "pairing/PairingCrypto.h"
#include "pairing/PairingError.h"
#include "pairing/PairingMessages.h"

#include <algorithm>
#include <utility>

namespace kelvandrum {

namespace {
// The search for hosts ends this long after the first one shows up.
constexpr double findSettleSeconds = 0.3;
// The host saves the pairing before it says done, and its keyring may first ask its user to unlock
// it: the wait for the done allows for that. Leaving at the I/O time-out would leave the host
// paired alone.
constexpr double hostSaveSeconds = 60.0;

// A record as long as any a host's hello may give (the hello's limits), in the characters that
// take the most room in the settings file, so a trial write of it needs at least the room of the
// real one.
PairedMac longestRecord()
{
    return PairedMac{QString(PairingMessages::maxIDLength, QLatin1Char('"')),
                     QString(PairingMessages::maxNameLength, QChar(0xFFFD))};
}
} // namespace

PairingJoiner::PairingJoiner(SettingsStore &settings, KeyStore &keys, ReceiverRestart restartReceiver, QString ownName,
                             MacFinding &finder, double findTimeout, double ioTimeout, double connectTimeout,
                             QObject *parent)
    : QObject(parent), m_settings(settings), m_keys(keys), m_restartReceiver(std::move(restartReceiver)),
      m_ownName(std::move(ownName)), m_finder(finder), m_findTimeout(findTimeout), m_ioTimeout(ioTimeout),
      m_connectTimeout(connectTimeout)
{
}

void PairingJoiner::cancel()
{
    ++m_run;
    if (m_current && !m_helloSent)
        m_current->close();
}

void PairingJoiner::abandon()
{
    m_abandonedBefore = ++m_run;
    if (m_current)
        m_current->close();
}

QCoro::Task<PairedMac> PairingJoiner::join(QString typed)
{
    const std::optional<QString> read = PairingCode::read(typed);
    if (!read)
        throw PairingError(PairingError::Case::notSixDigits);
    const QString code = *read;
    const std::uint64_t run = m_run;
    QPointer<PairingJoiner> self(this);
    const QString ownID = m_settings.deviceID();

    // A side that could not keep the pairing says so before it says anything to a host: a host
    // that got the hello could save the pairing alone, and a connection that then ended would
    // cost it a try. So the save's own steps are taken first: the settings file is written in
    // full with the longest record a host could give, short of putting it in place (a check that
    // wrote nothing passed on a disk with too few pages left for the write), and the keyring is
    // asked for an account nobody stores under (does it answer?) and then readied for the save, its
    // collection unlocked if it is locked (a read of an absent key unlocks nothing, and an unlock
    // refused at the save, after the host's done, left the host paired alone).
    if (const std::optional<QString> line = m_settings.pairedMacUnwritableLine(longestRecord())) {
        qCCritical(lcPairing, "join: not started, %s", qUtf8Printable(*line));
        throw PairingError(PairingError::Case::cannotSave);
    }
    enum class Keyring { ready, unanswered, stillLocked } keyring = Keyring::ready;
    try {
        KeyStore *store = &m_keys;
        // A named call: GCC 12 destroys temporaries inside a co_await expression twice.
        std::function<Keyring()> call = [store, ownID] {
            try {
                store->key(ownID);
            } catch (...) {
                return Keyring::unanswered;
            }
            try {
                store->unlockForSaving();
            } catch (...) {
                return Keyring::stillLocked;
            }
            return Keyring::ready;
        };
        keyring = co_await onKeyStorePool<Keyring>(std::move(call));
    } catch (...) {
        keyring = Keyring::unanswered;
    }
    if (!self || cancelled(run))
        throw PairingError(PairingError::Case::cancelled);
    if (keyring != Keyring::ready) {
        qCCritical(lcPairing, keyring == Keyring::unanswered ? "join: not started, the keyring does not answer"
                                                             : "join: not started, the keyring was not unlocked");
        throw PairingError(PairingError::Case::cannotSave);
    }

    const QList<FoundMac> hosts = co_await m_finder.findAll(m_findTimeout, findSettleSeconds);
    if (!self || cancelled(run))
        throw PairingError(PairingError::Case::cancelled);
    if (hosts.isEmpty()) {
        qCCritical(lcPairing, "join: no Mac is showing a code");
        throw PairingError(PairingError::Case::noMacShowingCode);
    }

    QByteArray key = PairingCrypto::pairingPreSharedKey(code);
    bool wrongCodeSeen = false;
    bool exchangeFailed = false;
    // Every host in turn: anyone may publish a pairing service under any id, so one that fails says
    // nothing about the others. Within a host, its addresses are raced for a connection, and the
    // code is offered on that one alone: a host counts every handshake that fails as a wrong code,
    // so one that refused it is not asked again at another address. An exchange that fails after
    // the handshake cost the host no try: its other addresses are still tried.
    for (const FoundMac &host : hosts) {
        QList<Endpoint> left = host.endpoints;
        while (!left.isEmpty()) {
            std::unique_ptr<SecureConnection> connection;
            std::optional<SecureChannelError> openFailure;
            const double allAddresses = m_connectTimeout + SecureConnection::staggerSeconds * double(left.size());
            try {
                connection = co_await SecureConnection::connect(left, key, m_connectTimeout, allAddresses,
                                                                SecureConnection::AfterHandshakeFailure::stop);
            } catch (const SecureChannelError &error) {
                openFailure = error;
            } catch (...) {
                openFailure = SecureChannelError(SecureChannelError::Case::unreachable);
            }
            if (!self || cancelled(run)) {
                PairingCrypto::wipe(key);
                throw PairingError(PairingError::Case::cancelled);
            }
            if (openFailure) {
                const auto kind = openFailure->kind();
                if (kind == SecureChannelError::Case::handshakeFailed || kind == SecureChannelError::Case::timedOut) {
                    qCInfo(lcPairing, kind == SecureChannelError::Case::handshakeFailed
                                          ? "join: a Mac did not take the code"
                                          : "join: a Mac did not answer in time");
                    wrongCodeSeen = true;
                }
                break;
            }
            if (left.removeAll(connection->remote()) == 0)
                left.clear();

            m_current = connection.get();
            m_helloSent = false;
            std::optional<PairedMac> joined;
            try {
                joined = co_await exchange(connection.get(), code, ownID, run);
            } catch (...) {
            }
            if (self)
                m_helloSent = false;
            connection->close();
            if (joined) {
                PairingCrypto::wipe(key);
                co_return *joined;
            }
            if (!self || cancelled(run)) {
                PairingCrypto::wipe(key);
                throw PairingError(PairingError::Case::cancelled);
            }
            qCCritical(lcPairing, "join: the exchange with a Mac did not finish");
            exchangeFailed = true;
        }
    }
    PairingCrypto::wipe(key);

    if (wrongCodeSeen) {
        qCCritical(lcPairing, "join: wrong code");
        throw PairingError(PairingError::Case::wrongCode);
    }
    throw PairingError(exchangeFailed ? PairingError::Case::failed : PairingError::Case::noMacShowingCode);
}

QCoro::Task<PairedMac> PairingJoiner::exchange(SecureConnection *connection, QString code, QString ownID,
                                               std::uint64_t run)
{
    QPointer<PairingJoiner> self(this);
    const PairingKeyPair pair = PairingCrypto::makeKeyPair();
    const PairingHello own{1, ownID, m_ownName, QString::fromLatin1(pair.publicKey().toBase64())};
    const double timeout = m_ioTimeout;
    // From the moment the hello may reach the host, the host may save the pairing: a stop no longer
    // ends the exchange, so that this side does not end unpaired while the host ends paired.
    m_helloSent = true;
    co_await connection->sendFrame(own, timeout);
    const PairingHello hello = co_await connection->receiveFrame<PairingHello>(timeout);
    if (!PairingMessages::isAcceptable(hello, ownID))
        throw PairingError(PairingError::Case::failed);
    QByteArray longTermKey = PairingCrypto::sharedKey(pair, PairingMessages::publicKeyBytes(hello), code, ownID, hello.id);
    const PairingDone done = co_await connection->receiveFrame<PairingDone>(std::max(timeout, hostSaveSeconds));
    if (!done.done) {
        PairingCrypto::wipe(longTermKey);
        throw PairingError(PairingError::Case::failed);
    }
    // The host has saved the pairing: this side saves it too, even when asked to stop meanwhile,
    // unless the join was abandoned (an uninstall).
    if (!self || abandoned(run)) {
        PairingCrypto::wipe(longTermKey);
        throw PairingError(PairingError::Case::cancelled);
    }
    if (cancelled(run))
        qCInfo(lcPairing, "join: asked to stop after the other computer saved the pairing; saving it here too");
    const PairedMac peer{hello.id, hello.name};
    bool saved = true;
    try {
        co_await PairingSaver::save(peer, longTermKey, m_settings, m_keys, m_restartReceiver);
    } catch (...) {
        saved = false;
    }
    PairingCrypto::wipe(longTermKey);
    if (!saved) {
        qCCritical(lcPairing, "join: could not save the pairing");
        throw PairingError(PairingError::Case::failed);
    }
    co_return peer;
}

} // namespace kelvandrum
