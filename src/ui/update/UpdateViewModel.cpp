/*
 * Moves the update window through its states. The constructor picks Ready when an update is on
 * offer and CheckingForUpdates when none is. startCheck and updateNow run the injected check and
 * update actions as QCoro tasks. Their results, and each update step posted back to the main
 * thread, become new states through setState, which emits changed only when the state really
 * differs. Two flags, m_checkRunning and m_updateRunning, let only one task run at a time and make
 * offer wait while either runs. The preview constructor sets m_frozen, so every operation returns
 * at once.
 */
#include "update/UpdateViewModel.h"

#include "update/UpdateText.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace kelvandrum {

namespace S = UpdateWindowStates;

// m_newText reads the offer before m_info moves it out. This works because m_newText is declared,
// and so initialised, before m_info.
UpdateViewModel::UpdateViewModel(QString running, std::optional<UpdateInfo> offering, CheckAction check,
                                 UpdateAction update, std::function<void()> restart, std::function<void()> close,
                                 QObject *parent)
    : QObject(parent)
    , m_runningText(std::move(running))
    , m_newText(offering ? offering->version.text() : QString())
    , m_info(std::move(offering))
    , m_checkAction(std::move(check))
    , m_updateAction(std::move(update))
    , m_restartAction(std::move(restart))
    , m_closeAction(std::move(close))
{
    // m_state was default-built as an UpToDate with an empty text, the variant's first
    // alternative, and is replaced here. No changed() is emitted because nothing can be connected
    // before construction ends.
    m_state = m_info ? readyState() : UpdateWindowState(S::CheckingForUpdates{});
}

// The preview model has no actions and no m_info. m_frozen makes startCheck, offer, updateNow and
// closeTapped return before any of the empty actions could be called.
UpdateViewModel::UpdateViewModel(UpdateWindowState previewState, QString running, QString newVersion, QObject *parent)
    : QObject(parent)
    , m_state(std::move(previewState))
    , m_runningText(std::move(running))
    , m_newText(std::move(newVersion))
    , m_frozen(true)
{
}

UpdateViewModel::~UpdateViewModel() = default;

UpdateWindowState UpdateViewModel::readyState() const
{
    return S::Ready{m_runningText, m_newText};
}

// Equality compares the alternative and then its payload. Going from Downloading{0.5} to
// Downloading{0.5} emits nothing, while Downloading{0.6} emits changed.
void UpdateViewModel::setState(UpdateWindowState state)
{
    if (state == m_state)
        return;
    m_state = std::move(state);
    Q_EMIT changed();
}

// Downloading, Checking, Installing and Restarting are the four states left out, so only these
// keep the window from closing.
bool UpdateViewModel::canClose() const
{
    return std::holds_alternative<S::UpToDate>(m_state) || std::holds_alternative<S::Ready>(m_state)
        || std::holds_alternative<S::Failed>(m_state) || std::holds_alternative<S::CheckingForUpdates>(m_state)
        || std::holds_alternative<S::CouldNotCheck>(m_state);
}

QString UpdateViewModel::windowTitle() const
{
    return UpdateText::windowTitle();
}

std::optional<QString> UpdateViewModel::versionLine() const
{
    // The version line shows only while an update is on offer or under way. UpToDate, Failed,
    // CheckingForUpdates and CouldNotCheck show none.
    if (std::holds_alternative<S::Ready>(m_state) || std::holds_alternative<S::Downloading>(m_state)
        || std::holds_alternative<S::Checking>(m_state) || std::holds_alternative<S::Installing>(m_state)
        || std::holds_alternative<S::Restarting>(m_state))
        return UpdateText::versionLine(m_runningText, m_newText);
    return std::nullopt;
}

std::optional<QString> UpdateViewModel::failureDetail() const
{
    const auto *failed = std::get_if<S::Failed>(&m_state);
    if (!failed)
        return std::nullopt;
    switch (failed->kind) {
    case UpdateFailureKind::download:
        return UpdateText::failedDownload();
    case UpdateFailureKind::safetyCheck:
        return UpdateText::failedSafetyCheck();
    case UpdateFailureKind::install:
        return UpdateText::failedInstall();
    }
    // Reached only for a failure kind other than the three cases above.
    return std::nullopt;
}

