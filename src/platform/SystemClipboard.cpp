#include "platform/SystemClipboard.h"

#include <QClipboard>
#include <QMimeData>

namespace kelvandrum {

SystemClipboard::SystemClipboard(QClipboard *clipboard, QObject *parent)
    : QObject(parent)
    , m_clipboard(clipboard)
{
}

void SystemClipboard::setScreenshot(const QByteArray &png)
{
    const std::uint64_t ticket = ++m_latest;
    // The bytes as they came, never decoded: a peer's PNG of a megabyte can hold a picture that
    // takes a gigabyte once decoded, and programs that paste pictures read PNG.
    QMetaObject::invokeMethod(this, [this, ticket, png] {
        if (ticket != m_latest || !m_clipboard)
            return;
        auto *data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        m_clipboard->setMimeData(data);
    });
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
