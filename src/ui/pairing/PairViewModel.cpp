/*
 * Runs both halves of pairing. The show tab starts a host from the factory and awaits its code;
 * the enter tab sends the typed code to the shared joiner. Every state change goes through
 * setShowState or setEnterState, which emit changed only when the state really differs. Host
 * reports and both awaited results carry the generation they began with, and are applied only
 * while it still matches and the model still exists.
 */
#include "pairing/PairViewModel.h"

#include "pairing/PairingCode.h"
#include "pairing/PairingError.h"

#include <QCoreApplication>
#include <QPointer>

#include <optional>

namespace kelvandrum {

PairViewModel::PairViewModel(HostFactory makeHost, std::shared_ptr<PairingJoining> joiner,
                             std::function<void()> onClose, QObject *parent)
    : QObject(parent), m_makeHost(std::move(makeHost)), m_joiner(std::move(joiner)), m_onClose(std::move(onClose))
{
}

PairViewModel::~PairViewModel()
{
    // Bumping both generations first means any report or result still on its way fails its check
    // once the host and join are cancelled.
    ++m_generation;
    ++m_joinGeneration;
    if (std::shared_ptr<PairingHosting> host = std::exchange(m_host, nullptr))
        host->cancel();
    if (m_joining && m_joiner)
        m_joiner->cancel();
}

bool PairViewModel::canPair() const
{
    if (!PairingCode::read(m_typedCode))
        return false;
    // A readable code is not enough: a running or finished join blocks another one, while an error
    // state allows a retry.
    return m_enterState.kind == PairEnterState::Kind::idle || m_enterState.isError();
}

void PairViewModel::setTypedCode(const QString &text)
{
    if (text == m_typedCode)
        return;
    m_typedCode = text;
    // Editing after a failed join clears the error, which hides its message and makes the code
    // pairable again.
    if (m_enterState.isError())
        m_enterState = PairEnterState::of(PairEnterState::Kind::idle);
    Q_EMIT changed();
}

void PairViewModel::select(Tab tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    Q_EMIT changed();
    // The tab change is announced first. Leaving the show tab stops its host; coming back starts a
    // fresh host with a new code.
    if (tab == Tab::enterCode)
        stopHost();
    else
        startHost();
}

void PairViewModel::open()
{
    // Does nothing when a host already exists, so a repeated open keeps the current code.
    if (m_tab == Tab::showCode && !m_host)
        startHost();
}

void PairViewModel::showNewCode()
{
    startHost();
}

void PairViewModel::done()
{
    stopHost();
    stopJoin();
    if (m_onClose)
        m_onClose();
}

void PairViewModel::cancel()
{
    // Cancel is the same as Done: both stop any host and join and then close.
    done();
}

void PairViewModel::stopHost()
{
    ++m_generation;
    std::shared_ptr<PairingHosting> host = std::exchange(m_host, nullptr);
    // Resets to starting before cancelling, so the show tab never keeps a code or outcome from the
    // host it dropped.
    setShowState(PairShowState::of(PairShowState::Kind::starting));
    // A host that has not ended reports `cancelled` from inside this call; the report carries an
    // old generation and is dropped.
    if (host)
        host->cancel();
}

void PairViewModel::startHost()
{
    stopHost();
    // This follows stopHost's own bump, so the new host's number equals m_generation. For example,
    // 4 becomes 5 in stopHost and 6 here.
    const std::int64_t generation = ++m_generation;
    QPointer<PairViewModel> self(this);
    // The host may report from any thread: the report is carried to the main thread (the
    // application object lives there for the whole run) and applied only if the model is still
    // there.
    auto report = [self, generation](PairingHostState state) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, state] {
                if (self)
                    self->hostChanged(state, generation);
            },
            Qt::QueuedConnection);
    };
    // A missing factory, or a factory that returns no host, ends at once in couldNotShow.
    std::shared_ptr<PairingHosting> host = m_makeHost ? m_makeHost(std::move(report)) : nullptr;
    m_host = host;
    setShowState(PairShowState::of(PairShowState::Kind::starting));
    if (!host) {
        setShowState(PairShowState::of(PairShowState::Kind::couldNotShow));
        return;
    }
    m_tasks.keep(awaitCode(std::move(host), generation));
}

