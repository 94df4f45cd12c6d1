#include "WindowFactories.h"

#include "base/AppInfo.h"
#include "history/HistoryView.h"
#include "history/HistoryViewModel.h"
#include "pairing/PairView.h"
#include "pairing/PairViewModel.h"
#include "pairing/PairingHost.h"
#include "pairing/PairingJoiner.h"
#include "permissions/PermissionView.h"
#include "permissions/PermissionViewModel.h"

#include <QPointer>

#include <exception>
#include <optional>
#include <utility>

namespace kelvandrum {

namespace {

constexpr double codeLife = 120.0;
constexpr int wrongCodesAllowed = 3;
constexpr double ioTimeout = 5.0;
constexpr double findTimeout = 3.0;
constexpr double connectTimeout = 5.0;
constexpr double permissionInterval = 2.0;

// QObjects shared with coroutines go with deleteLater, never from inside a call of their own.
template<typename T>
std::shared_ptr<T> sharedQObject(T *object)
{
    return std::shared_ptr<T>(object, [](T *gone) { gone->deleteLater(); });
}

// The joiner as the window's model sees it, each join followed from its start to its end.
class CountedJoining final : public PairingJoining
{
public:
    CountedJoining(std::shared_ptr<PairingJoining> inner, PairingsUnderWay *pairings)
        : m_inner(std::move(inner)), m_pairings(pairings)
    {
    }

    QCoro::Task<PairedMac> join(QString code) override
    {
        // The join may outlive this object's caller; it keeps what it uses.
        std::shared_ptr<PairingJoining> inner = m_inner;
        QPointer<PairingsUnderWay> pairings = m_pairings;
        if (pairings)
            pairings->began(inner, [joining = inner.get()] { joining->abandon(); });
        std::optional<PairedMac> joined;
        std::exception_ptr failure;
        try {
            QCoro::Task<PairedMac> joining = inner->join(std::move(code));
            joined = co_await std::move(joining);
        } catch (...) {
            failure = std::current_exception();
        }
        if (pairings)
            pairings->ended(inner.get());
        if (failure)
            std::rethrow_exception(failure);
        co_return *joined;
    }
    void cancel() override { m_inner->cancel(); }
    void abandon() override { m_inner->abandon(); }
    bool mayBeSaving() const override { return m_inner->mayBeSaving(); }

private:
    std::shared_ptr<PairingJoining> m_inner;
    QPointer<PairingsUnderWay> m_pairings;
};

// The window owns its model: the coordinator deletes the window once it is closed, and the model
// stops its work as it goes (the pairing model cancels its host and join).
QWidget *own(QWidget *view, QObject *model)
{
    model->setParent(view);
    return view;
}

} // namespace

QWidget *makePairWindow(const PairWindowParts &parts, std::function<void()> close)
{
    PairViewModel::HostFactory makeHost = [parts](std::function<void(PairingHostState)> report) {
        // A host is followed from its making to its one report, which comes when hosting has ended,
        // a save under way included.
        QPointer<PairingsUnderWay> pairings = parts.pairings;
        auto made = std::make_shared<const PairingUnderWay *>(nullptr);
        auto reportEnd = [report = std::move(report), pairings, made](PairingHostState state) {
            if (pairings && *made)
                pairings->ended(std::exchange(*made, nullptr));
            report(std::move(state));
        };
        std::shared_ptr<PairingHosting> host = sharedQObject(new PairingHost(
            parts.settings, parts.keys, parts.afterSave, parts.ownName, codeLife, wrongCodesAllowed,
            QString::fromLatin1(AppInfo::pairingServiceType), ioTimeout, std::move(reportEnd), parts.advertising,
            parts.address));
        if (pairings) {
            *made = host.get();
            pairings->began(host);
        }
        return host;
    };
    std::shared_ptr<PairingJoining> joiner = sharedQObject(new PairingJoiner(
        parts.settings, parts.keys, parts.afterSave, parts.ownName, parts.finder, findTimeout, ioTimeout, connectTimeout));
    if (parts.pairings)
        joiner = std::make_shared<CountedJoining>(std::move(joiner), parts.pairings);
    auto *model = new PairViewModel(std::move(makeHost), std::move(joiner), std::move(close));
    return own(new PairView(model), model);
}

QWidget *makeHistoryWindow(HistoryStore &history, ClipboardPort &clipboard, HistoryViewModel::Reveal reveal)
{
    auto *model = new HistoryViewModel(history, clipboard, std::move(reveal));
    return own(new HistoryView(model), model);
}

QWidget *makePermissionWindow(PermissionChecking &checker, std::function<void()> close)
{
    auto *model = new PermissionViewModel(checker, permissionInterval);
    auto *view = new PermissionView(model, std::move(close));
    model->start();
    return own(view, model);
}

} // namespace kelvandrum
