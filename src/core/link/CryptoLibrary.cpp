/*
 * Loads the TLS library at run time with dlopen and gathers the calls the link makes into one
 * CryptoCalls table, built on first use and kept for the process. Callers get a pointer to that
 * table, or null when the library cannot be opened or lacks any of the calls; each such failure
 * logs one critical line naming why.
 */
#include "link/CryptoLibrary.h"

#include "base/LibraryCalls.h"
#include "base/Log.h"

#include <dlfcn.h>

#include <optional>

namespace kelvandrum {

namespace {

// The headers are of this major version, and so is the library's ABI.
static_assert(OPENSSL_VERSION_MAJOR == 3);
// The name carries the major version, so only a library with the ABI the headers describe is
// loaded.
constexpr char libraryName[] = "libcrypto.so.3";

} // namespace

const CryptoCalls *cryptoCalls()
{
    // A function-local static is initialised once even when several threads ask first; a failure
    // is kept too, so later calls answer null without trying dlopen again.
    static const std::optional<CryptoCalls> calls = []() -> std::optional<CryptoCalls> {
        // RTLD_NOW resolves the library's symbols at load, so a broken library fails here rather
        // than at a later call; RTLD_LOCAL keeps its symbols from serving libraries loaded
        // afterwards.
        void *library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qCCritical(lcApp, "the TLS library cannot be used: %s", dlerror());
            return std::nullopt;
        }
        CryptoCalls found;
        // The && chain stops at the first call not found, and the whole table is then dropped, so
        // callers never see a partly filled one.
        const bool all = findCall(library, "OPENSSL_init_crypto", found.initCrypto) &&
            findCall(library, "ERR_get_error", found.getError) &&
            findCall(library, "ERR_error_string_n", found.errorString) &&
            findCall(library, "ERR_clear_error", found.clearError) &&
            findCall(library, "EVP_PKEY_free", found.keyFree) &&
            findCall(library, "EVP_PKEY_get_raw_public_key", found.rawPublicKey) &&
            findCall(library, "EVP_PKEY_Q_keygen", found.keyGenerate) &&
            findCall(library, "EVP_PKEY_new_raw_private_key", found.newPrivateKey) &&
            findCall(library, "EVP_PKEY_new_raw_public_key", found.newPublicKey) &&
            findCall(library, "EVP_PKEY_CTX_new", found.keyContextNew) &&
            findCall(library, "EVP_PKEY_CTX_free", found.keyContextFree) &&
            findCall(library, "EVP_PKEY_derive_init", found.deriveInit) &&
            findCall(library, "EVP_PKEY_derive_set_peer", found.deriveSetPeer) &&
            findCall(library, "EVP_PKEY_derive", found.derive) &&
            findCall(library, "EVP_MAC_fetch", found.macFetch) &&
            findCall(library, "EVP_MAC_free", found.macFree) &&
            findCall(library, "EVP_MAC_CTX_new", found.macContextNew) &&
            findCall(library, "EVP_MAC_CTX_free", found.macContextFree) &&
            findCall(library, "EVP_MAC_init", found.macInit) &&
            findCall(library, "EVP_MAC_update", found.macUpdate) &&
            findCall(library, "EVP_MAC_final", found.macFinal) &&
            findCall(library, "EVP_KDF_fetch", found.kdfFetch) &&
            findCall(library, "EVP_KDF_free", found.kdfFree) &&
            findCall(library, "EVP_KDF_CTX_new", found.kdfContextNew) &&
            findCall(library, "EVP_KDF_CTX_free", found.kdfContextFree) &&
            findCall(library, "EVP_KDF_derive", found.kdfDerive) &&
            findCall(library, "OSSL_PARAM_construct_utf8_string", found.textParameter) &&
            findCall(library, "OSSL_PARAM_construct_octet_string", found.bytesParameter) &&
            findCall(library, "OSSL_PARAM_construct_end", found.endOfParameters);
        if (!all) {
            qCCritical(lcApp, "the TLS library cannot be used: %s lacks a call this program makes", libraryName);
            return std::nullopt;
        }
        return found;
    }();
    // Null means the library is unusable; otherwise the pointer stays valid for the rest of the
    // process.
    return calls ? &*calls : nullptr;
}

} // namespace kelvandrum
