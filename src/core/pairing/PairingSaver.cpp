#include "pairing/PairingSaver.h"

#include "base/BlockingCalls.h"
#include "base/Log.h"
#include "pairing/PairingCrypto.h"

namespace kelvandrum::PairingSaver {

QCoro::Task<void> save(PairedMac peer, QByteArray key, SettingsStore &settings, KeyStore &keys,
                       ReceiverRestart restartReceiver)
{
    const std::optional<PairedMac> before = settings.pairedMac();
    try {
        KeyStore *store = &keys;
        // Named calls: GCC 12 destroys temporaries inside a co_await expression twice.
        std::function<void()> call = [store, key, account = peer.id] { store->save(key, account); };
        co_await onKeyStorePool<void>(std::move(call));
    } catch (...) {
        PairingCrypto::wipe(key);
        throw;
    }
    PairingCrypto::wipe(key);
    settings.setPairedMac(peer);

    if (before && before->id != peer.id) {
        bool deleted = true;
        try {
            KeyStore *store = &keys;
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
