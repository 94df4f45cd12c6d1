#pragma once

#include "base/KeyStore.h"
#include "base/SettingsStore.h"

#include <QByteArray>

#include <QCoro/QCoroTask>

#include <functional>

namespace kelvandrum {

// Restarts the screenshot receiver so that it listens with the key and paired computer just
// stored; empty when there is no receiver.
using ReceiverRestart = std::function<QCoro::Task<void>()>;

// The one saving step of a pairing, run by both sides.
namespace PairingSaver {

// Stores the key under the peer's id, records the peer as the paired computer, then deletes the
// key of a computer paired before under another id, and restarts the receiver. The new pairing is
// recorded before the old key goes, so a crash in between never leaves the recorded computer
// without its key. Fails with the key store's error when the new key cannot be stored, and with
// SettingsError when the record cannot be written (the new key is then taken back, or the same
// computer's old key put back); nothing is changed then, and the receiver is not restarted. The
// key's bytes are wiped once the store had them, whether it kept them or not, also in a caller's
// copy that shares them.
QCoro::Task<void> save(PairedMac peer, QByteArray key, SettingsStore &settings, KeyStore &keys,
                       ReceiverRestart restartReceiver);

} // namespace PairingSaver

} // namespace kelvandrum
