#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <exception>
#include <optional>

namespace kelvandrum {

// A key-store failure, carrying the store's status code (for the Secret Service: the code of the
// GError that libsecret gave, or -1 when it failed without one). No message text of its own:
// callers report with their own texts.
class KeyStoreError final : public std::exception
{
public:
    enum class Case { saveFailed, readFailed, deleteFailed };
    KeyStoreError(Case c, int status) : m_case(c), m_status(status) {}
    Case kind() const { return m_case; }
    int status() const { return m_status; }
    const char *what() const noexcept override;
    QString describe() const;
    friend bool operator==(const KeyStoreError &a, const KeyStoreError &b)
    {
        return a.m_case == b.m_case && a.m_status == b.m_status;
    }

private:
    Case m_case;
    int m_status;
};

// Secret key bytes by account name. Implementations block their caller for the duration of one
// call: callers on the main thread run keychain calls through QtConcurrent::run and co_await them.
class KeyStore
{
public:
    virtual ~KeyStore() = default;
    virtual void save(const QByteArray &key, const QString &account) = 0;
    // None when no key is stored (that is not an error).
    virtual std::optional<QByteArray> key(const QString &account) = 0;
    virtual void remove(const QString &account) = 0;
};

// Keys in the Secret Service (libsecret), one item per (service, account). When no Secret Service
// answers, every operation fails with the key-store error: there is never a fallback to a file or
// to memory, so a key is never stored in the clear.
class KeychainKeyStore final : public KeyStore
{
public:
    static constexpr char defaultService[] = "com.ostravelmund.kelvandrum.pairing";

    explicit KeychainKeyStore(QString service);
    const QString &service() const { return m_service; }

    void save(const QByteArray &key, const QString &account) override;
    std::optional<QByteArray> key(const QString &account) override;
    void remove(const QString &account) override;
    // Deletes every item of this store's service.
    void deleteAll();

private:
    QString m_service;
};

// Keys in memory, for tests and wherever the keychain is not wanted. Never fails.
class MemoryKeyStore final : public KeyStore
{
public:
    void save(const QByteArray &key, const QString &account) override;
    std::optional<QByteArray> key(const QString &account) override;
    void remove(const QString &account) override;
    const QHash<QString, QByteArray> &keys() const { return m_keys; }

private:
    QHash<QString, QByteArray> m_keys;
};

} // namespace kelvandrum
