#pragma once

#include "base/OutputPorts.h"
#include "shell/StatusIcon.h"

#include <QMutex>
#include <QObject>

#include <functional>

namespace kelvandrum {

// The icon port the send flow drives: combines the flow's icon with whether a computer is paired
// and reports the resulting look.
//
// `set` may be called from any thread. Reports always reach `onChange` on the thread the model lives
// on (the main thread), and each report reads the state when it is delivered, not when it was
// asked for: two reports racing from worker threads can then never leave an older look on the icon.
class IconStateModel final : public QObject, public IconPort
{
    Q_OBJECT

public:
    // `isPaired` must be safe on any thread (`current` calls it); `onChange` runs on the model's
    // thread only. Reports nothing yet.
    IconStateModel(std::function<bool()> isPaired, std::function<void(IconState)> onChange,
                   QObject *parent = nullptr);

    // Flow sending, sent and failed give the look of that name whatever the pairing; idle gives idle
    // when a computer is paired and unpaired when not.
    IconState current() const;

    void set(FlowIcon icon) override;
    // Reports the look again without changing the flow (the pairing changed).
    void pairingChanged();

private:
    void report();
    void deliverQueuedReport();

    std::function<bool()> m_isPaired;
    std::function<void(IconState)> m_onChange;
    mutable QMutex m_lock;
    FlowIcon m_flow = FlowIcon::idle;   // guarded by m_lock
    bool m_reportQueued = false;        // guarded by m_lock
};

} // namespace kelvandrum
