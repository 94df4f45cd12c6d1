#include "shell/SystemClipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QtConcurrent>

namespace kelvandrum {

SystemClipboard::SystemClipboard(QClipboard *clipboard, QObject *parent)
    : QObject(parent)
    , m_clipboard(clipboard)
{
}

void SystemClipboard::setScreenshot(const QByteArray &png)
{
    const std::uint64_t ticket = ++m_latest;
    // QImageReader refuses pictures beyond its allocation limit, so a hostile PNG cannot make the
    // decoder reserve gigabytes.
    QFuture<QImage> decoded = QtConcurrent::run([png] {
        QBuffer buffer;
        buffer.setData(png);
        QImageReader reader(&buffer, "png");
        return reader.read();
    });
    // The application object carries the result to the main thread: it outlives this adapter,
    // which may be gone by the time the decode ends.
    QPointer<SystemClipboard> self(this);
    decoded.then(QCoreApplication::instance(), [self, ticket, png](const QImage &image) {
        if (!self || ticket != self->m_latest || !self->m_clipboard)
            return;
        auto *data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        if (!image.isNull())
            data->setImageData(image);
        self->m_clipboard->setMimeData(data);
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
