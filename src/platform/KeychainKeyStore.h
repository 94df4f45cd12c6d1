#pragma once

#include "base/KeyStore.h"

#include <QString>

namespace kelvandrum {

// Keys in the Secret Service (libsecret), one item per (service, account). When no Secret Service
// answers, every operation fails with the key-store error: there is never a fallback to a file or
// to memory, so a key is never stored in the clear. Every call blocks until the service answers
// (and, when the keyring is locked, until the user unlocks it): await it through onKeyStorePool.
class KeychainKeyStore final : public KeyStore
{
public:
    static constexpr char defaultService[] = "com.ostravelmund.kelvandrum.pairing";

    explicit KeychainKeyStore(QString service);
    const QString &service() const { return m_service; }

    void save(const QByteArray &key, const QString &account) override;
    std::optional<QByteArray> key(const QString &account) override;
    void remove(const QString &account) override;
    // Unlocks the default collection, where saves go, when it is locked (its unlock prompt waits for
    // the user); fails with saveFailed when the unlock was refused.
    void unlockForSaving() override;
    // Deletes every item of this store's service.
    void deleteAll();

private:
    QString m_service;
};

} // namespace kelvandrum
