#include "pairing/PairingCrypto.h"

#include "base/AppInfo.h"

#include "link/CryptoLibrary.h"

#include <openssl/core_names.h>

#include <stdexcept>
#include <string.h>
#include <string>

namespace kelvandrum {

namespace {

constexpr int keySize = 32;

// The library's calls; a library that cannot be opened fails the operation like any failing call.
const CryptoCalls &crypto()
{
    const CryptoCalls *calls = cryptoCalls();
    if (!calls)
        throw std::runtime_error("the TLS library cannot be used");
    return *calls;
}

// Owns an OpenSSL handle from the line that makes it.
template<auto release>
struct Freer {
    template<typename T>
    void operator()(T *handle) const
    {
        (crypto().*release)(handle);
    }
};
template<typename T, auto release>
using Owned = std::unique_ptr<T, Freer<release>>;
using Pkey = Owned<EVP_PKEY, &CryptoCalls::keyFree>;

// The failing call and OpenSSL's own reason, for the log line of whoever catches it.
[[noreturn]] void fail(const char *what)
{
    std::string message = what;
    char buffer[256];
    while (const unsigned long code = crypto().getError()) {
        crypto().errorString(code, buffer, sizeof buffer);
        message += ": ";
        message += buffer;
    }
    throw std::runtime_error(message);
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

} // namespace

struct PairingKeyPair::Impl {
    Pkey key;
};

struct PairingCryptoAccess {
    static PairingKeyPair make(Pkey key)
    {
        return PairingKeyPair(std::make_unique<PairingKeyPair::Impl>(PairingKeyPair::Impl{std::move(key)}));
    }
    static EVP_PKEY *key(const PairingKeyPair &pair) { return pair.m_impl->key.get(); }
};

PairingKeyPair::PairingKeyPair(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PairingKeyPair::~PairingKeyPair() = default; // EVP_PKEY_free clears the private key
PairingKeyPair::PairingKeyPair(PairingKeyPair &&) noexcept = default;
PairingKeyPair &PairingKeyPair::operator=(PairingKeyPair &&) noexcept = default;

QByteArray PairingKeyPair::publicKey() const
{
    QByteArray raw(keySize, Qt::Uninitialized);
    size_t length = keySize;
    if (crypto().rawPublicKey(m_impl->key.get(), reinterpret_cast<unsigned char *>(raw.data()), &length) != 1 ||
        length != keySize)
        fail("EVP_PKEY_get_raw_public_key");
    return raw;
}

namespace PairingCrypto {

QByteArray pskMessage()
{
    // Made once and shared: a function-local static is initialised exactly once, thread-safely.
    static const QByteArray message = QByteArray(AppInfo::pairingPSKMessage);
    return message;
}

QByteArray pairingPreSharedKey(const QString &code)
{
    QByteArray key = code.toUtf8();
    Owned<EVP_MAC, &CryptoCalls::macFree> mac(crypto().macFetch(nullptr, "HMAC", nullptr));
    if (!mac)
        fail("EVP_MAC_fetch");
    Owned<EVP_MAC_CTX, &CryptoCalls::macContextFree> context(crypto().macContextNew(mac.get()));
    if (!context)
        fail("EVP_MAC_CTX_new");
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {crypto().textParameter(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 crypto().endOfParameters()};
    const QByteArray message = pskMessage();
    QByteArray tag(keySize, Qt::Uninitialized);
    size_t length = 0;
    const bool ok = crypto().macInit(context.get(), bytes(key), size_t(key.size()), params) == 1 &&
                    crypto().macUpdate(context.get(), bytes(message), size_t(message.size())) == 1 &&
                    crypto().macFinal(context.get(), reinterpret_cast<unsigned char *>(tag.data()), &length,
                                      size_t(tag.size())) == 1 &&
                    length == keySize;
    wipe(key);
    if (!ok)
        fail("HMAC-SHA256");
    return tag;
}

PairingKeyPair makeKeyPair()
{
    Pkey key(crypto().keyGenerate(nullptr, nullptr, "X25519"));
    if (!key)
        fail("EVP_PKEY_Q_keygen");
    return PairingCryptoAccess::make(std::move(key));
}

PairingKeyPair keyPairFromPrivateKey(const QByteArray &raw)
{
    Pkey key(crypto().newPrivateKey(EVP_PKEY_X25519, nullptr, bytes(raw), size_t(raw.size())));
    if (!key)
        fail("EVP_PKEY_new_raw_private_key");
    return PairingCryptoAccess::make(std::move(key));
}

bool isPublicKey(const QByteArray &raw)
{
    if (raw.size() != keySize)
        return false;
    Pkey key(crypto().newPublicKey(EVP_PKEY_X25519, nullptr, bytes(raw), size_t(raw.size())));
    crypto().clearError();
    return key != nullptr;
}

QByteArray agree(const PairingKeyPair &own, const QByteArray &peerPublicKey)
{
    Pkey peer(crypto().newPublicKey(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey), size_t(peerPublicKey.size())));
    if (!peer)
        fail("EVP_PKEY_new_raw_public_key");
    Owned<EVP_PKEY_CTX, &CryptoCalls::keyContextFree> context(
        crypto().keyContextNew(PairingCryptoAccess::key(own), nullptr));
    if (!context)
        fail("EVP_PKEY_CTX_new");
    QByteArray secret(keySize, Qt::Uninitialized);
    size_t length = keySize;
    // OpenSSL refuses an all-zero result (a low-order peer key), so a peer cannot force a known key.
    if (crypto().deriveInit(context.get()) != 1 || crypto().deriveSetPeer(context.get(), peer.get()) != 1 ||
        crypto().derive(context.get(), reinterpret_cast<unsigned char *>(secret.data()), &length) != 1 ||
        length != keySize) {
        wipe(secret);
        fail("X25519 agreement");
    }
    return secret;
}

QByteArray hkdfSha256(const QByteArray &secret, const QByteArray &salt, const QByteArray &info, int length)
{
    Owned<EVP_KDF, &CryptoCalls::kdfFree> kdf(crypto().kdfFetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        fail("EVP_KDF_fetch");
    Owned<EVP_KDF_CTX, &CryptoCalls::kdfContextFree> context(crypto().kdfContextNew(kdf.get()));
    if (!context)
        fail("EVP_KDF_CTX_new");
    char digest[] = "SHA256";
    // OSSL_PARAM takes non-const pointers; OpenSSL only reads these buffers.
    const OSSL_PARAM params[] = {
        crypto().textParameter(OSSL_KDF_PARAM_DIGEST, digest, 0),
        crypto().bytesParameter(OSSL_KDF_PARAM_KEY, const_cast<char *>(secret.constData()), size_t(secret.size())),
        crypto().bytesParameter(OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.constData()), size_t(salt.size())),
        crypto().bytesParameter(OSSL_KDF_PARAM_INFO, const_cast<char *>(info.constData()), size_t(info.size())),
        crypto().endOfParameters()};
    QByteArray out(length, Qt::Uninitialized);
    if (crypto().kdfDerive(context.get(), reinterpret_cast<unsigned char *>(out.data()), size_t(length), params) != 1) {
        wipe(out);
        fail("HKDF-SHA256");
    }
    return out;
}

QByteArray sharedKey(const PairingKeyPair &own, const QByteArray &peerPublicKey, const QString &code,
                     const QString &ownID, const QString &peerID)
{
    QByteArray secret = agree(own, peerPublicKey);
    // Device ids are ASCII, so comparing their UTF-16 units is byte order.
    const bool ownFirst = ownID <= peerID;
    const QString &first = ownFirst ? ownID : peerID;
    const QString &second = ownFirst ? peerID : ownID;
    const QByteArray info = QByteArray(AppInfo::pairingKeyInfoPrefix) + first.toUtf8() + '|' + second.toUtf8();
    QByteArray salt = code.toUtf8();
    QByteArray key;
    try {
        key = hkdfSha256(secret, salt, info, keySize);
    } catch (...) {
        wipe(secret);
        wipe(salt);
        throw;
    }
    wipe(secret);
    wipe(salt);
    return key;
}

void wipe(QByteArray &bytes)
{
    // The bytes where they lie, never a copy: data() would detach a buffer shared with another
    // holder (a worker's copy) and zero the fresh copy, leaving the key itself in memory. Bytes
    // Qt does not own (raw data, a literal) are not ours to write. Not through the TLS library: a
    // wipe must not fail, even when that library cannot be opened.
    if (!bytes.isEmpty() && bytes.data_ptr().d_ptr())
        explicit_bzero(const_cast<char *>(bytes.constData()), size_t(bytes.size()));
    bytes.clear();
}

} // namespace PairingCrypto

} // namespace kelvandrum
