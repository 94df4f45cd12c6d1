#pragma once

#include "base/KeyStore.h"
#include "base/SettingsStore.h"
#include "pairing/PairingHosting.h"
#include "pairing/PairingSaver.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>

namespace kelvandrum {

class MacFinding;
class SecureConnection;

// The computer on which the user types a code: finds every computer showing a code, tries each in
// turn with the TLS key of the typed code (a record under a host's id may come from anyone, so
// none hides another), runs the joiner's half of the exchange with the first that accepts, saves
// the pairing and gives the paired computer. A host's addresses are raced for one connection and
// the code is offered on it once: a host that refused it is not asked again at another address. Joins share nothing but the
// stores. Main thread. Logs under "pairing".
class PairingJoiner final : public QObject, public PairingJoining
{
    Q_OBJECT
public:
    // `finder` browses the pairing service type, leaving out this computer; it must outlive the joiner.
    PairingJoiner(SettingsStore &settings, KeyStore &keys, ReceiverRestart restartReceiver, QString ownName,
                  MacFinding &finder, double findTimeout, double ioTimeout, double connectTimeout,
                  QObject *parent = nullptr);

    QCoro::Task<PairedMac> join(QString code) override;
    void cancel() override;
    void abandon() override;
    bool mayBeSaving() const override { return m_helloSent; }

private:
    QCoro::Task<PairedMac> exchange(SecureConnection *connection, QString code, QString ownID, std::uint64_t run);
    bool cancelled(std::uint64_t run) const { return run != m_run; }
    bool abandoned(std::uint64_t run) const { return run < m_abandonedBefore; }

    SettingsStore &m_settings;
    KeyStore &m_keys;
    ReceiverRestart m_restartReceiver;
    QString m_ownName;
    MacFinding &m_finder;
    double m_findTimeout;
    double m_ioTimeout;
    double m_connectTimeout;
    // Bumped by cancel(): a join that started under an older value has been cancelled.
    std::uint64_t m_run = 0;
    // Joins that started under a lower run number than this were abandoned: they save nothing.
    std::uint64_t m_abandonedBefore = 0;
    // The connection of the join under way, closed by cancel() so that the join stops at once,
    // unless its hello went out (the host may be saving).
    QPointer<SecureConnection> m_current;
    bool m_helloSent = false;
};

} // namespace kelvandrum
