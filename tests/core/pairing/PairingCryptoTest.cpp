/*
 * Checks the pairing crypto against published vectors for X25519 agreement and HKDF-SHA256, and
 * checks the whole key derivation against a separate openssl script. It also checks that both
 * sides derive the same 32-byte key and that the code and each id change it, that a low-order peer
 * point is refused, and that wipe empties a buffer while zeroing only the bytes Qt owns.
 */
#include "pairing/PairingCrypto.h"

#include "base/AppInfo.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kelvandrum;

namespace {

// Turns a hex vector into the raw bytes the API takes; an empty string gives empty bytes, which is
// what the second HKDF vector's salt and info need.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// RFC 7748, section 6.1.
constexpr char alicePrivate[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr char alicePublic[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr char bobPrivate[] = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr char bobPublic[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr char agreed[] = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// Two fixed device ids that differ and sort in a known order, used as the pair of ids in the key
// info.
constexpr char aliceID[] = "0F6C2B1E-5D44-4D0B-9E8A-2C7A1B3D4E5F";
constexpr char bobID[] = "A1B2C3D4-0000-4000-8000-123456789ABC";

TEST(PairingCrypto, X25519MatchesThePublishedVectors)
{
    const PairingKeyPair alice = PairingCrypto::keyPairFromPrivateKey(hex(alicePrivate));
    const PairingKeyPair bob = PairingCrypto::keyPairFromPrivateKey(hex(bobPrivate));
    EXPECT_EQ(alice.publicKey().toHex(), QByteArray(alicePublic));
    EXPECT_EQ(bob.publicKey().toHex(), QByteArray(bobPublic));
    // The agreement is symmetric: each private key with the other side's public key gives the same
    // secret.
    EXPECT_EQ(PairingCrypto::agree(alice, hex(bobPublic)).toHex(), QByteArray(agreed));
    EXPECT_EQ(PairingCrypto::agree(bob, hex(alicePublic)).toHex(), QByteArray(agreed));
}

TEST(PairingCrypto, AgreementWithALowOrderPointFails)
{
    const PairingKeyPair alice = PairingCrypto::keyPairFromPrivateKey(hex(alicePrivate));
    // The all-zero point gives an all-zero secret, which must never become a key.
    EXPECT_THROW(PairingCrypto::agree(alice, QByteArray(32, '\0')), std::runtime_error);
    // The refusal must also surface through sharedKey, the call a real pairing makes, not only
    // through agree.
    EXPECT_THROW(PairingCrypto::sharedKey(alice, QByteArray(32, '\0'), QStringLiteral("123456"),
                                          QString::fromLatin1(aliceID), QString::fromLatin1(bobID)),
                 std::runtime_error);
}

// One HKDF case: hex input key, salt and info, the output length in bytes, and the expected output
// in hex.
struct HkdfVector {
    const char *ikm, *salt, *info;
    int length;
    const char *okm;
};

TEST(PairingCrypto, HkdfMatchesThePublishedVectors)
{
    // RFC 5869, test cases 1 and 3 (the latter with empty salt and info).
    const HkdfVector vectors[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"}};
    // A length of 42 is more than one 32-byte SHA-256 block, so this exercises a second expand
    // block cut down to 10 bytes.
    for (const HkdfVector &v : vectors)
        EXPECT_EQ(PairingCrypto::hkdfSha256(hex(v.ikm), hex(v.salt), hex(v.info), v.length).toHex(), QByteArray(v.okm));
}

TEST(PairingCrypto, PreSharedKeyIsTheHmacOfTheLabelKeyedWithTheCode)
{
    EXPECT_EQ(PairingCrypto::pskMessage(), QByteArray("kelvandrum-pairing"));
    // Eighteen is the label's character count, so no terminating NUL is part of the message.
    EXPECT_EQ(PairingCrypto::pskMessage().size(), 18);
    const QByteArray key = PairingCrypto::pairingPreSharedKey(QStringLiteral("042917"));
    // Thirty-two bytes, the size of an HMAC-SHA256 output.
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(PairingCrypto::pairingPreSharedKey(QStringLiteral("042917")), key);
    // A one-digit change in the code must give a different key, while the same code gives the same
    // key every time.
    EXPECT_NE(PairingCrypto::pairingPreSharedKey(QStringLiteral("042918")), key);
}

TEST(PairingCrypto, BothSidesDeriveTheSameKeyAndEveryInputCounts)
{
    const PairingKeyPair a = PairingCrypto::makeKeyPair();
    const PairingKeyPair b = PairingCrypto::makeKeyPair();
    const QString code = QStringLiteral("314159");
    const QString idA = QString::fromLatin1(aliceID);
    const QString idB = QString::fromLatin1(bobID);
    const QByteArray fromA = PairingCrypto::sharedKey(a, b.publicKey(), code, idA, idB);
    // Each side passes its own id first, so equal keys show that the order of the ids does not
    // change the derivation.
    const QByteArray fromB = PairingCrypto::sharedKey(b, a.publicKey(), code, idB, idA);
    EXPECT_EQ(fromA.size(), 32);
    EXPECT_EQ(fromA, fromB);
    // Changing a single character of the code or of either id must change the key.
    EXPECT_NE(PairingCrypto::sharedKey(a, b.publicKey(), QStringLiteral("314158"), idA, idB), fromA);
    EXPECT_NE(PairingCrypto::sharedKey(a, b.publicKey(), code, idA + QLatin1Char('0'), idB), fromA);
    EXPECT_NE(PairingCrypto::sharedKey(a, b.publicKey(), code, idA, idB + QLatin1Char('0')), fromA);
}

// The whole derivation, checked against the openssl command-line tool run by a script beside this
// test: a second implementation, not this code path.
TEST(PairingCrypto, LongTermKeyMatchesTheOpensslCommandLine)
{
    // The source folder comes from a compile-time macro joined to the script path by
    // string-literal concatenation.
    const QString script = QStringLiteral(KELVANDRUM_TEST_SOURCE_DIR "/core/pairing/derive-with-openssl.sh");
    const QString code = QStringLiteral("007311");
    QProcess process;
    // The script takes Alice's private key, Bob's public key, the code, both ids and the info
    // prefix, in that order.
    process.start(QStringLiteral("/bin/sh"), {script, QString::fromLatin1(alicePrivate), QString::fromLatin1(bobPublic),
                                              code, QString::fromLatin1(aliceID), QString::fromLatin1(bobID),
                                              QString::fromLatin1(AppInfo::pairingKeyInfoPrefix)});
    // An assert rather than an expect, so a script that hangs past 30 s stops the test before its
    // output is read.
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // trimmed drops the script's final newline, and toLower matches the lowercase hex that toHex
    // produces.
    const QByteArray expected = process.readAllStandardOutput().trimmed().toLower();
    // Sixty-four hex characters are 32 bytes of key.
    ASSERT_EQ(expected.size(), 64) << expected.toStdString();

    const PairingKeyPair alice = PairingCrypto::keyPairFromPrivateKey(hex(alicePrivate));
    const PairingKeyPair bob = PairingCrypto::keyPairFromPrivateKey(hex(bobPrivate));
    EXPECT_EQ(PairingCrypto::sharedKey(alice, hex(bobPublic), code, QString::fromLatin1(aliceID),
                                       QString::fromLatin1(bobID)).toHex(),
              expected);
    // Bob's id sorts after Alice's: from his side the info is the same.
    EXPECT_EQ(PairingCrypto::sharedKey(bob, hex(alicePublic), code, QString::fromLatin1(bobID),
                                       QString::fromLatin1(aliceID)).toHex(),
              expected);
}

TEST(PairingCrypto, WipeClearsTheBuffer)
{
    QByteArray secret("0123456789");
    PairingCrypto::wipe(secret);
    EXPECT_TRUE(secret.isEmpty());
}

// The key handed to a worker shares its bytes with the one wiped: the bytes themselves are zeroed,
// not a copy made for the wipe.
TEST(PairingCrypto, WipeZeroesTheBytesThatAreShared)
{
    QByteArray key(32, 'k');
    // Qt's implicit sharing makes this copy point at the same bytes as key.
    const QByteArray workersCopy = key;
    PairingCrypto::wipe(key);
    EXPECT_TRUE(key.isEmpty());
    EXPECT_EQ(workersCopy, QByteArray(32, '\0'));
}

// Bytes Qt does not own are left as they are (a literal may be read-only).
TEST(PairingCrypto, WipeLeavesBytesItDoesNotOwn)
{
    static const char text[] = "0123456789";
    // fromRawData wraps the static array without copying it, so Qt does not own these bytes.
    QByteArray raw = QByteArray::fromRawData(text, 10);
    PairingCrypto::wipe(raw);
    EXPECT_TRUE(raw.isEmpty());
    // The array itself is read back unchanged after the wipe.
    EXPECT_EQ(QByteArray(text), QByteArray("0123456789"));
}

} // namespace
