/*
 * Tests the JSON forms of the pairing hello and done messages and the rule for accepting a
 * received hello. fromJson returns nullopt when a key is missing or has the wrong type, but
 * ignores unknown keys. isAcceptable is run table-driven on a good hello changed one way per row,
 * covering the version, the id (empty, own, too long, with a space), the name (length, line
 * breaks, invisible or reordering characters) and the key (byte length, padding, alphabet, line
 * breaks). The last test ties a hello to the frame size limit of FrameCodec.
 */
#include "pairing/PairingMessages.h"

#include "link/FrameCodec.h"
#include "pairing/PairingCrypto.h"

#include "QtPrinters.h"
#include "RowName.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace kelvandrum;

namespace {

// The receiving side's own id; a hello carrying it must be refused.
constexpr char ownID[] = "0F6C2B1E-5D44-4D0B-9E8A-2C7A1B3D4E5F";

// A valid hello: version 1, an id other than ownID, and a fresh 32-byte public key in base64, so
// every call gives a different key.
PairingHello goodHello()
{
    return PairingHello{1, QStringLiteral("A1B2C3D4-0000-4000-8000-123456789ABC"), QStringLiteral("Studio"),
                        QString::fromLatin1(PairingCrypto::makeKeyPair().publicKey().toBase64())};
}

TEST(PairingMessages, HelloAndDoneRoundTripThroughJson)
{
    const PairingHello hello = goodHello();
    EXPECT_EQ(PairingHello::fromJson(hello.toJson()), hello);
    // A default-built done says true.
    EXPECT_EQ(PairingDone::fromJson(PairingDone{}.toJson()), PairingDone{true});
    EXPECT_EQ(PairingDone::fromJson(QJsonObject{{QStringLiteral("done"), false}}), PairingDone{false});
}

TEST(PairingMessages, MessagesMissingAKeyOrOfTheWrongTypeDoNotDecode)
{
    QJsonObject noName = goodHello().toJson();
    noName.remove(QStringLiteral("name"));
    QJsonObject numberID = goodHello().toJson();
    numberID.insert(QStringLiteral("id"), 7);
    QJsonObject fractionalVersion = goodHello().toJson();
    // The version must be a whole number; 1.5 is refused instead of being cut to 1.
    fractionalVersion.insert(QStringLiteral("v"), 1.5);
    QJsonObject extraKey = goodHello().toJson();
    extraKey.insert(QStringLiteral("colour"), QStringLiteral("blue"));

    EXPECT_EQ(PairingHello::fromJson(noName), std::nullopt);
    EXPECT_EQ(PairingHello::fromJson(numberID), std::nullopt);
    EXPECT_EQ(PairingHello::fromJson(fractionalVersion), std::nullopt);
    // Unknown keys are tolerated, so an extra field from a newer sender still decodes.
    EXPECT_NE(PairingHello::fromJson(extraKey), std::nullopt);
    EXPECT_EQ(PairingDone::fromJson(QJsonObject{}), std::nullopt);
    // done must be a JSON bool; the number 1 is refused.
    EXPECT_EQ(PairingDone::fromJson(QJsonObject{{QStringLiteral("done"), 1}}), std::nullopt);
}

// One acceptance case: the change made to a good hello and whether the result must be accepted.
struct HelloRow {
    const char *name;
    std::function<void(PairingHello &)> change;
    bool acceptable;
};

class HelloAcceptance : public ::testing::TestWithParam<HelloRow>
{
};

TEST_P(HelloAcceptance, FollowsTheRule)
{
    PairingHello hello = goodHello();
    GetParam().change(hello);
    EXPECT_EQ(PairingMessages::isAcceptable(hello, QString::fromLatin1(ownID)), GetParam().acceptable);
}

QString base64Of(int bytes)
{
    // Gives well-formed base64 of any byte count, so in these rows only the key's length is wrong.
    return QString::fromLatin1(QByteArray(bytes, '\x09').toBase64());
}

// Markup and non-Latin letters in a name are accepted; only characters that break or disguise a
// line of text are refused, and the limits are a 64-character id and a name under 256 characters.
INSTANTIATE_TEST_SUITE_P(
    Hellos, HelloAcceptance,
    ::testing::Values(
        HelloRow{"asMade", [](PairingHello &) {}, true},
        HelloRow{"emptyName", [](PairingHello &h) { h.name.clear(); }, true},
        HelloRow{"markupInName", [](PairingHello &h) { h.name = QStringLiteral("<b>Studio</b> & co"); }, true},
        HelloRow{"version2", [](PairingHello &h) { h.v = 2; }, false},
        HelloRow{"emptyID", [](PairingHello &h) { h.id.clear(); }, false},
        HelloRow{"ownID", [](PairingHello &h) { h.id = QString::fromLatin1(ownID); }, false},
        HelloRow{"idTooLong", [](PairingHello &h) { h.id = QString(65, QLatin1Char('A')); }, false},
        HelloRow{"idWithSpace", [](PairingHello &h) { h.id = QStringLiteral("A B"); }, false},
        HelloRow{"nameWithNewline", [](PairingHello &h) { h.name = QStringLiteral("Studio\nOK"); }, false},
        // Format characters reorder or hide what a notice title or the menu shows.
        HelloRow{"nameWithRightToLeftOverride", [](PairingHello &h) { h.name = QStringLiteral("Studio\u202Egnp.exe"); }, false},
        HelloRow{"nameWithFirstStrongIsolate", [](PairingHello &h) { h.name = QStringLiteral("\u2068Studio\u2069"); }, false},
        HelloRow{"nameWithZeroWidthSpace", [](PairingHello &h) { h.name = QStringLiteral("Stu\u200Bdio"); }, false},
        HelloRow{"nameWithTagCharacter", [](PairingHello &h) { h.name = QStringLiteral("Studio\U000E0041"); }, false},
        HelloRow{"nameInArabicAndAccents", [](PairingHello &h) { h.name = QStringLiteral("استوديو Ånna’s"); }, true},
        HelloRow{"nameTooLong", [](PairingHello &h) { h.name = QString(256, QLatin1Char('n')); }, false},
        HelloRow{"key31Bytes", [](PairingHello &h) { h.publicKey = base64Of(31); }, false},
        HelloRow{"key33Bytes", [](PairingHello &h) { h.publicKey = base64Of(33); }, false},
        HelloRow{"keyUnpadded", [](PairingHello &h) { h.publicKey.chop(1); }, false},
        HelloRow{"keyWithLineBreak", [](PairingHello &h) { h.publicKey.insert(20, QLatin1Char('\n')); }, false},
        HelloRow{"keyUrlAlphabet",
                 [](PairingHello &h) {
                     // The URL alphabet writes '-' and '_' where standard base64 has '+' and '/',
                     // so a key of the right length is still refused for its alphabet.
                     h.publicKey = QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding));
                 },
                 false}),
    RowName());

TEST(PairingMessages, HelloFitsOneFrameAndAnOverlongOneCannotBeSent)
{
    PairingHello hello = goodHello();
    // A hello as made fits within a 65536-byte frame.
    EXPECT_NO_THROW(FrameCodec::encode(hello.toJson(), 65536));
    // A 70000-character name cannot fit in 65536 bytes, so encode is expected to throw rather than
    // send it.
    hello.name = QString(70000, QLatin1Char('n'));
    EXPECT_THROW(FrameCodec::encode(hello.toJson(), 65536), std::exception);
}

} // namespace
