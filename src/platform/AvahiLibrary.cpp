#include "platform/AvahiLibrary.h"

#include "base/Log.h"

#include <dlfcn.h>

#include <optional>

namespace kelvandrum {

namespace {

// It brings the common library it is linked with; dlsym looks there too.
constexpr char libraryName[] = "libavahi-client.so.3";

template <typename Call>
bool find(void *library, const char *name, Call &call)
{
    call = reinterpret_cast<Call>(dlsym(library, name));
    return call != nullptr;
}

} // namespace

const AvahiCalls *avahiCalls()
{
    static const std::optional<AvahiCalls> calls = []() -> std::optional<AvahiCalls> {
        void *library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qCCritical(lcDiscovery, "the mDNS client library cannot be used: %s", dlerror());
            return std::nullopt;
        }
        AvahiCalls found;
        const bool all = find(library, "avahi_client_new", found.clientNew) &&
            find(library, "avahi_client_free", found.clientFree) &&
            find(library, "avahi_client_errno", found.clientErrno) &&
            find(library, "avahi_client_get_state", found.clientState) &&
            find(library, "avahi_service_browser_new", found.browserNew) &&
            find(library, "avahi_service_browser_free", found.browserFree) &&
            find(library, "avahi_service_resolver_new", found.resolverNew) &&
            find(library, "avahi_service_resolver_free", found.resolverFree) &&
            find(library, "avahi_entry_group_new", found.groupNew) &&
            find(library, "avahi_entry_group_reset", found.groupReset) &&
            find(library, "avahi_entry_group_is_empty", found.groupIsEmpty) &&
            find(library, "avahi_entry_group_get_client", found.groupClient) &&
            find(library, "avahi_entry_group_commit", found.groupCommit) &&
            find(library, "avahi_entry_group_add_service_strlst", found.groupAddService) &&
            find(library, "avahi_string_list_add_pair", found.listAddPair) &&
            find(library, "avahi_string_list_free", found.listFree) &&
            find(library, "avahi_string_list_get_next", found.listNext) &&
            find(library, "avahi_string_list_get_text", found.listText) &&
            find(library, "avahi_string_list_get_size", found.listSize) &&
            find(library, "avahi_alternative_service_name", found.alternativeServiceName) &&
            find(library, "avahi_free", found.freeMemory) && find(library, "avahi_strerror", found.errorText);
        if (!all) {
            qCCritical(lcDiscovery, "the mDNS client library cannot be used: %s lacks a call this program makes",
                       libraryName);
            return std::nullopt;
        }
        return found;
    }();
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
