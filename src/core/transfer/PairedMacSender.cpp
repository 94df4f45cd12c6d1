/*
 * Forwards every send to ScreenshotSender::sendToPairedMac with the stores, finder and both time
 * limits fixed at construction; nothing else is kept between sends.
 */
#include "transfer/PairedMacSender.h"

#include "transfer/ScreenshotSender.h"

#include <utility>

namespace kelvandrum {

PairedMacSender::PairedMacSender(SettingsStore &settings, KeyStore &keys, MacFinding &finder, double findTimeout,
                                 double timeout)
    : m_settings(settings)
    , m_keys(keys)
    , m_finder(finder)
    , m_findTimeout(findTimeout)
    , m_timeout(timeout)
{
}

QCoro::Task<void> PairedMacSender::send(QByteArray payload, SentKind kind)
{
    // The payload is moved on rather than copied, and any failure of the awaited task reaches the
    // caller unchanged.
    return ScreenshotSender::sendToPairedMac(std::move(payload), kind, m_settings, m_keys, m_finder, m_findTimeout,
                                             m_timeout);
}

} // namespace kelvandrum
