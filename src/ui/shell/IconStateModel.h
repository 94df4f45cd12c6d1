#pragma once

#include "base/OutputPorts.h"
#include "shell/StatusIcon.h"

#include <QObject>

#include <functional>

namespace kelvandrum {

// The icon port the send flow drives: combines the flow's icon with whether a computer is paired
// and reports the resulting look at once. Main thread only, as the send flow is: no lock.
class IconStateModel final : public QObject, public IconPort
{
    Q_OBJECT

public:
    // Reports nothing yet.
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

    std::function<bool()> m_isPaired;
    std::function<void(IconState)> m_onChange;
    FlowIcon m_flow = FlowIcon::idle;
};

} // namespace kelvandrum
