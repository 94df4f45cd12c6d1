#pragma once

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace kelvandrum {

// The TLS library's calls the program makes itself (the pairing's key agreement and derivations,
// the switch-off of its exit clean-up). The library is opened at the first of them instead of being
// loaded with the program: its loading held up the tray icon. Qt's TLS backend loads the same copy.
struct CryptoCalls {
    decltype(&OPENSSL_init_crypto) initCrypto = nullptr;
    decltype(&ERR_get_error) getError = nullptr;
    decltype(&ERR_error_string_n) errorString = nullptr;
    decltype(&ERR_clear_error) clearError = nullptr;
    decltype(&EVP_PKEY_free) keyFree = nullptr;
    decltype(&EVP_PKEY_get_raw_public_key) rawPublicKey = nullptr;
    decltype(&EVP_PKEY_Q_keygen) keyGenerate = nullptr;
    decltype(&EVP_PKEY_new_raw_private_key) newPrivateKey = nullptr;
    decltype(&EVP_PKEY_new_raw_public_key) newPublicKey = nullptr;
    decltype(&EVP_PKEY_CTX_new) keyContextNew = nullptr;
    decltype(&EVP_PKEY_CTX_free) keyContextFree = nullptr;
    decltype(&EVP_PKEY_derive_init) deriveInit = nullptr;
    decltype(&EVP_PKEY_derive_set_peer) deriveSetPeer = nullptr;
    decltype(&EVP_PKEY_derive) derive = nullptr;
    decltype(&EVP_MAC_fetch) macFetch = nullptr;
    decltype(&EVP_MAC_free) macFree = nullptr;
    decltype(&EVP_MAC_CTX_new) macContextNew = nullptr;
    decltype(&EVP_MAC_CTX_free) macContextFree = nullptr;
    decltype(&EVP_MAC_init) macInit = nullptr;
    decltype(&EVP_MAC_update) macUpdate = nullptr;
    decltype(&EVP_MAC_final) macFinal = nullptr;
    decltype(&EVP_KDF_fetch) kdfFetch = nullptr;
    decltype(&EVP_KDF_free) kdfFree = nullptr;
    decltype(&EVP_KDF_CTX_new) kdfContextNew = nullptr;
    decltype(&EVP_KDF_CTX_free) kdfContextFree = nullptr;
    decltype(&EVP_KDF_derive) kdfDerive = nullptr;
    decltype(&OSSL_PARAM_construct_utf8_string) textParameter = nullptr;
    decltype(&OSSL_PARAM_construct_octet_string) bytesParameter = nullptr;
    decltype(&OSSL_PARAM_construct_end) endOfParameters = nullptr;
};

// The calls, or none when the library cannot be opened or lacks one of them (logged once). Opened
// once, thread-safely, and never closed.
const CryptoCalls *cryptoCalls();

} // namespace kelvandrum
