#include "link/SecureConnection.h"
#include "link/SecureListener.h"

#include "LogCapture.h"
#include "SecureLinkHelpers.h"

#include <QSslCipher>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;
using Case = SecureChannelError::Case;

namespace {

const QByteArray key(32, '\x11');
const QString missing = QStringLiteral("the TLS backend lacks the cipher suite PSK-AES128-GCM-SHA256");

// An OpenSSL whose TLS library offers no pre-shared-key cipher suites, as some builds do. Its
// configuration is read when TLS is first used in the process, which is in this test.
TEST(SecureLinkWithoutCipher, NoLinkRuns)
{
    qputenv("OPENSSL_CONF", KELVANDRUM_TEST_SOURCE_DIR "/core/link/no-psk-openssl.cnf");
    ASSERT_TRUE(QSslCipher(QString::fromLatin1(pskCipherName)).isNull()) << "the backend still has the cipher";
    EXPECT_FALSE(secureParameters(key));

    LogCapture log;
    SecureListener listener(key, std::nullopt, nullptr, nullptr, nullptr, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(outcomeOf(listener.start(0)).error, Case::unreachable);
    EXPECT_FALSE(listener.port());
    EXPECT_TRUE(log.contains("receive", QStringLiteral("could not listen: ") + missing));

    // Something listens, so only the missing cipher can stop the connect.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const Endpoint endpoint{QHostAddress(QHostAddress::LocalHost), server.serverPort()};
    EXPECT_EQ(outcomeOf(SecureConnection::connect(endpoint, key, 5.0)).error, Case::handshakeFailed);
    EXPECT_EQ(log.messages("send"), (QStringList{missing, QStringLiteral("connect failed: handshakeFailed")}));
    EXPECT_FALSE(server.hasPendingConnections());
}

} // namespace
