#pragma once

#include "base/AppInfo.h"
#include "base/SendingPorts.h"

namespace kelvandrum {

class KeyStore;
class MacFinding;
class SettingsStore;

// The sending port of the flows: every send goes to the paired computer through ScreenshotSender
// with the app's find time and overall time-out. Holds no state of its own; the stores and the
// finder are the caller's and must outlive it. Main thread.
class PairedMacSender final : public ScreenshotSending
{
public:
    PairedMacSender(SettingsStore &settings, KeyStore &keys, MacFinding &finder,
                    double findTimeout = AppInfo::findTimeout, double timeout = AppInfo::sendTimeout);

    // Fails with TransferError, passed on unchanged.
    QCoro::Task<void> send(QByteArray payload, SentKind kind) override;

private:
    SettingsStore &m_settings;
    KeyStore &m_keys;
    MacFinding &m_finder;
    double m_findTimeout;
    double m_timeout;
};

} // namespace kelvandrum
