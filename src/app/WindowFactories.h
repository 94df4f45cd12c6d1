#pragma once

#include "history/HistoryViewModel.h"
#include "pairing/PairingHosting.h"
#include "pairing/PairingSaver.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <functional>

class QWidget;

namespace kelvandrum {

class Advertising;
class ClipboardPort;
class HistoryStore;
class KeyStore;
class MacFinding;
class PermissionChecking;
class SettingsStore;

// The joins of the pairing windows that have not ended, on the main thread: a join that a closing
// window stopped once its hello may have reached the host runs on to its end, and the quit lets it
// (both computers then end paired, or neither).
class JoinsUnderWay final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The joiner stays until its join has ended.
    void began(const PairingJoining *joiner) { m_running.append(joiner); }
    void ended(const PairingJoining *joiner)
    {
        m_running.removeOne(joiner);
        Q_EMIT oneEnded();
    }
    // Whether a join under way may be saved by its host.
    bool anyMayBeSaving() const
    {
        return std::any_of(m_running.begin(), m_running.end(), [](const PairingJoining *j) { return j->mayBeSaving(); });
    }

Q_SIGNALS:
    void oneEnded();

private:
    QList<const PairingJoining *> m_running;
};

// What the pairing window's host and joiner use. Every reference outlives the windows made from it.
struct PairWindowParts {
    SettingsStore &settings;
    KeyStore &keys;
    MacFinding &finder; // browses the pairing service type
    Advertising *advertising;
    QString ownName;
    // Run by the host or the joiner right after it saved a pairing (the app's refresh).
    ReceiverRestart afterSave;
    // Where the host listens; a test keeps it on one interface.
    QHostAddress address = QHostAddress::Any;
    // Counts the joiner's joins; none: not counted.
    JoinsUnderWay *joins = nullptr;
};

// The windows of pairing, screenshot history and permissions, each a view that owns its model (a
// fresh one per opening). Closing a window ends its model's work: the model goes with the window,
// and a host or join still running is cancelled then. `close` closes the window through the
// window coordinator.
QWidget *makePairWindow(const PairWindowParts &parts, std::function<void()> close);
QWidget *makeHistoryWindow(HistoryStore &history, ClipboardPort &clipboard, HistoryViewModel::Reveal reveal);
// Starts its polling once made.
QWidget *makePermissionWindow(PermissionChecking &checker, std::function<void()> close);

} // namespace kelvandrum
