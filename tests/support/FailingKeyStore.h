#pragma once

#include "base/KeyStore.h"

namespace kelvandrum::test {

// A key store whose every call fails, as when no Secret Service answers.
class FailingKeyStore final : public KeyStore
{
public:
    void save(const QByteArray &, const QString &) override
    {
        throw KeyStoreError(KeyStoreError::Case::saveFailed, -1);
    }
    std::optional<QByteArray> key(const QString &) override
    {
        throw KeyStoreError(KeyStoreError::Case::readFailed, -1);
    }
    void remove(const QString &) override { throw KeyStoreError(KeyStoreError::Case::deleteFailed, -1); }
    void unlockForSaving() override { throw KeyStoreError(KeyStoreError::Case::saveFailed, -1); }
};

} // namespace kelvandrum::test
