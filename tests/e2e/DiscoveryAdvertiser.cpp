// The advertising computer of run-discovery.sh: once the finder says go (by creating a file), it
// listens with the shared key, advertises the service with its TXT record, answers one ping frame
// and then stops listening, which withdraws the advertisement. Exits 0 after that exchange.

#include "base/AppInfo.h"
#include "platform/BonjourAdvertiser.h"
#include "link/SecureConnection.h"
#include "link/SecureListener.h"
#include "link/TaskKeeper.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

using namespace kelvandrum;
using namespace std::chrono_literals;

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "advertiser: %s\n", what);
    QCoreApplication::exit(1);
}

QCoro::Task<void> serve(std::unique_ptr<SecureConnection> connection, SecureListener *listener)
{
    std::optional<SecureChannelError> error;
    try {
        const QJsonObject ping = co_await connection->receiveFrame<QJsonObject>(10.0);
        // A named object: a braced list as a temporary inside a co_await expression trips GCC 12.
        const QJsonObject pong{{QLatin1String("pong"), ping.value(QLatin1String("ping"))}};
        co_await connection->sendFrame(pong, 10.0);
    } catch (const SecureChannelError &e) {
        error = e;
    }
    if (error) {
        fail(error->what());
        co_return;
    }
    std::fprintf(stderr, "advertiser: answered the ping\n");
    // Let the finder read the answer and close first: its close ends this read.
    try {
        co_await connection->receiveBytes(1, 10.0);
    } catch (const SecureChannelError &) {
    }
    connection->close();
    listener->stop();
    QTimer::singleShot(500ms, qApp, [] { QCoreApplication::exit(0); });
}

QCoro::Task<void> listen(SecureListener *listener)
{
    try {
        const quint16 port = co_await listener->start(0);
        std::fprintf(stderr, "advertiser: listening on port %u\n", unsigned(port));
    } catch (const SecureChannelError &e) {
        fail(e.what());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray key = QByteArray::fromHex(qgetenv("E2E_KEY_HEX"));
    const QString id = qEnvironmentVariable("E2E_PEER_ID");
    const QString name = qEnvironmentVariable("E2E_PEER_NAME");
    const QString type = qEnvironmentVariable("E2E_SERVICE_TYPE", QString::fromLatin1(AppInfo::screenshotServiceType));
    const QString goFile = qEnvironmentVariable("E2E_GO_FILE");
    if (key.isEmpty() || id.isEmpty() || goFile.isEmpty()) {
        std::fprintf(stderr, "advertiser: E2E_KEY_HEX, E2E_PEER_ID and E2E_GO_FILE are needed\n");
        return 2;
    }

    // A guard only: the finder also waits out two daemon restarts first.
    QTimer::singleShot(120s, &app, [] { fail("no exchange within 120 s"); });

    TaskKeeper tasks;
    BonjourAdvertising advertising;
    SecureListener listener(
        key, BonjourService{id, type, {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}}}, &advertising,
        [&](std::unique_ptr<SecureConnection> connection) { tasks.keep(serve(std::move(connection), &listener)); },
        [] { fail("a connection failed the handshake"); });

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!QFile::exists(goFile))
            return;
        poll.stop();
        tasks.keep(listen(&listener));
    });
    poll.start(50ms);

    const int status = app.exec();
    listener.stop();
    return status;
}
