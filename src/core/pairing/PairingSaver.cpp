#include "pairing/PairingSaver.h"

#include "base/BlockingCalls.h"
#include "base/Log.h"
#include "pairing/PairingCrypto.h"

namespace kelvandrum::PairingSaver {

QCoro::Task<void> save(PairedMac peer, QByteArray key, SettingsStore &settings, KeyStore &keys,
                       ReceiverRestart restartReceiver)
{
    const std::optional<PairedMac> before = settings.pairedMac();
    KeyStore *store = &keys;
    const bool samePeer = before && before->id == peer.id;
    // The same computer under a new name replaces its key before the record changes: its old key is
    // read first, to be put back should the record fail. One that cannot be read is not put back.
    std::optional<QByteArray> oldKey;
    bool oldKeyRead = false;
    if (samePeer && *before != peer) {
        try {
            std::function<std::optional<QByteArray>()> call = [store, account = peer.id] { return store->key(account); };
            oldKey = co_await onKeyStorePool<std::optional<QByteArray>>(std::move(call));
            oldKeyRead = true;
        } catch (...) {
        }
    }
    try {
        // Named calls: GCC 12 destroys temporaries inside a co_await expression twice.
        std::function<void()> call = [store, key, account = peer.id] { store->save(key, account); };
        co_await onKeyStorePool<void>(std::move(call));
    } catch (...) {
        PairingCrypto::wipe(key);
        if (oldKey)
            PairingCrypto::wipe(*oldKey);
        throw;
    }
    PairingCrypto::wipe(key);

    // A record that stays as it is needs no write: the same computer under the same name.
    if (before != peer && !settings.setPairedMac(peer)) {
        // Not paired after all: the key just stored goes, or the computer's old key comes back, so
        // the recorded computer keeps the key it had.
        bool undone = true;
        try {
            std::function<void()> call;
            if (oldKey)
                call = [store, restored = *oldKey, account = peer.id] { store->save(restored, account); };
            else if (!samePeer || oldKeyRead)
                call = [store, account = peer.id] { store->remove(account); };
            if (call)
                co_await onKeyStorePool<void>(std::move(call));
            else
                undone = false;
        } catch (...) {
            undone = false;
        }
        if (oldKey)
            PairingCrypto::wipe(*oldKey);
        if (!undone)
            qCCritical(lcPairing, "could not take back the key of a pairing that was not recorded");
        throw SettingsError(SettingsError::Case::writeFailed);
    }
    if (oldKey)
        PairingCrypto::wipe(*oldKey);

    if (before && before->id != peer.id) {
        bool deleted = true;
        try {
            std::function<void()> call = [store, account = before->id] { store->remove(account); };
            co_await onKeyStorePool<void>(std::move(call));
        } catch (...) {
            deleted = false;
        }
        if (!deleted)
            qCCritical(lcPairing, "could not delete the old paired Mac's key");
    }
    qCInfo(lcPairing, "paired with %s", qUtf8Printable(peer.name));

    if (restartReceiver) {
        bool restarted = true;
        try {
            co_await restartReceiver();
        } catch (...) {
            restarted = false;
        }
        if (!restarted)
            qCCritical(lcPairing, "could not restart the screenshot listener");
    }
}

} // namespace kelvandrum::PairingSaver