void UpdateViewModel::startCheck()
{
    // A second call while a check or update runs does nothing, so at most one task is active.
    if (m_frozen || m_checkRunning || m_updateRunning)
        return;
    m_checkRunning = true;
    setState(S::CheckingForUpdates{});
    // The action is kept until its task ends (a coroutine lambda reads its captures from the lambda
    // object), and the model is the callback's context: a model gone by then hears nothing.
    const auto action = std::make_shared<CheckAction>(m_checkAction);
    QCoro::connect((*action)(), this, [this, action](const ManualCheckResult &result) {
        m_checkRunning = false;
        // An available update replaces the offer and its text before readyState() reads them. Any
        // result that is neither Available nor UpToDate becomes CouldNotCheck.
        if (const auto *available = std::get_if<ManualCheckResults::Available>(&result)) {
            m_info = available->info;
            m_newText = available->info.version.text();
            setState(readyState());
        } else if (const auto *upToDate = std::get_if<ManualCheckResults::UpToDate>(&result)) {
            setState(S::UpToDate{upToDate->runningVersion});
        } else {
            setState(S::CouldNotCheck{});
        }
    });
}

void UpdateViewModel::offer(const UpdateInfo &info)
{
    if (m_frozen || m_checkRunning || m_updateRunning)
        return;
    // A pushed offer is taken only in states that show no work under way. Failed,
    // CheckingForUpdates and the progress states keep what they show.
    if (!std::holds_alternative<S::UpToDate>(m_state) && !std::holds_alternative<S::Ready>(m_state)
        && !std::holds_alternative<S::CouldNotCheck>(m_state))
        return;
    m_info = info;
    m_newText = info.version.text();
    setState(readyState());
}

void UpdateViewModel::updateNow()
{
    // Needs an offer and a Ready or Failed state, so a failed update can be started again from
    // Failed.
    if (m_frozen || m_checkRunning || m_updateRunning || !m_info)
        return;
    if (!std::holds_alternative<S::Ready>(m_state) && !std::holds_alternative<S::Failed>(m_state))
        return;
    // Kept so that a Busy result can put the window back where it was. For example, a Failed state
    // returns to Failed rather than to Ready.
    const UpdateWindowState before = m_state;
    m_updateRunning = true;
    setState(S::Downloading{0.0});
    // Steps may come from any thread: each goes to the main thread on its own and finds the model
    // there, or finds it gone.
    const QPointer<UpdateViewModel> self(this);
    auto onStep = [self](UpdateStep step) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, step] {
                if (self)
                    self->apply(step);
            },
            Qt::QueuedConnection);
    };
    const auto action = std::make_shared<UpdateAction>(m_updateAction);
    QCoro::connect((*action)(*m_info, std::move(onStep)), this,
                   [this, before, action](const UpdateResult &result) { finish(result, before); });
}

void UpdateViewModel::apply(const UpdateStep &step)
{
    // Steps that arrive after the update ended, or once Restarting is shown, are dropped, so a
    // late Downloading step cannot pull the window back from Restarting.
    if (!m_updateRunning || std::holds_alternative<S::Restarting>(m_state))
        return;
    if (const auto *downloading = std::get_if<UpdateSteps::Downloading>(&step))
        setState(S::Downloading{downloading->fraction});
    else if (std::holds_alternative<UpdateSteps::Checking>(step))
        setState(S::Checking{});
    else
        setState(S::Installing{});
}

// Busy restores the state from before the call. Cancelled returns to Ready. Installed moves to
// Restarting and calls the restart action. Any other result is read as Failed with its failure
// kind.
void UpdateViewModel::finish(const UpdateResult &result, const UpdateWindowState &before)
{
    if (std::holds_alternative<UpdateResults::Busy>(result)) {
        m_updateRunning = false;
        setState(before);
    } else if (std::holds_alternative<UpdateResults::Cancelled>(result)) {
        m_updateRunning = false;
        setState(readyState());
    } else if (std::holds_alternative<UpdateResults::Installed>(result)) {
        // Stays "running": nothing more starts while the app restarts.
        setState(S::Restarting{});
        if (m_restartAction)
            m_restartAction();
    } else {
        m_updateRunning = false;
        setState(S::Failed{std::get<UpdateResults::Failed>(result).failure});
    }
}

void UpdateViewModel::closeTapped()
{
    // A frozen model, or a state that may not close, ignores the tap. A null close action also
    // leaves it without effect.
    if (m_frozen || !canClose())
        return;
    if (m_closeAction)
        m_closeAction();
}

} // namespace kelvandrum
