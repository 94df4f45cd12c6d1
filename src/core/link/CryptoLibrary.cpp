#include "link/CryptoLibrary.h"

#include "base/Log.h"

#include <dlfcn.h>

#include <optional>

namespace kelvandrum {

namespace {

// The headers are of this major version, and so is the library's ABI.
static_assert(OPENSSL_VERSION_MAJOR == 3);
constexpr char libraryName[] = "libcrypto.so.3";

template <typename Call>
bool find(void *library, const char *name, Call &call)
{
    call = reinterpret_cast<Call>(dlsym(library, name));
    return call != nullptr;
}

} // namespace

const CryptoCalls *cryptoCalls()
{
    static const std::optional<CryptoCalls> calls = []() -> std::optional<CryptoCalls> {
        void *library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qCCritical(lcApp, "the TLS library cannot be used: %s", dlerror());
            return std::nullopt;
        }
        CryptoCalls found;
        const bool all = find(library, "OPENSSL_init_crypto", found.initCrypto) &&
            find(library, "ERR_get_error", found.getError) &&
            find(library, "ERR_error_string_n", found.errorString) &&
            find(library, "ERR_clear_error", found.clearError) && find(library, "EVP_PKEY_free", found.keyFree) &&
            find(library, "EVP_PKEY_get_raw_public_key", found.rawPublicKey) &&
            find(library, "EVP_PKEY_Q_keygen", found.keyGenerate) &&
            find(library, "EVP_PKEY_new_raw_private_key", found.newPrivateKey) &&
            find(library, "EVP_PKEY_new_raw_public_key", found.newPublicKey) &&
            find(library, "EVP_PKEY_CTX_new", found.keyContextNew) &&
            find(library, "EVP_PKEY_CTX_free", found.keyContextFree) &&
            find(library, "EVP_PKEY_derive_init", found.deriveInit) &&
            find(library, "EVP_PKEY_derive_set_peer", found.deriveSetPeer) &&
            find(library, "EVP_PKEY_derive", found.derive) && find(library, "EVP_MAC_fetch", found.macFetch) &&
            find(library, "EVP_MAC_free", found.macFree) && find(library, "EVP_MAC_CTX_new", found.macContextNew) &&
            find(library, "EVP_MAC_CTX_free", found.macContextFree) && find(library, "EVP_MAC_init", found.macInit) &&
            find(library, "EVP_MAC_update", found.macUpdate) && find(library, "EVP_MAC_final", found.macFinal) &&
            find(library, "EVP_KDF_fetch", found.kdfFetch) && find(library, "EVP_KDF_free", found.kdfFree) &&
            find(library, "EVP_KDF_CTX_new", found.kdfContextNew) &&
            find(library, "EVP_KDF_CTX_free", found.kdfContextFree) &&
            find(library, "EVP_KDF_derive", found.kdfDerive) &&
            find(library, "OSSL_PARAM_construct_utf8_string", found.textParameter) &&
            find(library, "OSSL_PARAM_construct_octet_string", found.bytesParameter) &&
            find(library, "OSSL_PARAM_construct_end", found.endOfParameters);
        if (!all) {
            qCCritical(lcApp, "the TLS library cannot be used: %s lacks a call this program makes", libraryName);
            return std::nullopt;
        }
        return found;
    }();
    return calls ? &*calls : nullptr;
}

} // namespace kelvandrum
