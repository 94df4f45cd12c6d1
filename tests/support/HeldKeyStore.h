#pragma once

#include "base/KeyStore.h"

#include <QSemaphore>

#include <atomic>

namespace kelvandrum::test {

// A key store whose save holds until the test lets it go, then succeeds or fails.
class HeldKeyStore final : public KeyStore
{
public:
    ~HeldKeyStore() override { letGo(false); }
    void save(const QByteArray &key, const QString &account) override
    {
        saving = true;
        held.acquire();
        if (failSave)
            throw KeyStoreError(KeyStoreError::Case::saveFailed, -1);
        inner.save(key, account);
    }
    std::optional<QByteArray> key(const QString &account) override { return inner.key(account); }
    void remove(const QString &account) override { inner.remove(account); }
    void letGo(bool succeed)
    {
        failSave = !succeed;
        held.release(16);
    }

    MemoryKeyStore inner;
    std::atomic<bool> saving = false;
    std::atomic<bool> failSave = false;

private:
    QSemaphore held;
};

} // namespace kelvandrum::test
