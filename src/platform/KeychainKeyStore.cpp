#include "platform/KeychainKeyStore.h"

// GLib's headers use "signals" as a field name, which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "base/LibraryCalls.h"
#include "base/Log.h"

#include <QMutex>

#include <dlfcn.h>

#include <memory>
#include <optional>

// Every keychain call here blocks its thread until the Secret Service answers over D-Bus (each
// D-Bus call has GDBus's default time-out; an unlock prompt shown by the service waits for the
// user). Callers await them on the key-store pool (base/BlockingCalls.h). libsecret's synchronous
// calls are safe from any thread.
//
// libsecret is opened on the first key-store call, not linked: it brings GIO, GObject and five more
// libraries whose loading and start-up code held up the tray icon by several milliseconds, while
// the first key is only read on a pool thread once the icon is up (or when pairing). The headers
// still give the types, constants and signatures.

namespace kelvandrum {

namespace {

struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The calls this store makes into libsecret and the GIO it brings, found once the library is opened.
struct SecretCalls {
    decltype(&secret_password_store_binary_sync) storeBinary = nullptr;
    decltype(&secret_password_lookup_binary_sync) lookupBinary = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_value_new) valueNew = nullptr;
    decltype(&secret_value_get) valueGet = nullptr;
    decltype(&secret_value_unref) valueUnref = nullptr;
    decltype(&secret_attributes_build) attributesBuild = nullptr;
    decltype(&secret_service_get_sync) serviceGet = nullptr;
    decltype(&secret_service_search_sync) serviceSearch = nullptr;
    decltype(&secret_item_get_locked) itemLocked = nullptr;
    decltype(&secret_collection_for_alias_sync) collectionForAlias = nullptr;
    decltype(&secret_collection_get_locked) collectionLocked = nullptr;
    decltype(&secret_service_unlock_sync) unlock = nullptr;
    decltype(&secret_service_disconnect) disconnect = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_bus_get_sync) busGet = nullptr;
    decltype(&g_dbus_connection_call_sync) busCall = nullptr;
};

// The calls, or none when the library cannot be opened (then every operation fails as the store's
// error, as when no Secret Service answers). Opened once and never closed: GObject types cannot be
// unloaded.
const SecretCalls *secretCalls()
{
    static const std::optional<SecretCalls> calls = []() -> std::optional<SecretCalls> {
        void *library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qCCritical(lcApp, "the keyring cannot be used: %s", dlerror());
            return std::nullopt;
        }
        SecretCalls found;
        if (!findCall(library, "secret_password_store_binary_sync", found.storeBinary) ||
            !findCall(library, "secret_password_lookup_binary_sync", found.lookupBinary) ||
            !findCall(library, "secret_password_clear_sync", found.clear) ||
            !findCall(library, "secret_value_new", found.valueNew) || !findCall(library, "secret_value_get", found.valueGet) ||
            !findCall(library, "secret_value_unref", found.valueUnref) ||
            !findCall(library, "secret_attributes_build", found.attributesBuild) ||
            !findCall(library, "secret_service_get_sync", found.serviceGet) ||
            !findCall(library, "secret_service_search_sync", found.serviceSearch) ||
            !findCall(library, "secret_item_get_locked", found.itemLocked) ||
            !findCall(library, "secret_collection_for_alias_sync", found.collectionForAlias) ||
            !findCall(library, "secret_collection_get_locked", found.collectionLocked) ||
            !findCall(library, "secret_service_unlock_sync", found.unlock) ||
            !findCall(library, "secret_service_disconnect", found.disconnect) ||
            !findCall(library, "g_object_unref", found.objectUnref) || !findCall(library, "g_bus_get_sync", found.busGet) ||
            !findCall(library, "g_dbus_connection_call_sync", found.busCall)) {
            qCCritical(lcApp, "the keyring cannot be used: libsecret lacks a call this program makes");
            return std::nullopt;
        }
        return found;
    }();
    return calls ? &*calls : nullptr;
}

