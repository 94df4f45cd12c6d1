#include "base/KeyStore.h"

namespace kelvandrum {

void MemoryKeyStore::save(const QByteArray &key, const QString &account)
{
    // A copy of its own: the caller wipes its key once saved, as it does after a keyring save.
    const QByteArray own(key.constData(), key.size());
    const QMutexLocker locker(&m_lock);
    m_keys.insert(account, own);
}

std::optional<QByteArray> MemoryKeyStore::key(const QString &account)
{
    const QMutexLocker locker(&m_lock);
    const auto it = m_keys.constFind(account);
    if (it == m_keys.constEnd())
        return std::nullopt;
    // A copy of its own, as a keyring read gives: a caller may wipe what it read.
    return QByteArray(it->constData(), it->size());
}

void MemoryKeyStore::remove(const QString &account)
{
    const QMutexLocker locker(&m_lock);
    m_keys.remove(account);
}

QHash<QString, QByteArray> MemoryKeyStore::keys() const
{
    const QMutexLocker locker(&m_lock);
    return m_keys;
}

} // namespace kelvandrum