QCoro::Task<void> PairViewModel::awaitCode(std::shared_ptr<PairingHosting> host, std::int64_t generation)
{
    QPointer<PairViewModel> self(this);
    std::optional<QString> code;
    try {
        // Any exception from start counts as no code and ends in couldNotShow.
        code = co_await host->start();
    } catch (...) {
        code.reset();
    }
    // The starting check keeps a late code from overwriting an outcome the host has already
    // reported, such as ran out.
    if (!self || m_generation != generation || m_showState.kind != PairShowState::Kind::starting)
        co_return;
    setShowState(code ? PairShowState::waiting(*code) : PairShowState::of(PairShowState::Kind::couldNotShow));
}

void PairViewModel::hostChanged(const PairingHostState &state, std::int64_t generation)
{
    // Any host state other than the three handled below leaves the show state as it is.
    if (generation != m_generation)
        return;
    if (const auto *paired = std::get_if<PairingHostStates::Paired>(&state))
        setShowState(PairShowState::paired(paired->name));
    else if (std::holds_alternative<PairingHostStates::RanOut>(state))
        setShowState(PairShowState::of(PairShowState::Kind::ranOut));
    else if (std::holds_alternative<PairingHostStates::TooManyWrongCodes>(state))
        setShowState(PairShowState::of(PairShowState::Kind::tooManyWrongCodes));
}

void PairViewModel::stopJoin()
{
    ++m_joinGeneration;
    // A join whose hello has not gone out is not made; one the host may be saving runs to
    // its end quietly (the joiner's rule), so the two computers never end apart.
    if (std::exchange(m_joining, false) && m_joiner)
        m_joiner->cancel();
}

QCoro::Task<void> PairViewModel::pair()
{
    if (!canPair() || !m_joiner)
        co_return;
    // Copies the code, so edits made during the join do not change what was sent.
    const QString code = m_typedCode;
    setEnterState(PairEnterState::of(PairEnterState::Kind::pairing));
    const std::int64_t generation = ++m_joinGeneration;
    m_joining = true;
    std::shared_ptr<PairingJoining> joiner = m_joiner;
    QPointer<PairViewModel> self(this);

    // Any failure other than the three recognised PairingError cases, including every other
    // exception type, ends in couldNotPair.
    PairEnterState outcome = PairEnterState::of(PairEnterState::Kind::couldNotPair);
    try {
        const PairedMac mac = co_await joiner->join(code);
        outcome = PairEnterState::paired(mac.name);
    } catch (const PairingError &error) {
        if (error.kind() == PairingError::Case::noMacShowingCode)
            outcome = PairEnterState::of(PairEnterState::Kind::noMacShowingCode);
        else if (error.kind() == PairingError::Case::wrongCode)
            outcome = PairEnterState::of(PairEnterState::Kind::wrongCode);
        else if (error.kind() == PairingError::Case::cannotSave)
            outcome = PairEnterState::of(PairEnterState::Kind::cannotSave);
    } catch (...) {
    }
    // A stale result leaves m_joining alone, since the stopJoin that bumped the generation has
    // already cleared it.
    if (!self || m_joinGeneration != generation)
        co_return;
    m_joining = false;
    setEnterState(outcome);
}

void PairViewModel::setShowState(PairShowState state)
{
    if (state == m_showState)
        return;
    m_showState = std::move(state);
    Q_EMIT changed();
}

void PairViewModel::setEnterState(PairEnterState state)
{
    if (state == m_enterState)
        return;
    m_enterState = std::move(state);
    Q_EMIT changed();
}

} // namespace kelvandrum
