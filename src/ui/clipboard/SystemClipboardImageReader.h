#pragma once

#include "clipboard/ClipboardImageReading.h"

#include <QObject>
#include <QPointer>

#include <cstdint>

class QClipboard;

namespace kelvandrum {

// The clipboard image window's reader over Qt's clipboard. The change count counts the clipboard's
// `dataChanged` signals. A picture is read from "image/png", else from the first other image type
// on offer that Qt can decode; decoding runs on a worker thread, and a picture of more than
// `maxPixels` pixels (or one whose header lies about its size) is no picture.
class SystemClipboardImageReader final : public QObject, public ClipboardImageReading
{
    Q_OBJECT
public:
    explicit SystemClipboardImageReader(QClipboard *clipboard, std::int64_t maxPixels, QObject *parent = nullptr);

    int changeCount() const override { return m_changeCount; }
    void readImage(std::function<void(ClipboardRead)> done) override;

    // Decodes bytes of one image type; a null image when they do not decode, are empty in either
    // direction or exceed the cap. Any thread.
    static QImage decode(const QByteArray &bytes, const QByteArray &format, std::int64_t maxPixels);

private:
    QPointer<QClipboard> m_clipboard;
    std::int64_t m_maxPixels;
    int m_changeCount = 0;
};

} // namespace kelvandrum
