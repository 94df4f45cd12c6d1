#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

// The two messages of a pairing exchange, each one JSON frame on the pairing connection.
namespace kelvandrum {

struct PairingHello {
    std::int64_t v = 1;
    QString id;
    QString name;
    QString publicKey; // standard Base64 of the 32-byte X25519 public key

    QJsonObject toJson() const;
    // Every key with its JSON type; "v" a whole number. Other keys are ignored.
    static std::optional<PairingHello> fromJson(const QJsonObject &json);
    friend bool operator==(const PairingHello &, const PairingHello &) = default;
};

struct PairingDone {
    bool done = true;

    QJsonObject toJson() const;
    static std::optional<PairingDone> fromJson(const QJsonObject &json);
    friend bool operator==(const PairingDone &, const PairingDone &) = default;
};

namespace PairingMessages {

inline constexpr int maxIDLength = 64;
inline constexpr int maxNameLength = 255;

// Whether a received hello may be used: version 1; an id of 1 to 64 printable ASCII characters that
// is not our own; a name (possibly empty) of at most 255 UTF-16 units without control or format
// characters (Unicode Cc and Cf: bidi controls, zero-width characters);
// a public key in canonical standard Base64 of a valid X25519 public key.
bool isAcceptable(const PairingHello &hello, const QString &ownID);

// The raw public key of an acceptable hello.
QByteArray publicKeyBytes(const PairingHello &hello);

} // namespace PairingMessages

} // namespace kelvandrum
