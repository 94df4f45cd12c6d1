#pragma once

#include "base/SentKind.h"

#include <QByteArray>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace kelvandrum {

class ClipboardPort;
class NoticePort;
class ReceivedStore;

// What happens here once a transfer from the paired computer was accepted: the picture or text
// goes to the clipboard, a notice says so, and the received folder is cleaned up. The
// collaborators are the caller's and must outlive the flow.
class ReceiveFlow final
{
public:
    // Starts reading the whole file behind a descriptor and closes it; the future gives none when
    // it cannot be read (also for -1).
    using Read = std::function<QFuture<std::optional<QByteArray>>(int fd)>;

    ReceiveFlow(const ReceivedStore &store, ClipboardPort &clipboard, NoticePort &notices, Read read = readOnPool);

    // Reads on a worker thread of Qt's global pool.
    static QFuture<std::optional<QByteArray>> readOnPool(int fd);

    // Never fails. `file` holds the picture or the text; it is opened here, so a scratch file may be
    // removed once this returns. Reading it runs on a worker thread, each arrival's alongside the
    // others; the clipboard and the notice follow on this thread in the order of the calls, so the
    // clipboard ends with the last arrival whichever read ends last. An arrival that cannot be read
    // is logged in its turn and skipped. The folder's clean-up runs on a worker thread and is not
    // awaited.
    void arrived(SentKind kind, const QString &file, const QString &fromName);

private:
    struct Arrival {
        SentKind kind;
        QString fromName;
        std::unique_ptr<QFutureWatcher<std::optional<QByteArray>>> reading;
    };

    // Hands on every arrival at the front whose read has ended.
    void deliverReady();
    void deliver(SentKind kind, const QString &fromName, const std::optional<QByteArray> &data);

    // Carries the steps that follow a read back to this thread, and drops them once the flow is gone.
    QObject m_context;
    const ReceivedStore &m_store;
    ClipboardPort &m_clipboard;
    NoticePort &m_notices;
    Read m_read;
    // Arrivals not handed on yet, oldest first.
    std::deque<Arrival> m_pending;
};

} // namespace kelvandrum
