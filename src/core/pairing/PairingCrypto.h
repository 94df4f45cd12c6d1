#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The key derivations of a pairing. Pure functions that any thread may call. Key material lives in
// buffers that are wiped when dropped; no OpenSSL type leaves PairingCrypto.cpp.
namespace kelvandrum {

// An X25519 private key made for one exchange and never stored.
class PairingKeyPair
{
public:
    ~PairingKeyPair();
    PairingKeyPair(PairingKeyPair &&) noexcept;
    PairingKeyPair &operator=(PairingKeyPair &&) noexcept;

    // The 32-byte raw public key.
    QByteArray publicKey() const;

private:
    struct Impl;
    explicit PairingKeyPair(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    friend struct PairingCryptoAccess;
};

namespace PairingCrypto {

// The UTF-8 bytes of the fixed 18-byte label that is the HMAC message of the pairing key.
QByteArray pskMessage();

// HMAC-SHA256 of pskMessage() keyed with the code's UTF-8 bytes: the TLS pre-shared key of the
// pairing connection. 32 bytes.
QByteArray pairingPreSharedKey(const QString &code);

// A new random key pair. Throws std::runtime_error when the system's crypto fails.
PairingKeyPair makeKeyPair();
// The key pair of a known 32-byte private key (for checking against published vectors).
PairingKeyPair keyPairFromPrivateKey(const QByteArray &raw);

// Whether the bytes are a usable X25519 public key (exactly 32 bytes that the library accepts).
bool isPublicKey(const QByteArray &raw);

// The raw X25519 agreement of the own private key with the peer's public key. Throws
// std::runtime_error when the agreement fails (a bad or low-order peer key).
QByteArray agree(const PairingKeyPair &own, const QByteArray &peerPublicKey);

// HKDF-SHA256 (extract then expand), `length` bytes.
QByteArray hkdfSha256(const QByteArray &secret, const QByteArray &salt, const QByteArray &info, int length);

// The 32-byte long-term key: HKDF-SHA256 of the agreement, salted with the code, with the info
// prefix + first id + "|" + second id (the two ids in byte order, so both sides agree).
// Throws std::runtime_error when the agreement fails.
QByteArray sharedKey(const PairingKeyPair &own, const QByteArray &peerPublicKey, const QString &code,
                     const QString &ownID, const QString &peerID);

// Overwrites the bytes of a buffer that held key material and empties it. Every copy that shares
// those bytes reads zeros afterwards: a holder that still needs the key keeps a copy of its own.
void wipe(QByteArray &bytes);

} // namespace PairingCrypto

} // namespace kelvandrum
