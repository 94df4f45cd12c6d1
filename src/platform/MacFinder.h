#pragma once

#include "link/FoundMac.h"
#include "link/MacFinding.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelvandrum {

// Browses one service type over mDNS through the Avahi daemon and turns what it sees into
// FoundMacs, leaving out this computer itself. Lives on the main thread; every browse, timer and
// report runs there. Each operation makes its own Avahi client and browser, so searches and watches
// are independent of each other and of the finder's lifetime. Without a reachable Avahi daemon a
// search finds nothing at once and says why in the "discovery" log; a watch reports absence and
// browses again with a new client as soon as the daemon is back (also after it restarts).
class MacFinder final : public QObject, public MacFinding
{
    Q_OBJECT
public:
    MacFinder(QString ownID, QString type, QObject *parent = nullptr);
    ~MacFinder() override;

    QCoro::Task<std::optional<FoundMac>> find(QString id, double timeoutSeconds) override;
    QCoro::Task<QList<FoundMac>> findAll(double timeoutSeconds, double settleSeconds) override;
    std::unique_ptr<MacWatch> watch(QString id, std::function<void(bool)> onChange) override;

    QString ownID() const;
    QString type() const;

private:
    QString m_ownID;
    QString m_type;
};

} // namespace kelvandrum
