#pragma once

#include "base/OutputPorts.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>

class QClipboard;

namespace kelvandrum {

// The clipboard port over Qt's system clipboard. QClipboard may only be touched on the main thread:
// the object lives there and calls from other threads hop to it. The latest call always wins, also
// when a picture is still being decoded for an earlier one.
class SystemClipboard final : public QObject, public ClipboardPort
{
    Q_OBJECT
public:
    // Made on the main thread; `clipboard` is the application's clipboard.
    explicit SystemClipboard(QClipboard *clipboard, QObject *parent = nullptr);

    // Offers the bytes unchanged as "image/png" and, when they decode as a picture, the picture too,
    // so that programs asking for other image types get one. Bytes that do not decode: PNG alone.
    // Decoding runs on a worker thread; the clipboard changes once it is done.
    void setScreenshot(const QByteArray &png) override;
    void setText(const QString &text) override;

private:
    QPointer<QClipboard> m_clipboard;
    // Each call takes the next number; a call whose number is no longer the latest sets nothing.
    std::atomic<std::uint64_t> m_latest{0};
};

} // namespace kelvandrum
