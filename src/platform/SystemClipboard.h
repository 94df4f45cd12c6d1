#pragma once

#include "base/OutputPorts.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>

class QClipboard;

namespace kelvandrum {

// The clipboard port over Qt's system clipboard. QClipboard may only be touched on the main thread:
// the object lives there and calls from other threads hop to it. The latest call always wins.
class SystemClipboard final : public QObject, public ClipboardPort
{
    Q_OBJECT
public:
    // Made on the main thread; `clipboard` is the application's clipboard.
    explicit SystemClipboard(QClipboard *clipboard, QObject *parent = nullptr);

    // Offers the bytes unchanged as "image/png" only; they are never decoded here. On the main
    // thread, false when there is no clipboard or it did not keep them.
    bool setScreenshot(const QByteArray &png) override;
    void setText(const QString &text) override;

private:
    QPointer<QClipboard> m_clipboard;
    // Each call takes the next number; a call whose number is no longer the latest sets nothing.
    std::atomic<std::uint64_t> m_latest{0};
};

} // namespace kelvandrum
