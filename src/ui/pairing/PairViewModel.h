#pragma once

#include "link/TaskKeeper.h"
#include "pairing/PairingHosting.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>

namespace kelvandrum {

// What the show tab shows. `value` is the code while waiting and the other computer's name once
// paired; empty otherwise.
struct PairShowState {
    enum class Kind { waiting, paired, starting, ranOut, tooManyWrongCodes, couldNotShow };
    Kind kind = Kind::starting;
    QString value;

    static PairShowState waiting(QString code) { return {Kind::waiting, std::move(code)}; }
    static PairShowState paired(QString name) { return {Kind::paired, std::move(name)}; }
    static PairShowState of(Kind kind) { return {kind, {}}; }
    friend bool operator==(const PairShowState &, const PairShowState &) = default;
};

// What the enter tab shows. `name` is set in `paired` only.
struct PairEnterState {
    enum class Kind { paired, idle, pairing, wrongCode, noMacShowingCode, couldNotPair, cannotSave };
    Kind kind = Kind::idle;
    QString name;

    static PairEnterState paired(QString name) { return {Kind::paired, std::move(name)}; }
    static PairEnterState of(Kind kind) { return {kind, {}}; }
    bool isError() const
    {
        return kind == Kind::wrongCode || kind == Kind::noMacShowingCode || kind == Kind::couldNotPair ||
               kind == Kind::cannotSave;
    }
    friend bool operator==(const PairEnterState &, const PairEnterState &) = default;
};

// The pairing window's model. The show tab hosts a code (a PairingHosting from the factory), the
// enter tab joins the code of another computer (the PairingJoining). Outcomes that arrive after
// the user has moved on are dropped by two generation numbers: every stop or start of a host bumps
// `generation`, every join and every stop of one bumps `joinGeneration`.
//
// Main thread. The host and the joiner are shared with the coroutines that await them, so neither
// is destroyed while one of its calls is suspended; those coroutines hold the model weakly and
// touch nothing once it is gone. Saves nothing and never logs: host and joiner do.
class PairViewModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString typedCode READ typedCode WRITE setTypedCode NOTIFY changed)
    Q_PROPERTY(bool canPair READ canPair NOTIFY changed)
public:
    enum class Tab { showCode, enterCode };
    Q_ENUM(Tab)

    // Makes a host that reports its states to the callback (from any thread).
    using HostFactory = std::function<std::shared_ptr<PairingHosting>(std::function<void(PairingHostState)>)>;

    PairViewModel(HostFactory makeHost, std::shared_ptr<PairingJoining> joiner, std::function<void()> onClose,
                  QObject *parent = nullptr);
    // Stops a host and a join still running: the window owns its model, and the coordinator deletes
    // the window once it has closed.
    ~PairViewModel() override;

    Tab tab() const { return m_tab; }
    const PairShowState &showState() const { return m_showState; }
    const PairEnterState &enterState() const { return m_enterState; }
    const QString &typedCode() const { return m_typedCode; }
    // A readable code is typed and no join runs or has paired.
    bool canPair() const;

    void setTypedCode(const QString &text);
    void select(Tab tab);
    // The view came on screen: shows a code when the show tab is up and nothing hosts yet.
    void open();
    void showNewCode();
    void done();
    void cancel();
    // Joins with the typed code; ends when the join has ended, or at once when it cannot start.
    QCoro::Task<void> pair();

Q_SIGNALS:
    void changed();

private:
    void stopHost();
    void startHost();
    void stopJoin();
    void hostChanged(const PairingHostState &state, std::int64_t generation);
    QCoro::Task<void> awaitCode(std::shared_ptr<PairingHosting> host, std::int64_t generation);
    void setShowState(PairShowState state);
    void setEnterState(PairEnterState state);

    HostFactory m_makeHost;
    std::shared_ptr<PairingJoining> m_joiner;
    std::function<void()> m_onClose;

    Tab m_tab = Tab::showCode;
    PairShowState m_showState;
    PairEnterState m_enterState;
    QString m_typedCode;
    std::shared_ptr<PairingHosting> m_host;
    bool m_joining = false;
    std::int64_t m_joinGeneration = 0;
    std::int64_t m_generation = 0;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
