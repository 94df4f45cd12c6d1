#include "platform/SystemClipboard.h"

#include <QClipboard>
#include <QMimeData>
#include <QThread>

namespace kelvandrum {

SystemClipboard::SystemClipboard(QClipboard *clipboard, QObject *parent)
    : QObject(parent)
    , m_clipboard(clipboard)
{
}

bool SystemClipboard::setScreenshot(const QByteArray &png)
{
    const std::uint64_t ticket = ++m_latest;
    // The bytes as they came, never decoded: a peer's PNG of a megabyte can hold a picture that
    // takes a gigabyte once decoded, and programs that paste pictures read PNG.
    const auto write = [this, ticket, png] {
        if (ticket != m_latest || !m_clipboard)
            return false;
        auto *data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        m_clipboard->setMimeData(data);
        // X11 keeps our data only while we own the selection: another owner means it did not take.
        return m_clipboard->mimeData() == data;
    };
    if (QThread::currentThread() == thread())
        return write();
    QMetaObject::invokeMethod(this, write, Qt::QueuedConnection);
    return true;
}

void SystemClipboard::setText(const QString &text)
{
    const std::uint64_t ticket = ++m_latest;
    QMetaObject::invokeMethod(this, [this, ticket, text] {
        if (ticket != m_latest || !m_clipboard)
            return;
        m_clipboard->setText(text);
    });
}

} // namespace kelvandrum
