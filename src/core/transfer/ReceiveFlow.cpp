#include "transfer/ReceiveFlow.h"

#include "base/Log.h"
#include "base/NoticeText.h"
#include "base/OutputPorts.h"
#include "shots/ReceivedStore.h"

#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace kelvandrum {

namespace {

// The whole file behind the descriptor, or none (also for -1); closes it.
std::optional<QByteArray> readAndClose(int fd)
{
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace

ReceiveFlow::ReceiveFlow(const ReceivedStore &store, ClipboardPort &clipboard, NoticePort &notices, Read read)
    : m_store(store)
    , m_clipboard(clipboard)
    , m_notices(notices)
    , m_read(std::move(read))
{
}

QFuture<std::optional<QByteArray>> ReceiveFlow::readOnPool(int fd)
{
    return QtConcurrent::run([fd] { return readAndClose(fd); });
}

void ReceiveFlow::arrived(SentKind kind, const QString &file, const QString &fromName)
{
    // Opened now: the descriptor keeps the bytes readable even once the name is gone.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    auto reading = std::make_unique<QFutureWatcher<std::optional<QByteArray>>>();
    // Reads end in any order (a big text after a small picture ends later): each result waits in
    // its place until those before it are handed on. Queued, so that no watcher is destroyed while
    // it signals. Once the flow is gone nothing follows: the watchers and m_context go with it.
    QObject::connect(reading.get(), &QFutureWatcherBase::finished, &m_context, [this] { deliverReady(); },
                     Qt::QueuedConnection);
    reading->setFuture(m_read(fd));
    m_pending.push_back(Arrival{kind, fromName, std::move(reading)});
}

void ReceiveFlow::deliverReady()
{
    while (!m_pending.empty() && m_pending.front().reading->isFinished()) {
        // Taken off first, so that a call back into arrived() meanwhile queues behind it.
        const Arrival arrival = std::move(m_pending.front());
        m_pending.pop_front();
        const QFuture<std::optional<QByteArray>> future = arrival.reading->future();
        deliver(arrival.kind, arrival.fromName, future.resultCount() > 0 ? future.result() : std::nullopt);
    }
}

void ReceiveFlow::deliver(SentKind kind, const QString &fromName, const std::optional<QByteArray> &data)
{
    if (!data) {
        qCCritical(lcReceive, "could not read the %s that arrived from %s", qUtf8Printable(SentKinds::rawValue(kind)),
                   qUtf8Printable(fromName));
        return;
    }
    qCInfo(lcReceive, "a %s arrived from %s, %lld bytes", qUtf8Printable(SentKinds::rawValue(kind)),
           qUtf8Printable(fromName), static_cast<long long>(data->size()));
    if (kind == SentKind::text)
        m_clipboard.setText(QString::fromUtf8(*data)); // invalid sequences become U+FFFD
    else
        m_clipboard.setScreenshot(*data);
    m_notices.show(NoticeText::arrived(fromName, kind));
    // Listing and deleting files may take a while; nobody waits for its count.
    static_cast<void>(QtConcurrent::run([store = m_store] { store.cleanUp(); }));
}

} // namespace kelvandrum
