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
#include "transfer/ScreenshotReceiver.h"

#include <QCoreApplication>
#include <QPointer>

namespace kelvandrum {

namespace {

constexpr double codeLife = 120.0;
constexpr int wrongCodesAllowed = 3;
constexpr double ioTimeout = 5.0;
constexpr double findTimeout = 3.0;
constexpr double connectTimeout = 5.0;
constexpr double permissionInterval = 2.0;

QCoro::Task<void> restartReceiver(QPointer<ScreenshotReceiver> receiver)
{
    if (receiver)
        co_await receiver->start();
}

// The joiner of the window: a PairingJoiner whose every success is followed by the app's
// pairing-changed step; a failure passes through unchanged.
class NotifyingJoiner final : public PairingJoining
{
public:
    NotifyingJoiner(std::unique_ptr<PairingJoiner> inner, std::function<void()> after)
        : m_inner(std::move(inner)), m_after(std::move(after))
    {
    }
    QCoro::Task<PairedMac> join(QString code) override
    {
        PairedMac mac = co_await m_inner->join(std::move(code));
        if (m_after)
            m_after();
        co_return mac;
    }
    void cancel() override { m_inner->cancel(); }

private:
    std::unique_ptr<PairingJoiner> m_inner;
    std::function<void()> m_after;
};

// QObjects shared with coroutines go with deleteLater, never from inside a call of their own.
template<typename T>
std::shared_ptr<T> sharedQObject(T *object)
{
    return std::shared_ptr<T>(object, [](T *gone) { gone->deleteLater(); });
}

// Queued, so the app's refresh never runs inside a host's or a joiner's own call.
std::function<void()> queued(std::function<void()> call)
{
    return [call = std::move(call)] {
        if (call)
            QMetaObject::invokeMethod(QCoreApplication::instance(), call, Qt::QueuedConnection);
    };
}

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
    const std::function<void()> changed = queued(parts.pairingChanged);
    QPointer<ScreenshotReceiver> receiver(parts.receiver);
    const ReceiverRestart restart = [receiver] { return restartReceiver(receiver); };
    PairViewModel::HostFactory makeHost = [parts, restart, changed](std::function<void(PairingHostState)> report) {
        auto onState = [report = std::move(report), changed](PairingHostState state) {
            const bool paired = std::holds_alternative<PairingHostStates::Paired>(state);
            report(std::move(state));
            if (paired)
                changed();
        };
        return std::shared_ptr<PairingHosting>(sharedQObject(new PairingHost(
            parts.settings, parts.keys, restart, parts.ownName, codeLife, wrongCodesAllowed,
            QString::fromLatin1(AppInfo::pairingServiceType), ioTimeout, std::move(onState), parts.advertising,
            parts.address)));
    };
    auto inner = std::make_unique<PairingJoiner>(parts.settings, parts.keys, restart, parts.ownName, parts.finder,
                                                 findTimeout, ioTimeout, connectTimeout);
    auto joiner = std::make_shared<NotifyingJoiner>(std::move(inner), changed);
    auto *model = new PairViewModel(std::move(makeHost), std::move(joiner), std::move(close));
    auto *view = new PairView(model);
    return own(view, model);
}

QWidget *makeHistoryWindow(HistoryStore &history, ClipboardPort &clipboard, std::function<void(const QUrl &)> reveal)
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
