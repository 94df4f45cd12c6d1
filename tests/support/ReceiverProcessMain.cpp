// A receiving computer in a process of its own, for tests that need the two ends of a transfer
// apart (in one process both ends share one event loop, which hides stalls of either side).
//
//   test_ReceiverProcess KEY_HEX SENDER_ID [IO_SECONDS]
//
// Pairs with SENDER_ID under KEY_HEX, listens on 127.0.0.1 and prints "port N"; gives each read
// and write IO_SECONDS (the app's own 30 s unless given; a whole payload is one read); prints
// "received KIND BYTES" and then "sha256 HEX" (the payload's digest) for every accepted transfer;
// ends when its standard input closes.

#include "LocalReceiver.h"

#include "link/SecureParameters.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    // As the app does first.
    kelvandrum::keepTlsLibraryUntilExit();
    QTemporaryDir home;
    if (home.isValid())
        qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const double ioTimeout = arguments.size() == 4 ? arguments[3].toDouble() : kelvandrum::AppInfo::sendTimeout;
    if ((arguments.size() != 3 && arguments.size() != 4) || !(ioTimeout > 0)) {
        std::fprintf(stderr, "usage: test_ReceiverProcess KEY_HEX SENDER_ID [IO_SECONDS]\n");
        return 2;
    }
    kelvandrum::test::LocalReceiver local(arguments[2], QByteArray::fromHex(arguments[1].toLatin1()));
    // Big payloads stay on disk: the digest is taken from the file as it is read.
    local.readPayloads = false;
    local.onReceived = [](const kelvandrum::ReceivedScreenshot &arrival) {
        QCryptographicHash digest(QCryptographicHash::Sha256);
        QFile file(arrival.file);
        if (file.open(QIODevice::ReadOnly))
            digest.addData(&file);
        std::printf("received %s %lld\n", qPrintable(kelvandrum::SentKinds::rawValue(arrival.kind)),
                    static_cast<long long>(file.size()));
        std::printf("sha256 %s\n", digest.result().toHex().constData());
        std::fflush(stdout);
    };
    local.make(kelvandrum::AppInfo::maxScreenshotBytes, ioTimeout);
    const kelvandrum::Endpoint endpoint = local.start();
    std::printf("port %u\n", unsigned(endpoint.port));
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
