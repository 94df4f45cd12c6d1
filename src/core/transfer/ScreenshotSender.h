#pragma once

#include "base/SentKind.h"
#include "link/Endpoint.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

namespace kelvandrum {

class KeyStore;
class MacFinding;
class SettingsStore;

// The sending side of one transfer: find the paired computer, connect with the pairing key, send
// the header and the payload, read the answer. Every outcome is success or one TransferError.
//
// Runs on the main thread and suspends at the find, the connect and each send or read; it keeps
// nothing between calls, so calls may overlap. Logs under "send".
namespace ScreenshotSender {

// Floor of the time any network step is given, even past the deadline.
inline constexpr double stepFloorSeconds = 0.1;
// How long an answer is still awaited once the payload could not be sent.
inline constexpr double answerAfterFailedPayloadSeconds = 2.0;

// Resolves the paired computer and its key (read on the key-store pool), finds it within
// `findTimeout` seconds, then runs send() to its endpoints with `timeout`. notPaired without a
// pairing or a key, notFound when the finder does not see it in time. The stores and the finder
// must outlive the call.
QCoro::Task<void> sendToPairedMac(QByteArray data, SentKind kind, SettingsStore &settings, KeyStore &keys,
                                  MacFinding &finder, double findTimeout, double timeout);

// One transfer over one new connection, against one deadline of `timeout` seconds from now.
//
// The connection goes to the first of `to` that completes the handshake, connected to in the
// staggered way of SecureConnection::connect: an endpoint that cannot be reached, answers slowly
// or does not hold the key (anyone may publish under the paired computer's id) does not keep the
// send from the others, while time is left. Once connected, nothing is tried elsewhere.
//
// The answer is read while the payload is still being written: a receiver that refuses after the
// header answers at once, and the refusal is what the caller gets, whether the rest of the payload
// then fails to go or is cut off here. An answer that says yes while the payload did not go whole
// is not trusted (unreachable).
QCoro::Task<void> send(QByteArray data, SentKind kind, QList<Endpoint> to, QByteArray key, QString fromID,
                       double timeout);
// The same to one endpoint.
QCoro::Task<void> send(QByteArray data, SentKind kind, Endpoint to, QByteArray key, QString fromID, double timeout);

} // namespace ScreenshotSender

} // namespace kelvandrum
