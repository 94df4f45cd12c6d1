#pragma once

#include "WindowFactories.h"

#include "pairing/PairingSaver.h"

#include <QDeadlineTimer>
#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>

namespace kelvandrum {

class IconStateModel;
class MacFinding;
class MacWatch;
class ReceiverController;
class SettingsStore;
class WindowCoordinator;

// The pairing as the app follows it: registers the pairing window, watches whether the paired
// computer is on the network, and when a pairing is saved, on either side, refreshes the icon and the watch and restarts the
// receiver with the new key. The pairing window's model hands `afterSave()` to the host and the
// joiner it makes, so the app hears of a pairing the moment it is saved, whether or not the window
// is still open. Main thread. Logs under "app".
class PairingController final : public QObject
{
    Q_OBJECT
public:
    // Everything given must outlive the controller. `pairWindow` is what the pairing window's host
    // and joiner use; its `afterSave` is the controller's own.
    PairingController(SettingsStore &settings, MacFinding &screenshotFinder, IconStateModel &icon,
                      ReceiverController &receiver, WindowCoordinator &windows, PairWindowParts pairWindow,
                      QObject *parent = nullptr);
    ~PairingController() override;

    // Watches the paired computer, if there is one.
    void start();
    // The pairing was saved (or removed): the icon and the watch follow the settings, and the
    // receiver listens with the new key. Does nothing once stopped.
    QCoro::Task<void> pairingSaved();
    // `pairingSaved` as the pairing's saving step calls it; holds the controller weakly.
    ReceiverRestart afterSave();
    // Stops the watch and ends a pairing under way (its window closes); nothing follows a pairing
    // afterwards (an uninstall, quitting).
    void stop();
    // After stop() at quit: runs the event loop (without user input) until every host and join of
    // the windows that the other computer may be saving has ended, or until the deadline: a join
    // whose hello may have reached its host runs to its end (the host's done may still be on its
    // way), and so does a host that has begun to save (its done still has to go out). Gives
    // whether none is left.
    bool letPairingsEnd(QDeadlineTimer deadline);
    // After stop() for an uninstall: as letPairingsEnd, then stops for good what is left, so that
    // no pairing saves a key once the uninstall has removed the keys.
    void endPairings(QDeadlineTimer deadline);

    // Whether the paired computer was last seen on the network; false again after each change.
    bool pairedFound() const { return m_pairedFound; }

private:
    void watchPairedMac();

    SettingsStore &m_settings;
    MacFinding &m_finder;
    IconStateModel &m_icon;
    ReceiverController &m_receiver;
    WindowCoordinator &m_windows;
    std::unique_ptr<MacWatch> m_watch;
    PairingsUnderWay m_pairings;
    bool m_pairedFound = false;
    bool m_stopped = false;
};

} // namespace kelvandrum
