#pragma once

#include "clipboard/ClipboardDrawing.h"
#include "clipboard/ClipboardImageReading.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>

#include <functional>
#include <optional>

namespace kelvandrum {

class ClipboardPort;

// The clipboard image window's state: the picture on the clipboard, the strokes drawn over it and
// the Copy that burns them in. While it polls it follows whatever picture another program puts on
// the clipboard, but never while strokes are on the picture. Main thread only; logs a failed Copy
// under "app".
class ClipboardImageViewModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QImage image READ image NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
    Q_PROPERTY(bool copyFailed READ copyFailed NOTIFY changed)
    Q_PROPERTY(bool isStroking READ isStroking NOTIFY changed)
    Q_PROPERTY(bool isCopying READ isCopying NOTIFY changed)
    Q_PROPERTY(bool hasStrokes READ hasStrokes NOTIFY changed)
public:
    // Takes the tick and starts running it periodically; gives the action that stops it.
    using Schedule = std::function<std::function<void()>(std::function<void()>)>;

    // `clipboard` may be null: Copy then does nothing. Both must outlive the model.
    ClipboardImageViewModel(ClipboardImageReading &reader, Schedule schedule, ClipboardPort *clipboard,
                            QObject *parent = nullptr);
    ~ClipboardImageViewModel() override;

    // Begin polling, reading the picture at once; stop polling. A copy or read still under way
    // when the model stops changes nothing when it ends.
    void start();
    void stop();

    // During a drag: starts a stroke at `point` or extends the current one. `point` is relative
    // to the picture; `width` a fraction of its width.
    void draw(QPointF point, double width);
    void endStroke();
    void undo();
    void clearDrawing();
    // Renders and encodes off the main thread, then writes the clipboard.
    void copyDrawing();

    const QImage &image() const { return m_image; }
    const QList<ClipboardStroke> &strokes() const { return m_strokes; }
    bool hasStrokes() const { return !m_strokes.isEmpty(); }
    ClipboardTool tool() const { return m_tool; }
    void setTool(ClipboardTool tool);
    ClipboardColor color() const { return m_color; }
    void setColor(ClipboardColor color);
    bool copied() const { return m_copied; }
    // The last Copy could not encode the picture or the clipboard did not take it; the strokes
    // stay for another try. Cleared by the next edit, Copy or picture.
    bool copyFailed() const { return m_copyFailed; }
    bool isPolling() const { return bool(m_stopPolling); }
    bool isStroking() const { return m_isStroking; }
    bool isCopying() const { return m_isCopying; }
    // The countdown to blanking: none, or the unchanged polls seen since the clipboard lost its
    // picture.
    std::optional<int> emptyChecks() const { return m_emptyChecks; }

Q_SIGNALS:
    void changed();

private:
    void tick();
    void read(int previousCount);
    void took(const ClipboardRead &read, int previousCount);
    void finishCopy(const QImage &picture, const QByteArray &png);
    void failCopy(const char *reason);
    void setImage(const QImage &image);

    ClipboardImageReading &m_reader;
    Schedule m_schedule;
    ClipboardPort *m_clipboard;
    std::function<void()> m_stopPolling;

    QImage m_image;
    QList<ClipboardStroke> m_strokes;
    ClipboardTool m_tool = ClipboardTool::pen;
    ClipboardColor m_color = ClipboardColor::red;
    bool m_copied = false;
    bool m_copyFailed = false;
    bool m_isStroking = false;
    bool m_isCopying = false;
    int m_lastChangeCount = 0;
    std::optional<int> m_emptyChecks;
    // A read under way; ticks wait for it. Its run number: a read of an earlier run (before a
    // stop) is dropped.
    bool m_reading = false;
    int m_run = 0;
    // The PNG of the last Copy: when it comes back from the clipboard, it is our own write and
    // not a new picture (the system clipboard sets it after a decode, later than the call).
    QByteArray m_ownPng;
};

namespace ClipboardPolling {
// The standard schedule: a repeating timer of ClipboardText::pollInterval on the main thread.
std::function<void()> timer(std::function<void()> tick);
} // namespace ClipboardPolling

} // namespace kelvandrum
