#include "transfer/ReceiveFlow.h"

#include "base/Log.h"
#include "base/NoticeText.h"
#include "base/OutputPorts.h"
#include "shots/ReceivedStore.h"

#include <QtConcurrent/QtConcurrentRun>

namespace kelvandrum {

ReceiveFlow::ReceiveFlow(const ReceivedStore &store, ClipboardPort &clipboard, NoticePort &notices)
    : m_store(store)
    , m_clipboard(clipboard)
    , m_notices(notices)
{
}

void ReceiveFlow::arrived(SentKind kind, const QByteArray &data, const QString &fromName)
{
    qCInfo(lcReceive, "a %s arrived from %s, %lld bytes", qUtf8Printable(SentKinds::rawValue(kind)),
           qUtf8Printable(fromName), static_cast<long long>(data.size()));
    if (kind == SentKind::text)
        m_clipboard.setText(QString::fromUtf8(data)); // invalid sequences become U+FFFD
    else
        m_clipboard.setScreenshot(data);
    m_notices.show(NoticeText::arrived(fromName, kind));
    // Listing and deleting files may take a while; nobody waits for its count.
    static_cast<void>(QtConcurrent::run([store = m_store] { store.cleanUp(); }));
}

} // namespace kelvandrum
