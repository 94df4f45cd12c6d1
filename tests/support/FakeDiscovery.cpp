/*
 * Provides test fakes for Bonjour advertising and for finding Macs, driven entirely from the event
 * loop. FakeAdvertising hands out FakeAdvertisement objects and keeps a pointer to each, so a test
 * can count how many are still alive; establish and fail report on a later loop turn.
 * ChangingMacFinding holds a list of Macs that the test replaces with setMacs, and each
 * replacement emits changed. That signal wakes pending find and findAll calls and every FakeWatch,
 * so results follow the list as it changes.
 */
#include "FakeDiscovery.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace kelvandrum::test {

namespace {

std::chrono::milliseconds millisecondsOf(double seconds)
{
    // Rounds to the nearest millisecond, so 0.0015 s gives 2 ms; zero or negative gives 0, so the
    // deadline has already passed.
    return std::chrono::milliseconds(seconds > 0 ? qint64(seconds * 1000.0 + 0.5) : 0);
}

std::optional<FoundMac> withID(const QList<FoundMac> &macs, const QString &id)
{
    for (const FoundMac &mac : macs) {
        if (mac.id == id)
            return mac;
    }
    return std::nullopt;
}

} // namespace

void FakeAdvertisement::establish()
{
    // Deferred so the signal arrives after the caller has had a chance to connect; the lambda is
    // tied to this, so it is dropped if the advertisement is deleted first.
    QTimer::singleShot(0, this, [this] {
        m_established = true;
        emit established();
    });
}

void FakeAdvertisement::fail()
{
    QTimer::singleShot(0, this, [this] {
        m_established = false;
        emit failed();
    });
}

std::unique_ptr<Advertisement> FakeAdvertising::advertise(BonjourService service, quint16 port)
{
    auto advertisement = std::make_unique<FakeAdvertisement>(std::move(service), port);
    // The caller owns the advertisement; live() counts only the entries that are not yet null.
    made.append(advertisement.get());
    return advertisement;
}

int FakeAdvertising::live() const
{
    return int(std::count_if(made.begin(), made.end(), [](const auto &a) { return !a.isNull(); }));
}

void ChangingMacFinding::setMacs(QList<FoundMac> macs)
{
    m_macs = std::move(macs);
    emit changed();
}

QCoro::Task<std::optional<FoundMac>> ChangingMacFinding::find(QString id, double timeoutSeconds)
{
    lookedFor.append(id);
    QPointer<ChangingMacFinding> self(this);
    const QDeadlineTimer deadline(millisecondsOf(timeoutSeconds), Qt::PreciseTimer);
    for (;;) {
        if (std::optional<FoundMac> mac = withID(m_macs, id))
            co_return mac;
        if (deadline.hasExpired())
            co_return std::nullopt;
        // At least 1 ms, so the wait always has a positive limit even at the deadline's edge.
        const auto left = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
        // Returns on a change or on time-out; the loop then checks the list and the deadline
        // again.
        co_await qCoro(this, &ChangingMacFinding::changed, left);
        // The finder may be destroyed while this call is suspended; its members must not be
        // touched after that.
        if (!self)
            co_return std::nullopt;
    }
}

QCoro::Task<QList<FoundMac>> ChangingMacFinding::findAll(double timeoutSeconds, double settleSeconds)
{
    ++findAllCalls;
    QPointer<ChangingMacFinding> self(this);
    const QDeadlineTimer deadline(millisecondsOf(timeoutSeconds), Qt::PreciseTimer);
    while (m_macs.isEmpty() && !deadline.hasExpired()) {
        const auto left = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
        co_await qCoro(this, &ChangingMacFinding::changed, left);
        if (!self)
            co_return QList<FoundMac>();
    }
    if (m_macs.isEmpty())
        co_return QList<FoundMac>();
    // Settles like the real one, but never past the overall time-out.
    QTimer settle;
    settle.setSingleShot(true);
    settle.setTimerType(Qt::PreciseTimer);
    // For example, a settle time of 2 s with 300 ms left waits only 300 ms.
    settle.start(std::min(millisecondsOf(settleSeconds), std::chrono::milliseconds(deadline.remainingTime())));
    // The timer's own awaiter: awaiting the timeout signal trips UBSan on its private tag argument.
    co_await settle;
    if (!self)
        co_return QList<FoundMac>();
    // A copy first: GCC 12 moves from a member named in a co_return statement.
    QList<FoundMac> found = m_macs;
    co_return found;
}

// Reports the first answer from the event loop and then each change of presence.
class FakeWatch final : public MacWatch
{
public:
    FakeWatch(ChangingMacFinding *finding, QString id, std::function<void(bool)> onChange)
        : m_finding(finding), m_id(std::move(id)), m_onChange(std::move(onChange))
    {
        ++finding->m_liveWatches;
        // m_context is the connection's context, so the connection ends when the watch is
        // destroyed.
        QObject::connect(finding, &ChangingMacFinding::changed, &m_context, [this] { report(); });
        QTimer::singleShot(0, &m_context, [this] { report(); });
    }
    ~FakeWatch() override
    {
        if (m_finding)
            --m_finding->m_liveWatches;
    }

private:
    void report()
    {
        if (!m_finding)
            return;
        const bool present = withID(m_finding->macs(), m_id).has_value();
        // m_last starts empty, so the first report always calls back; after that only changes do.
        if (m_last == present)
            return;
        m_last = present;
        // A copy: the watch may be dropped from inside the report.
        const std::function<void(bool)> onChange = m_onChange;
        onChange(present);
    }

    QPointer<ChangingMacFinding> m_finding;
    QString m_id;
    std::function<void(bool)> m_onChange;
    std::optional<bool> m_last;
    QObject m_context;
};

std::unique_ptr<MacWatch> ChangingMacFinding::watch(QString id, std::function<void(bool)> onChange)
{
    return std::make_unique<FakeWatch>(this, std::move(id), std::move(onChange));
}

} // namespace kelvandrum::test
