#include "platform/KeychainKeyStore.h"

// GLib's headers use "signals" as a field name, which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>

// Every keychain call here blocks its thread until the Secret Service answers over D-Bus (each
// D-Bus call has GDBus's default time-out; an unlock prompt shown by the service waits for the
// user). Callers await them on the key-store pool (base/BlockingCalls.h). libsecret's synchronous
// calls are safe from any thread.

namespace kelvandrum {

namespace {

// One item per (service, account). libsecret also stores the schema name as "xdg:schema" and
// matches on it, so searches never see items that other programs made with look-alike attributes.
const SecretSchema &keySchema()
{
    static const SecretSchema schema = {
        "com.ostravelmund.kelvandrum.Key",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return schema;
}

struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The GError's code; -1 when the call failed without saying why.
int statusOf(const ErrorPtr &error)
{
    return error ? error->code : -1;
}

// Deletes every item that matches; finding none is a success. Throws with the given case.
void clearItems(const QByteArray &service, const QByteArray *account, KeyStoreError::Case failure)
{
    GError *raw = nullptr;
    if (account) {
        secret_password_clear_sync(&keySchema(), nullptr, &raw, "service", service.constData(), "account",
                                   account->constData(), nullptr);
    } else {
        secret_password_clear_sync(&keySchema(), nullptr, &raw, "service", service.constData(), nullptr);
    }
    // The call answers false both for "nothing matched" and for a failure; only the error tells.
    ErrorPtr error(raw);
    if (error)
        throw KeyStoreError(failure, statusOf(error));
}

struct ListFree {
    void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
};

struct HashFree {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};

// Whether an item of this (service, account) exists in a locked collection. Asks nothing of the
// user; a failure to ask counts as none.
bool hasLockedItem(const QByteArray &service, const QByteArray &account)
{
    std::unique_ptr<GHashTable, HashFree> attributes(secret_attributes_build(
        &keySchema(), "service", service.constData(), "account", account.constData(), nullptr));
    if (!attributes)
        return false;
    GError *raw = nullptr;
    SecretService *secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (!secrets)
        return false;
    GList *found = secret_service_search_sync(secrets, &keySchema(), attributes.get(), SECRET_SEARCH_ALL, nullptr,
                                              nullptr);
    std::unique_ptr<GList, ListFree> owned(found);
    g_object_unref(secrets);
    for (GList *item = found; item; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data)))
            return true;
    }
    return false;
}

} // namespace

KeychainKeyStore::KeychainKeyStore(QString service) : m_service(std::move(service)) {}

void KeychainKeyStore::save(const QByteArray &key, const QString &account)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray name = account.toUtf8();
    clearItems(service, &name, KeyStoreError::Case::saveFailed);

    // Key bytes are arbitrary binary (a pairing key is raw bytes), so they go in as a secret value
    // of type application/octet-stream and come back byte for byte; the text password calls would
    // require valid UTF-8. The Secret Service needs a label: the service name, which is no secret.
    // Items go to the default collection (the login keyring), which persists and is unlocked with
    // the session, as close as this platform comes to "readable after the first unlock". There is
    // no fallback to another collection, a file or memory.
    ValuePtr value(secret_value_new(key.constData(), key.size(), "application/octet-stream"));
    GError *raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(&keySchema(), SECRET_COLLECTION_DEFAULT,
                                                              service.constData(), value.get(), nullptr, &raw,
                                                              "service", service.constData(), "account",
                                                              name.constData(), nullptr);
    ErrorPtr error(raw);
    if (!stored || error)
        throw KeyStoreError(KeyStoreError::Case::saveFailed, statusOf(error));
}

std::optional<QByteArray> KeychainKeyStore::key(const QString &account)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray name = account.toUtf8();
    GError *raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(&keySchema(), nullptr, &raw, "service", service.constData(),
                                                      "account", name.constData(), nullptr));
    ErrorPtr error(raw);
    if (error)
        throw KeyStoreError(KeyStoreError::Case::readFailed, statusOf(error));
    if (!value) {
        // A locked keyring whose unlock was refused, or could not be asked for, answers "nothing"
        // too: that key is not missing, it cannot be read yet.
        if (hasLockedItem(service, name))
            throw KeyStoreError(KeyStoreError::Case::readFailed, SECRET_ERROR_IS_LOCKED);
        return std::nullopt;
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    return QByteArray(bytes, static_cast<qsizetype>(length));
}

void KeychainKeyStore::remove(const QString &account)
{
    const QByteArray name = account.toUtf8();
    clearItems(m_service.toUtf8(), &name, KeyStoreError::Case::deleteFailed);
}

void KeychainKeyStore::deleteAll()
{
    clearItems(m_service.toUtf8(), nullptr, KeyStoreError::Case::deleteFailed);
}

} // namespace kelvandrum
