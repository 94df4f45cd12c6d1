#pragma once

#include "base/SentKind.h"

#include <QByteArray>
#include <QString>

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
    ReceiveFlow(const ReceivedStore &store, ClipboardPort &clipboard, NoticePort &notices);

    // Never fails. The folder's clean-up runs on a worker thread and is not awaited.
    void arrived(SentKind kind, const QByteArray &data, const QString &fromName);

private:
    const ReceivedStore &m_store;
    ClipboardPort &m_clipboard;
    NoticePort &m_notices;
};

} // namespace kelvandrum
