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
#include <memory>

class QWidget;

namespace kelvandrum {

class Advertising;
class ClipboardPort;
class HistoryStore;
class KeyStore;
class MacFinding;
class PermissionChecking;
class SettingsStore;

// The hosts and joins of the pairing windows that have not ended, on the main thread: one that a
// closing window stopped while the other computer may be saving the pairing runs on to its end,
// and the quit and the uninstall let it (both computers then end paired, or neither).
class PairingsUnderWay final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Held until it has ended. `abandon` stops it for good; none: it cannot be stopped.
    void began(std::shared_ptr<const PairingUnderWay> pairing, std::function<void()> abandon = {})
    {
        m_running.append({std::move(pairing), std::move(abandon)});
    }
    void ended(const PairingUnderWay *pairing)
    {
        const auto found = std::find_if(m_running.begin(), m_running.end(),
                                        [pairing](const Running &r) { return r.pairing.get() == pairing; });
        if (found != m_running.end())
            m_running.erase(found);
        Q_EMIT oneEnded();
    }
    // Whether one under way may be saved by the other computer.
    bool anyMayBeSaving() const
    {
        return std::any_of(m_running.begin(), m_running.end(), [](const Running &r) { return r.pairing->mayBeSaving(); });
    }
    // Stops for good every one that can be stopped.
    void abandonAll()
    {
        const QList<Running> running = m_running;
        for (const Running &r : running) {
            if (r.abandon)
                r.abandon();
        }
    }

Q_SIGNALS:
    void oneEnded();

private:
    struct Running {
        std::shared_ptr<const PairingUnderWay> pairing;
        std::function<void()> abandon;
    };
    QList<Running> m_running;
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
    // Follows the hosts and the joins; none: not followed.
    PairingsUnderWay *pairings = nullptr;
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
