#include "pairing/PairingMessages.h"

#include "link/FrameCodec.h"
#include "pairing/PairingCrypto.h"

#include <QJsonValue>

namespace kelvandrum {

QJsonObject PairingHello::toJson() const
{
    return QJsonObject{{QStringLiteral("v"), qint64(v)},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("publicKey"), publicKey}};
}

std::optional<PairingHello> PairingHello::fromJson(const QJsonObject &json)
{
    const std::optional<std::int64_t> v = Json::wholeNumber(json.value(QStringLiteral("v")));
    const QJsonValue id = json.value(QStringLiteral("id"));
    const QJsonValue name = json.value(QStringLiteral("name"));
    const QJsonValue publicKey = json.value(QStringLiteral("publicKey"));
    if (!v || !id.isString() || !name.isString() || !publicKey.isString())
        return std::nullopt;
    return PairingHello{*v, id.toString(), name.toString(), publicKey.toString()};
}

QJsonObject PairingDone::toJson() const
{
    return QJsonObject{{QStringLiteral("done"), done}};
}

std::optional<PairingDone> PairingDone::fromJson(const QJsonObject &json)
{
    const QJsonValue done = json.value(QStringLiteral("done"));
    if (!done.isBool())
        return std::nullopt;
    return PairingDone{done.toBool()};
}

namespace PairingMessages {

namespace {

bool isPrintableASCII(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// Control characters, and format characters (bidi overrides and isolates, zero-width joiners,
// tags), which would reorder or hide text where the name is shown. Read by code point, so format
// characters outside the Basic Multilingual Plane count too.
bool hasControlOrFormatCharacter(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

} // namespace

QByteArray publicKeyBytes(const PairingHello &hello)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(hello.publicKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    // Canonical form only: the re-encoding must give back exactly the text that was sent.
    if (QString::fromLatin1(decoded.decoded.toBase64()) != hello.publicKey)
        return {};
    return decoded.decoded;
}

bool isAcceptable(const PairingHello &hello, const QString &ownID)
{
    if (hello.v != 1)
        return false;
    if (hello.id.isEmpty() || hello.id.size() > maxIDLength || !isPrintableASCII(hello.id) || hello.id == ownID)
        return false;
    if (hello.name.size() > maxNameLength || hasControlOrFormatCharacter(hello.name))
        return false;
    return PairingCrypto::isPublicKey(publicKeyBytes(hello));
}

} // namespace PairingMessages

} // namespace kelvandrum
