#pragma once

#include "base/KeyStoreError.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

namespace kelvandrum {

// Secret key bytes by account name. Implementations block their caller for the duration of one
// call (the Secret Service answers over D-Bus): callers await them through onKeyStorePool
// (base/BlockingCalls.h). Failures throw KeyStoreError.
class KeyStore
{
public:
    virtual ~KeyStore() = default;
    virtual void save(const QByteArray &key, const QString &account) = 0;
    // None when no key is stored (that is not an error).
    virtual std::optional<QByteArray> key(const QString &account) = 0;
    virtual void remove(const QString &account) = 0;
    // Makes the store ready to take a save now, as a save would: a keyring reaches the collection
    // keys are saved to and, when it is locked, has it unlocked (the user may be asked). Throws
    // KeyStoreError saveFailed when a save could not land (the unlock was refused). Nothing to do
    // for a store without a lock.
    virtual void unlockForSaving() {}
};

// Keys in memory, for tests and wherever the keychain is not wanted. Never fails. Calls go through
// the key-store pool, whose threads may run two of them at once, so the map has a lock. A saved or
// read key is a copy of its own, as with the keyring, so a caller's wipe never reaches the map.
class MemoryKeyStore final : public KeyStore
{
public:
    void save(const QByteArray &key, const QString &account) override;
    std::optional<QByteArray> key(const QString &account) override;
    void remove(const QString &account) override;
    // A copy: the map may change on another thread right after.
    QHash<QString, QByteArray> keys() const;

private:
    mutable QMutex m_lock;
    QHash<QString, QByteArray> m_keys;
};

} // namespace kelvandrum
