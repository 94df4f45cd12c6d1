#pragma once

#include <QByteArray>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace kelvandrum {

// The mDNS daemon's client calls the finder and the advertiser make. The client library is opened
// at the first of them instead of being loaded with the program: its loading held up the tray icon.
struct AvahiCalls {
    decltype(&avahi_client_new) clientNew = nullptr;
    decltype(&avahi_client_free) clientFree = nullptr;
    decltype(&avahi_client_errno) clientErrno = nullptr;
    decltype(&avahi_client_get_state) clientState = nullptr;
    decltype(&avahi_service_browser_new) browserNew = nullptr;
    decltype(&avahi_service_browser_free) browserFree = nullptr;
    decltype(&avahi_service_resolver_new) resolverNew = nullptr;
    decltype(&avahi_service_resolver_free) resolverFree = nullptr;
    decltype(&avahi_entry_group_new) groupNew = nullptr;
    decltype(&avahi_entry_group_reset) groupReset = nullptr;
    decltype(&avahi_entry_group_is_empty) groupIsEmpty = nullptr;
    decltype(&avahi_entry_group_get_client) groupClient = nullptr;
    decltype(&avahi_entry_group_commit) groupCommit = nullptr;
    decltype(&avahi_entry_group_add_service_strlst) groupAddService = nullptr;
    decltype(&avahi_string_list_add_pair) listAddPair = nullptr;
    decltype(&avahi_string_list_free) listFree = nullptr;
    decltype(&avahi_string_list_get_next) listNext = nullptr;
    decltype(&avahi_string_list_get_text) listText = nullptr;
    decltype(&avahi_string_list_get_size) listSize = nullptr;
    decltype(&avahi_alternative_service_name) alternativeServiceName = nullptr;
    decltype(&avahi_free) freeMemory = nullptr;
    decltype(&avahi_strerror) errorText = nullptr;
};

// The calls, or none when the library cannot be opened or lacks one of them (logged once): then no
// client can be made, as when no daemon answers. Opened once and never closed.
const AvahiCalls *avahiCalls();

// The calls, for code that holds a client (which only exists when they do).
const AvahiCalls &avahi();

// The text of an Avahi error code, or why the library cannot be used.
QByteArray avahiErrorText(int error);

} // namespace kelvandrum
