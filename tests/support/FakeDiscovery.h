#pragma once

#include "link/Advertising.h"
#include "link/BonjourService.h"
#include "link/FoundMac.h"
#include "link/MacFinding.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Stand-ins for the mDNS daemon in tests of listeners, senders and flows. Both answer from the
// event loop, as the real ones do.
namespace kelvandrum::test {

class FakeAdvertisement final : public Advertisement
{
    Q_OBJECT
public:
    FakeAdvertisement(BonjourService service, quint16 port) : service(std::move(service)), port(port) {}
    bool isEstablished() const override { return m_established; }
    // Reports the outcome from the event loop, like the daemon's answer.
    void establish();
    void fail();

    const BonjourService service;
    const quint16 port;

private:
    bool m_established = false;
};

class FakeAdvertising final : public Advertising
{
public:
    std::unique_ptr<Advertisement> advertise(BonjourService service, quint16 port) override;

    // Every advertisement made, in order; an entry turns null once its owner withdrew it.
    QList<QPointer<FakeAdvertisement>> made;
    // How many advertisements are being published right now.
    int live() const;
};

// A network with a list of computers that the test changes at will.
class ChangingMacFinding final : public QObject, public MacFinding
{
    Q_OBJECT
public:
    // What the network shows from now on; running searches and watches see it.
    void setMacs(QList<FoundMac> macs);
    const QList<FoundMac> &macs() const { return m_macs; }

    QCoro::Task<std::optional<FoundMac>> find(QString id, double timeoutSeconds) override;
    QCoro::Task<QList<FoundMac>> findAll(double timeoutSeconds, double settleSeconds) override;
    std::unique_ptr<MacWatch> watch(QString id, std::function<void(bool)> onChange) override;

    // The ids asked for by find, in order, and the number of findAll calls.
    QStringList lookedFor;
    int findAllCalls = 0;
    // Watches still running.
    int liveWatches() const { return m_liveWatches; }

signals:
    void changed();

private:
    friend class FakeWatch;
    QList<FoundMac> m_macs;
    int m_liveWatches = 0;
};

} // namespace kelvandrum::test
