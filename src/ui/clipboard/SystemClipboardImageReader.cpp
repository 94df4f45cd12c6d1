/*
 * Reads the clipboard's image and counts its changes. readImage picks the bytes from the mime data
 * on the calling thread, hands them to decode on a worker thread, and gives the result to done
 * back on this object's thread. done is never called from inside readImage, even when there is
 * nothing to read. Only PNG bytes are passed back along with the image, for the model to recognise
 * its own writes.
 */
#include "clipboard/SystemClipboardImageReader.h"

#include <QBuffer>
#include <QClipboard>
#include <QFuture>
#include <QImageReader>
#include <QMimeData>
#include <QtConcurrent>

namespace kelvandrum {

SystemClipboardImageReader::SystemClipboardImageReader(QClipboard *clipboard, std::int64_t maxPixels,
                                                       QObject *parent)
    : QObject(parent)
    , m_clipboard(clipboard)
    , m_maxPixels(maxPixels)
{
    // Without a clipboard the change count stays at 0 and every read answers with no picture.
    if (clipboard)
        connect(clipboard, &QClipboard::dataChanged, this, [this] { ++m_changeCount; });
}

QImage SystemClipboardImageReader::decode(const QByteArray &bytes, const QByteArray &format, std::int64_t maxPixels)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, format);
    // The header's size is checked before a single pixel is allocated: the clipboard belongs to
    // every program of the session, and a small file can announce a huge picture.
    const QSize announced = reader.size();
    // The product is taken in 64 bits: 50000 × 50000 is 2.5 billion, more than an int holds.
    if (!announced.isValid() || announced.isEmpty()
        || std::int64_t(announced.width()) * announced.height() > maxPixels)
        return {};
    QImage image = reader.read();
    // The decoded size is checked again, since it need not match what the header announced.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0
        || std::int64_t(image.width()) * image.height() > maxPixels)
        return {};
    return image;
}

void SystemClipboardImageReader::readImage(std::function<void(ClipboardRead)> done)
{
    QByteArray bytes;
    QByteArray format;
    QByteArray png;
    if (const QMimeData *data = m_clipboard ? m_clipboard->mimeData() : nullptr) {
        // PNG is taken first, and only then are its bytes kept in png.
        if (data->hasFormat(QStringLiteral("image/png"))) {
            png = data->data(QStringLiteral("image/png"));
            bytes = png;
            format = "png";
        } else {
            // The first type, in the clipboard's own order, that Qt can read; png stays empty for
            // it.
            const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
            for (const QString &type : data->formats()) {
                if (type.startsWith(QStringLiteral("image/")) && readable.contains(type.toLatin1())) {
                    bytes = data->data(type);
                    format = QImageReader::imageFormatsForMimeType(type.toLatin1()).value(0);
                    break;
                }
            }
        }
    }
    if (bytes.isEmpty()) {
        // Answered from the event loop, as a decoded picture would be.
        QMetaObject::invokeMethod(this, [done] { done({}); }, Qt::QueuedConnection);
        return;
    }
    const std::int64_t cap = m_maxPixels;
    // The worker gets its own copies of the bytes, the format and the cap, and touches no member
    // of the reader.
    QFuture<QImage> decoded = QtConcurrent::run([bytes, format, cap] { return decode(bytes, format, cap); });
    decoded.then(this, [done, png](const QImage &image) { done({image, png}); });
}

} // namespace kelvandrum
