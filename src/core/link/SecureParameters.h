#pragma once

#include <QByteArray>
#include <QSslConfiguration>

#include <functional>
#include <optional>

class QSslSocket;

namespace kelvandrum {

// The TLS settings shared by every connection and listener of the link: TLS 1.2 only, the single
// cipher suite PSK-AES128-GCM-SHA256, no certificates and no peer verification. The key itself is
// not part of a QSslConfiguration: it is handed over when the handshake asks for it, under the fixed
// identity AppInfo::tlsPSKIdentity. Whoever does not hold the same key is refused by TLS itself.
struct SecureParameters {
    QSslConfiguration configuration;
    QByteArray key;
};

// The one cipher suite of the link, by its TLS backend name.
inline constexpr char pskCipherName[] = "PSK-AES128-GCM-SHA256";

// None when the TLS backend lacks the cipher suite: no link may run then, since the backend would
// pick another suite or none. Callers log it and fail.
std::optional<SecureParameters> secureParameters(QByteArray key);

// Puts the parameters on a socket before its handshake starts. As a client the socket names our
// identity and gives the key; as a server it gives the key only to a client that named our
// identity, so any other client fails its handshake. `onKeyGiven`, when set, is called (from inside
// the handshake) as a server hands out the key to a client that named our identity: from then on a
// failed handshake means the client holds another key.
void applySecureParameters(QSslSocket &socket, const SecureParameters &parameters,
                           std::function<void()> onKeyGiven = {});

// Leaves the TLS library's process-wide state in place until the process is gone. Its own clean-up
// at exit would otherwise run while a thread that used it (Qt's HTTP thread, a pool thread) may still
// be ending: that thread's state is then lost, or it reaches for state already freed. Called before
// anything uses TLS: in main once the icon is shown, first thing in test programs.
void keepTlsLibraryUntilExit();

} // namespace kelvandrum
