/*
 * Drives the clipboard image window's state. start arms a scheduled tick and reads the clipboard
 * at once; each tick compares the reader's change count and either starts an asynchronous read or
 * counts unchanged polls toward blanking a picture that has gone. A run number, raised by start
 * and stop, tags every read and copy, so a callback from an earlier run does nothing. Drawing adds
 * strokes to a list, and while strokes exist or a copy runs, ticks and arriving reads leave the
 * picture alone. copyDrawing renders and encodes on a worker thread, and finishCopy writes the PNG
 * and remembers it so that its return from the clipboard is ignored.
 */
#include "clipboard/ClipboardImageViewModel.h"

#include "base/Log.h"
#include "base/OutputPorts.h"
#include "clipboard/ClipboardText.h"

#include <QFuture>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <utility>

namespace kelvandrum {

ClipboardImageViewModel::ClipboardImageViewModel(ClipboardImageReading &reader, Schedule schedule,
                                                 ClipboardPort *clipboard, QObject *parent)
    : QObject(parent)
    , m_reader(reader)
    , m_schedule(std::move(schedule))
    , m_clipboard(clipboard)
{
}

ClipboardImageViewModel::~ClipboardImageViewModel()
{
    // Ends the schedule and raises the run, so a read still under way finds a different run number
    // when it answers and drops its result.
    stop();
}

void ClipboardImageViewModel::start()
{
    // Calling start while already polling changes nothing: the run, the flags and the picture stay
    // as they are.
    if (isPolling())
        return;
    ++m_run;
    // The baseline is taken before the immediate read, so the first tick does not read again a
    // picture that this read is already fetching.
    m_lastChangeCount = m_reader.changeCount();
    m_emptyChecks.reset();
    m_copied = false;
    m_copyFailed = false;
    QPointer<ClipboardImageViewModel> self(this);
    // The tick holds a QPointer, so a tick that fires after the model is gone does nothing.
    m_stopPolling = m_schedule([self] {
        if (self)
            self->tick();
    });
    emit changed();
    m_reading = true;
    const int run = m_run;
    // This first read does not go through took: whatever comes is shown as it is, and a null image
    // leaves the window with no picture.
    m_reader.readImage([self, run](ClipboardRead read) {
        if (!self || run != self->m_run)
            return;
        self->m_reading = false;
        self->m_emptyChecks.reset();
        self->m_copied = false;
        self->m_copyFailed = false;
        self->setImage(read.image);
    });
}

void ClipboardImageViewModel::stop()
{
    if (m_stopPolling)
        std::exchange(m_stopPolling, {})();
    // Whatever is still under way belongs to this run and is dropped when it ends.
    ++m_run;
    m_reading = false;
}

void ClipboardImageViewModel::tick()
{
    // A skipped tick leaves m_lastChangeCount as it was, so a change made while drawing, reading
    // or copying is still seen by the first tick after.
    if (!isPolling() || !m_strokes.isEmpty() || m_reading || m_isCopying)
        return;
    const int count = m_reader.changeCount();
    // With emptyChecksBeforeBlank at 5, took sets the countdown to 0, then unchanged ticks store
    // 1, 2, 3 and 4, and the fifth computes 5 and blanks the picture.
    if (count == m_lastChangeCount) {
        if (!m_emptyChecks)
            return;
        const int n = *m_emptyChecks + 1;
        if (n < ClipboardText::emptyChecksBeforeBlank) {
            m_emptyChecks = n;
            return;
        }
        m_emptyChecks.reset();
        m_copied = false;
        m_copyFailed = false;
        m_image = QImage();
        emit changed();
        return;
    }
    // The old count goes along so that took can put it back if the read's result has to be set
    // aside.
    read(m_lastChangeCount);
}

void ClipboardImageViewModel::read(int previousCount)
{
    // The count is recorded before the read, so a change during the read gives a different count
    // and another read on a later tick.
    m_lastChangeCount = m_reader.changeCount();
    m_reading = true;
    QPointer<ClipboardImageViewModel> self(this);
    const int run = m_run;
    m_reader.readImage([self, run, previousCount](ClipboardRead read) {
        if (self && run == self->m_run)
            self->took(read, previousCount);
    });
}

void ClipboardImageViewModel::took(const ClipboardRead &read, int previousCount)
{
    m_reading = false;
    if (!m_strokes.isEmpty() || m_isCopying) {
        // The user began drawing while the picture was read: that picture is not shown now, and
        // the change is looked at again once the strokes are gone.
        m_lastChangeCount = previousCount;
        return;
    }
    // Only PNG reads carry bytes in read.png, so a picture offered in another image type is never
    // taken for our own Copy.
    if (!m_ownPng.isEmpty() && read.png == m_ownPng)
        return; // our own Copy arriving on the clipboard
    if (!read.image.isNull()) {
        m_emptyChecks.reset();
        m_copied = false;
        m_copyFailed = false;
        setImage(read.image);
        return;
    }
    // With no picture shown there is nothing to blank, so no countdown starts.
    if (m_image.isNull())
        return;
    // A further change to something that is not a picture does not restart the countdown.
    if (!m_emptyChecks)
        m_emptyChecks = 0;
}

void ClipboardImageViewModel::setImage(const QImage &image)
{
    m_image = image;
    emit changed();
}

void ClipboardImageViewModel::setTool(ClipboardTool tool)
{
    if (tool == m_tool)
        return;
    m_tool = tool;
    emit changed();
}

void ClipboardImageViewModel::setColor(ClipboardColor color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit changed();
}

void ClipboardImageViewModel::draw(QPointF point, double width)
{
    if (m_image.isNull() || m_isCopying)
        return;
    // The point is held inside the picture, e.g. (1.3, -0.2) becomes (1.0, 0.0).
    const QPointF clamped(std::clamp(point.x(), 0.0, 1.0), std::clamp(point.y(), 0.0, 1.0));
    if (m_isStroking && !m_strokes.isEmpty()) {
        ClipboardStroke &stroke = m_strokes.last();
        // A pen stroke keeps the whole path; any other tool keeps only the first point and the
        // latest one, so the shape follows the drag from where it began.
        if (stroke.tool == ClipboardTool::pen)
            stroke.points.append(clamped);
        else
            stroke.points = {stroke.points.first(), clamped};
        emit changed();
        return;
    }
    // A new stroke takes the tool and colour chosen now; later changes to either do not alter it.
    m_strokes.append(ClipboardStroke{{clamped}, width, m_tool, m_color});
    m_isStroking = true;
    m_copied = false;
    m_copyFailed = false;
    emit changed();
}

void ClipboardImageViewModel::endStroke()
{
    if (!m_isStroking)
        return;
    m_isStroking = false;
    emit changed();
}

void ClipboardImageViewModel::undo()
{
    if (m_isCopying || (!m_isStroking && m_strokes.isEmpty()))
        return;
    // The drag ends as well, so the next draw starts a fresh stroke instead of extending the
    // removed one.
    m_isStroking = false;
    m_copyFailed = false;
    if (!m_strokes.isEmpty())
        m_strokes.removeLast();
    emit changed();
}

void ClipboardImageViewModel::clearDrawing()
{
    if (m_isCopying || (!m_isStroking && m_strokes.isEmpty()))
        return;
    m_isStroking = false;
    m_copyFailed = false;
    m_strokes.clear();
    emit changed();
}

void ClipboardImageViewModel::copyDrawing()
{
    if (!m_clipboard || m_image.isNull() || m_strokes.isEmpty() || m_isCopying)
        return;
    m_isCopying = true;
    m_isStroking = false;
    m_copyFailed = false;
    emit changed();
    struct Result {
        QImage picture;
        QByteArray png;
    };
    // A full-size picture takes far longer to paint and encode than a frame lasts.
    QFuture<Result> rendering = QtConcurrent::run([image = m_image, strokes = m_strokes] {
        Result result;
        result.picture = ClipboardDrawing::render(image, strokes);
        if (!result.picture.isNull())
            result.png = ClipboardDrawing::encode(result.picture);
        return result;
    });
    const int run = m_run;
    // With the model as context, the continuation runs on the model's thread.
    rendering.then(this, [this, run](const Result &result) {
        // Cleared before the run check, so a model that is started again is not left stuck in
        // copying.
        m_isCopying = false;
        if (run != m_run) {
            // Closed meanwhile: nothing is written and nothing shown.
            return;
        }
        if (result.png.isEmpty()) {
            // A null picture means rendering failed; a picture with empty PNG bytes means encoding
            // failed.
            failCopy(result.picture.isNull() ? "the picture could not be drawn" : "the picture could not be encoded");
            return;
        }
        finishCopy(result.picture, result.png);
    });
}

void ClipboardImageViewModel::failCopy(const char *reason)
{
    qCWarning(lcApp, "clipboard window: could not copy the drawing: %s", reason);
    // The strokes are not touched, so the user can press Copy again.
    m_copyFailed = true;
    emit changed();
}

void ClipboardImageViewModel::finishCopy(const QImage &picture, const QByteArray &png)
{
    // m_clipboard is not null here: copyDrawing returns early without a clipboard.
    if (!m_clipboard->setScreenshot(png)) {
        failCopy("the clipboard did not take the picture");
        return;
    }
    m_ownPng = png;
    m_strokes.clear();
    m_isStroking = false;
    // The count is taken again after the write, and the copied PNG that later returns from the
    // clipboard is dropped in took by its match with m_ownPng.
    m_lastChangeCount = m_reader.changeCount();
    m_emptyChecks.reset();
    // The shown picture becomes the rendered one, with the strokes burned in.
    m_image = picture;
    m_copied = true;
    emit changed();
}

namespace ClipboardPolling {

std::function<void()> timer(std::function<void()> tick)
{
    // The timer has no parent; the returned action is what deletes it.
    auto *timer = new QTimer;
    timer->setInterval(ClipboardText::pollInterval);
    // With the timer as context, the connection ends when the timer is deleted.
    QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
    timer->start();
    // If the timer was already destroyed, the QPointer gives null and the delete does nothing.
    return [timer = QPointer<QTimer>(timer)] { delete timer.data(); };
}

} // namespace ClipboardPolling

} // namespace kelvandrum
