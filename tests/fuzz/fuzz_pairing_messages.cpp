#include "link/FrameCodec.h"
#include "pairing/PairingCrypto.h"
#include "pairing/PairingMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>

using namespace kelvandrum;

namespace {

const QString ownID = QStringLiteral("6F1C2B9E-0D4A-4C55-9A51-3E2F7B8C9D10");

// A decoded message survives its own encoding unchanged.
template<typename Message>
std::optional<Message> roundTrips(const QByteArray &payload)
{
    try {
        const Message message = FrameCodec::decode<Message>(payload);
        const QByteArray frame = FrameCodec::encode(message.toJson(), std::int64_t(1) << 30);
        if (!(FrameCodec::decode<Message>(frame.mid(FrameCodec::headerSize)) == message))
            std::abort();
        return message;
    } catch (const SecureChannelError &e) {
        if (e.kind() != SecureChannelError::Case::badFrame)
            std::abort();
    }
    return std::nullopt;
}

// An accepted hello is exactly what the pairing may use: version 1, a printable ASCII id of 1 to 64
// characters that is not ours, a short name without control characters, and a canonical Base64
// public key that our own key agrees with (or that the agreement refuses, never anything else).
void checkAccepted(const PairingHello &hello)
{
    if (hello.v != 1 || hello.id.isEmpty() || hello.id.size() > 64 || hello.id == ownID)
        std::abort();
    for (const QChar c : hello.id) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            std::abort();
    }
    if (hello.name.size() > 255)
        std::abort();
    for (const QChar c : hello.name) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            std::abort();
    }
    const QByteArray key = PairingMessages::publicKeyBytes(hello);
    if (key.size() != 32 || QString::fromLatin1(key.toBase64()) != hello.publicKey)
        std::abort();
    // Ours is never acceptable as the peer's id.
    if (PairingMessages::isAcceptable(hello, hello.id))
        std::abort();
    static const PairingKeyPair own = PairingCrypto::makeKeyPair();
    try {
        const QByteArray secret = PairingCrypto::agree(own, key);
        if (secret.size() != 32 || secret == QByteArray(32, '\0'))
            std::abort();
    } catch (const std::runtime_error &) {
        // A low-order key: the agreement refuses it.
    }
}

} // namespace

// The input is the payload of one frame on the pairing connection, sent before any key is agreed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<PairingHello> hello = roundTrips<PairingHello>(payload)) {
        if (PairingMessages::isAcceptable(*hello, ownID))
            checkAccepted(*hello);
    }
    roundTrips<PairingDone>(payload);
    return 0;
}
