#pragma once

#include "base/AppInfo.h"
#include "base/SentKind.h"
#include "link/TaskKeeper.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kelvandrum {

class Advertising;
struct ArrivingPayload;
class KeyStore;
class ReceivedStore;
class SecureConnection;
class SecureListener;
class SettingsStore;
struct ScreenshotAnswer;

// The outcome of starting the receiver.
class ReceiverStart final
{
public:
    // keyUnreadable: not started because the key store could not be read (a keyring that is locked
    // or not there); a start once it can be read may listen.
    enum class Case { started, notStarted, keyUnreadable };
    static ReceiverStart started(quint16 port) { return ReceiverStart(Case::started, port); }
    static ReceiverStart notStarted() { return ReceiverStart(Case::notStarted, 0); }
    static ReceiverStart keyUnreadable() { return ReceiverStart(Case::keyUnreadable, 0); }
    Case kind() const { return m_case; }
    // The port listened on, with `started`.
    quint16 port() const { return m_port; }
    friend bool operator==(const ReceiverStart &, const ReceiverStart &) = default;

private:
    ReceiverStart(Case c, quint16 port) : m_case(c), m_port(port) {}
    Case m_case;
    quint16 m_port;
};

// One accepted transfer as handed to the application. The payload is never held in memory: a
// picture is in its saved file; a text is in a scratch file that is removed once the handler
// returns, so a handler that wants it reads it (or opens it) before it returns.
struct ReceivedScreenshot {
    SentKind kind = SentKind::screenshot;
    QString file; // the saved picture, or the scratch file holding the text
    std::int64_t bytes = 0;
    QString fromName; // the paired computer's name as saved in the settings
};

// The receiving side of the transfers from the paired computer: one secure listener keyed with
// the pairing key; every connection that passes the handshake is one transfer, checked step by
// step, answered, saved (pictures) and handed to `onReceived`.
//
// Threads: the receiver, its listener and every connection live on the main thread; reading the
// key, checking and saving a picture and checking a text run on worker threads and are awaited, so
// the main thread never waits on them. `onReceived` is called on the main thread.
//
// A payload goes to a hidden scratch file of the received folder as it arrives, through two
// buffers of a few hundred KiB, and is checked from there (a picture also before it is published
// under its name); one that does not arrive whole, is refused, or whose yes could not be sent leaves
// no file behind and is not handed on. Neither does one cut short by the receiver's end (a quit):
// its scratch file, and a picture published before its answer left, go with the receiver.
//
// At most `maxTransfers` transfers are handled at once (each may hold up to `limit` bytes); a
// connection beyond that is closed without an answer. A refusal given before the payload is
// followed by reading and dropping what the sender still writes, for at most `ioTimeout`, so that
// closing with unread bytes does not make the system reset the connection and destroy the answer
// on its way. Logs under "receive".
class ScreenshotReceiver final : public QObject
{
    Q_OBJECT
public:
    using ReceivedHandler = std::function<void(ReceivedScreenshot)>;
    static constexpr int defaultMaxTransfers = 4;

    // The stores (and `advertising`, when given) must outlive the receiver. Without `advertising`
    // the listener accepts connections on its port but nobody browsing finds it. Starts nothing.
    ScreenshotReceiver(SettingsStore &settings, KeyStore &keys, const ReceivedStore &store, quint16 port,
                       std::int64_t limit, Advertising *advertising, double ioTimeout, ReceivedHandler onReceived,
                       QHostAddress address = QHostAddress::Any, int maxTransfers = defaultMaxTransfers,
                       QObject *parent = nullptr);
    ~ScreenshotReceiver() override;

    // Ends any listener, then listens with the paired computer's key when there is one.
    // notStarted without a pairing or a key, once stopped for good, or when a later start or a
    // stop came before it ended (the start begun last wins); keyUnreadable when the key store
    // failed; fails with the listener's SecureChannelError when it cannot listen.
    QCoro::Task<ReceiverStart> start();
    QCoro::Task<ReceiverStart> restart();
    // Stops listening, also a start under way; transfers under way run to their end. For good: no
    // later start listens again, and a transfer under way is answered "save-failed" and dropped
    // (after its write under way, which this waits for) and writes nothing more, so the received
    // folder is never made again; one whose yes is already on its way ends as it would.
    void stop(bool forGood = false);
    std::optional<quint16> listeningPort() const;
    int transfersInProgress() const { return int(m_connections.size()); }

    // This computer's host name, or "Mac" when the system gives none.
    static QString computerName();

private:
    QCoro::Task<void> handle(std::unique_ptr<SecureConnection> connection);
    // True when the answer left; never throws.
    QCoro::Task<bool> answer(SecureConnection *connection, ScreenshotAnswer message);
    // Answers a refusal given before the payload, drops what the sender still writes and closes.
    QCoro::Task<void> refuseBeforePayload(SecureConnection *connection, ScreenshotAnswer message,
                                          std::int64_t declared);
    void accept(std::unique_ptr<SecureConnection> connection);
    void closeListener();
    // See ArrivingPayload::abandon.
    void abandonArrivals(bool receiverGoing);

    SettingsStore &m_settings;
    KeyStore &m_keys;
    const ReceivedStore &m_store;
    quint16 m_port;
    std::int64_t m_limit;
    Advertising *m_advertising;
    double m_ioTimeout;
    ReceivedHandler m_onReceived;
    QHostAddress m_address;
    int m_maxTransfers;
    std::unique_ptr<SecureListener> m_listener;
    bool m_stoppedForGood = false;
    // Counts starts and stops: a start listens only while it is the last one.
    std::uint64_t m_starts = 0;
    // The connections of the transfers under way, closed when the receiver goes.
    QList<QPointer<SecureConnection>> m_connections;
    // The payloads of the transfers under way.
    QList<std::weak_ptr<ArrivingPayload>> m_arrivals;
    // One task per transfer; each owns its connection.
    TaskKeeper m_transfers;
};

} // namespace kelvandrum