// The unique name that owns the Secret Service's name now; empty when none does or the bus cannot
// be asked. Asked over GIO's own connection, the one libsecret uses: a blocking call through Qt's
// would wait behind whatever Qt's D-Bus thread is busy with (a screen reader walking the windows).
QByteArray secretServiceOwner(const SecretCalls &secret)
{
    GError *raw = nullptr;
    GDBusConnection *bus = secret.busGet(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr busError(raw);
    if (!bus)
        return {};
    raw = nullptr;
    GVariant *reply = secret.busCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetNameOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                     G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    ErrorPtr callError(raw);
    secret.objectUnref(bus);
    if (!reply)
        return {};
    const gchar *owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    const QByteArray name(owner);
    g_variant_unref(reply);
    return name;
}

// libsecret keeps one proxy of the service, with the session it opened, for the whole process,
// and keeps it when the service's daemon ends and another one takes the name: the watch that
// would drop it runs in a main context that no thread turns once the call that made it returned.
// Every call would then fail. So before each call: when the name has another owner than at the
// last call that saw one, the proxy is dropped and the call makes a new one.
void dropProxyOfAnEndedService(const SecretCalls &secret)
{
    static QMutex mutex;
    static QByteArray lastOwner;
    const QByteArray owner = secretServiceOwner(secret);
    if (owner.isEmpty())
        return;
    QMutexLocker locker(&mutex);
    if (!lastOwner.isEmpty() && owner != lastOwner)
        secret.disconnect();
    lastOwner = owner;
}

// The calls, or the store's error of this operation when they cannot be had.
const SecretCalls &callsOr(KeyStoreError::Case failure)
{
    const SecretCalls *calls = secretCalls();
    if (!calls)
        throw KeyStoreError(failure, -1);
    dropProxyOfAnEndedService(*calls);
    return *calls;
}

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

struct ValueUnref {
    void operator()(SecretValue *value) const { secretCalls()->valueUnref(value); }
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
    const SecretCalls &secret = callsOr(failure);
    GError *raw = nullptr;
    if (account) {
        secret.clear(&keySchema(), nullptr, &raw, "service", service.constData(), "account", account->constData(),
                     nullptr);
    } else {
        secret.clear(&keySchema(), nullptr, &raw, "service", service.constData(), nullptr);
    }
    // The call answers false both for "nothing matched" and for a failure; only the error tells.
    ErrorPtr error(raw);
    if (error)
        throw KeyStoreError(failure, statusOf(error));
}

struct ListFree {
    void operator()(GList *list) const { g_list_free_full(list, secretCalls()->objectUnref); }
};

struct HashFree {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};

// Whether an item of this (service, account) exists in a locked collection. Asks nothing of the
// user; a failure to ask counts as none.
bool hasLockedItem(const SecretCalls &secret, const QByteArray &service, const QByteArray &account)
{
    std::unique_ptr<GHashTable, HashFree> attributes(secret.attributesBuild(
        &keySchema(), "service", service.constData(), "account", account.constData(), nullptr));
    if (!attributes)
        return false;
    GError *raw = nullptr;
    SecretService *secrets = secret.serviceGet(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (!secrets)
        return false;
    GList *found = secret.serviceSearch(secrets, &keySchema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, nullptr);
    std::unique_ptr<GList, ListFree> owned(found);
    secret.objectUnref(secrets);
    // A search answers SecretItem objects only; SECRET_ITEM's checked cast would need GObject linked.
    for (GList *item = found; item; item = item->next) {
        if (secret.itemLocked(static_cast<SecretItem *>(item->data)))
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

    // No delete first: storing replaces the item with the same attributes in one step, so a read
    // meanwhile sees the old key or the new one, and a failed store leaves the old key in place.
    // Key bytes are arbitrary binary (a pairing key is raw bytes), so they go in as a secret value
    // of type application/octet-stream and come back byte for byte; the text password calls would
    // require valid UTF-8. The Secret Service needs a label: the service name, which is no secret.
    // Items go to the default collection (the login keyring), which persists and is unlocked with
    // the session, as close as this platform comes to "readable after the first unlock". There is
    // no fallback to another collection, a file or memory.
    const SecretCalls &secret = callsOr(KeyStoreError::Case::saveFailed);
    ValuePtr value(secret.valueNew(key.constData(), key.size(), "application/octet-stream"));
    GError *raw = nullptr;
    const gboolean stored = secret.storeBinary(&keySchema(), SECRET_COLLECTION_DEFAULT, service.constData(),
                                               value.get(), nullptr, &raw, "service", service.constData(), "account",
                                               name.constData(), nullptr);
    ErrorPtr error(raw);
    if (!stored || error)
        throw KeyStoreError(KeyStoreError::Case::saveFailed, statusOf(error));
}

std::optional<QByteArray> KeychainKeyStore::key(const QString &account)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray name = account.toUtf8();
    const SecretCalls &secret = callsOr(KeyStoreError::Case::readFailed);
    GError *raw = nullptr;
    ValuePtr value(secret.lookupBinary(&keySchema(), nullptr, &raw, "service", service.constData(), "account",
                                       name.constData(), nullptr));
    ErrorPtr error(raw);
    if (error)
        throw KeyStoreError(KeyStoreError::Case::readFailed, statusOf(error));
    if (!value) {
        // A locked keyring whose unlock was refused, or could not be asked for, answers "nothing"
        // too: that key is not missing, it cannot be read yet.
        if (hasLockedItem(secret, service, name))
            throw KeyStoreError(KeyStoreError::Case::readFailed, SECRET_ERROR_IS_LOCKED);
        return std::nullopt;
    }
    gsize length = 0;
    const gchar *bytes = secret.valueGet(value.get(), &length);
    return QByteArray(bytes, static_cast<qsizetype>(length));
}

void KeychainKeyStore::unlockForSaving()
{
    // A save goes to the default collection, which asks for its unlock when it is locked: the same
    // unlock is asked for here. A read of an absent key would not do: with nothing to unlock it
    // answers "none" from a locked collection without asking anyone.
    const SecretCalls &secret = callsOr(KeyStoreError::Case::saveFailed);
    GError *raw = nullptr;
    SecretService *secrets = secret.serviceGet(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (!secrets)
        throw KeyStoreError(KeyStoreError::Case::saveFailed, statusOf(error));
    std::unique_ptr<SecretService, void (*)(gpointer)> service(secrets, secret.objectUnref);
    raw = nullptr;
    SecretCollection *found =
        secret.collectionForAlias(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    error.reset(raw);
    if (error)
        throw KeyStoreError(KeyStoreError::Case::saveFailed, statusOf(error));
    // No default collection yet: the save makes one, nothing can be done for it here.
    if (!found)
        return;
    std::unique_ptr<SecretCollection, void (*)(gpointer)> collection(found, secret.objectUnref);
    if (!secret.collectionLocked(found))
        return;
    GList objects{found, nullptr, nullptr};
    raw = nullptr;
    const gint unlocked = secret.unlock(secrets, &objects, nullptr, nullptr, &raw);
    error.reset(raw);
    if (error)
        throw KeyStoreError(KeyStoreError::Case::saveFailed, statusOf(error));
    // A refused or dismissed unlock is no error to libsecret: it unlocked nothing.
    if (unlocked < 1)
        throw KeyStoreError(KeyStoreError::Case::saveFailed, SECRET_ERROR_IS_LOCKED);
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
