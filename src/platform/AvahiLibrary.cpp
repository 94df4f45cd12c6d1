/*
 * Opens the mDNS client library at the first use and resolves every call the discovery code makes
 * into one AvahiCalls table. The table is built once in a function-local static, so later calls
 * reuse the outcome, a failure included: a library that cannot be opened or lacks any of the names
 * gives nullptr on every call and is logged only once. avahi() serves callers that already hold a
 * client, and avahiErrorText falls back to a fixed text when there is no table.
 */
#include "platform/AvahiLibrary.h"

#include "base/LibraryCalls.h"
#include "base/Log.h"

#include <dlfcn.h>

#include <optional>

namespace kelvandrum {

namespace {

// It brings the common library it is linked with; dlsym looks there too.
constexpr char libraryName[] = "libavahi-client.so.3";

} // namespace

const AvahiCalls *avahiCalls()
{
    // C++ runs this initializer on the first call only; every later call returns the stored
    // result.
    static const std::optional<AvahiCalls> calls = []() -> std::optional<AvahiCalls> {
        // RTLD_NOW resolves every symbol now, so a broken library fails here and not at a later
        // call; RTLD_LOCAL keeps its symbols out of the global lookup.
        void *library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qCCritical(lcDiscovery, "the mDNS client library cannot be used: %s", dlerror());
            return std::nullopt;
        }
        AvahiCalls found;
        // The && chain stops at the first name not found, leaving the later fields null; that
        // partial table is dropped below.
        const bool all = findCall(library, "avahi_client_new", found.clientNew) &&
            findCall(library, "avahi_client_free", found.clientFree) &&
            findCall(library, "avahi_client_errno", found.clientErrno) &&
            findCall(library, "avahi_client_get_state", found.clientState) &&
            findCall(library, "avahi_service_browser_new", found.browserNew) &&
            findCall(library, "avahi_service_browser_free", found.browserFree) &&
            findCall(library, "avahi_service_resolver_new", found.resolverNew) &&
            findCall(library, "avahi_service_resolver_free", found.resolverFree) &&
            findCall(library, "avahi_entry_group_new", found.groupNew) &&
            findCall(library, "avahi_entry_group_reset", found.groupReset) &&
            findCall(library, "avahi_entry_group_is_empty", found.groupIsEmpty) &&
            findCall(library, "avahi_entry_group_get_client", found.groupClient) &&
            findCall(library, "avahi_entry_group_commit", found.groupCommit) &&
            findCall(library, "avahi_entry_group_add_service_strlst", found.groupAddService) &&
            findCall(library, "avahi_string_list_add_pair", found.listAddPair) &&
            findCall(library, "avahi_string_list_free", found.listFree) &&
            findCall(library, "avahi_string_list_get_next", found.listNext) &&
            findCall(library, "avahi_string_list_get_text", found.listText) &&
            findCall(library, "avahi_string_list_get_size", found.listSize) &&
            findCall(library, "avahi_alternative_service_name", found.alternativeServiceName) &&
            findCall(library, "avahi_free", found.freeMemory) &&
            findCall(library, "avahi_strerror", found.errorText);
        if (!all) {
            qCCritical(lcDiscovery, "the mDNS client library cannot be used: %s lacks a call this program makes",
                       libraryName);
            return std::nullopt;
        }
        return found;
    }();
    // The table lives in the static, so this address stays valid for the rest of the run.
    return calls ? &*calls : nullptr;
}

const AvahiCalls &avahi()
{
    const AvahiCalls *calls = avahiCalls();
    Q_ASSERT(calls);
    return *calls;
}

QByteArray avahiErrorText(int error)
{
    const AvahiCalls *calls = avahiCalls();
    return calls ? QByteArray(calls->errorText(error)) : QByteArrayLiteral("the mDNS client library cannot be used");
}

} // namespace kelvandrum
