#include "link/SecureParameters.h"

#include "base/AppInfo.h"
#include "link/CryptoLibrary.h"

#include <QSslCipher>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>


#include <utility>

namespace kelvandrum {

std::optional<SecureParameters> secureParameters(QByteArray key)
{
    const QSslCipher cipher(QString::fromLatin1(pskCipherName));
    if (cipher.isNull())
        return std::nullopt;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2);
    configuration.setCiphers({cipher});
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // No certificates take part, so no authority list is needed (and none is loaded).
    configuration.setCaCertificates({});
    return SecureParameters{configuration, std::move(key)};
}

void applySecureParameters(QSslSocket &socket, const SecureParameters &parameters, std::function<void()> onKeyGiven)
{
    socket.setSslConfiguration(parameters.configuration);
    // Asked for during the handshake, from inside the TLS backend: answer at once.
    QObject::connect(
        &socket, &QSslSocket::preSharedKeyAuthenticationRequired, &socket,
        [key = parameters.key, socket = &socket, onKeyGiven = std::move(onKeyGiven)](
            QSslPreSharedKeyAuthenticator *authenticator) {
            const QByteArray identity(AppInfo::tlsPSKIdentity);
            if (socket->mode() == QSslSocket::SslServerMode) {
                // Leaving the key unset makes the backend refuse the handshake.
                if (authenticator->identity() != identity)
                    return;
                if (onKeyGiven)
                    onKeyGiven();
            } else {
                authenticator->setIdentity(identity);
            }
            authenticator->setPreSharedKey(key);
        },
        Qt::DirectConnection);
}

void keepTlsLibraryUntilExit()
{
    // Only the first initialisation decides, so this must come before any other use. Without the
    // library (logged) there is no TLS to keep.
    if (const CryptoCalls *crypto = cryptoCalls())
        crypto->initCrypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace kelvandrum
