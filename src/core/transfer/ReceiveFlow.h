#pragma once

#include "base/SentKind.h"

#include <QObject>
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

    // Never fails. `file` holds the picture or the text; it is opened here, so a scratch file may be
    // removed once this returns. Reading it runs on a worker thread; the clipboard and the notice
    // follow on this thread. The folder's clean-up runs on a worker thread and is not awaited.
    void arrived(SentKind kind, const QString &file, const QString &fromName);

private:
    // Carries the steps that follow a read back to this thread, and drops them once the flow is gone.
    QObject m_context;
    const ReceivedStore &m_store;
    ClipboardPort &m_clipboard;
    NoticePort &m_notices;
};

} // namespace kelvandrum
