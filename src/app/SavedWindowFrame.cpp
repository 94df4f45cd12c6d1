/*
 * Remembers a window's frame across openings. keep centres the window, restores a saved frame that
 * still fits a screen, and installs the keeper as the window's event filter. Moves and resizes of
 * the visible window restart a single-shot timer, so a drag ends in one write, and a hide flushes
 * a pending write at once. save writes only a valid frame that differs from the last one written
 * or restored.
 */
#include "SavedWindowFrame.h"

#include "base/SettingsStore.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <chrono>

namespace kelvandrum {

namespace {

// A drag moves the window many times a second; the settings file is written once it rests.
constexpr std::chrono::milliseconds saveDelay{400};

} // namespace

SavedWindowFrame::SavedWindowFrame(QWidget *window, SettingsStore &settings, QString name)
    : QObject(window)
    , m_window(window)
    , m_settings(settings)
    , m_name(std::move(name))
{
    m_saveSoon.setSingleShot(true);
    m_saveSoon.setInterval(saveDelay);
    connect(&m_saveSoon, &QTimer::timeout, this, &SavedWindowFrame::save);
}

SavedWindowFrame *SavedWindowFrame::keep(QWidget *window, SettingsStore &settings, QString name)
{
    auto *keeper = new SavedWindowFrame(window, settings, std::move(name));
    // Without a primary screen, the window keeps its current geometry before any saved frame is
    // tried.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect centred(QPoint(), window->size());
        centred.moveCenter(screen->availableGeometry().center());
        window->setGeometry(centred);
    }
    const std::optional<QRect> saved = settings.windowFrame(keeper->m_name);
    // The saved frame must lie wholly inside one screen's geometry. A frame that spans two
    // screens, or lies on a screen no longer attached, is ignored, and the centred frame stays.
    if (saved && fitsAScreen(*saved)) {
        window->setGeometry(*saved);
        // The restored frame is recorded as already saved, so saving that same frame later writes
        // nothing.
        keeper->m_saved = *saved;
    }
    window->installEventFilter(keeper);
    return keeper;
}

bool SavedWindowFrame::fitsAScreen(const QRect &frame)
{
    if (!frame.isValid())
        return false;
    const QList<QScreen *> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QScreen *screen) { return screen->geometry().contains(frame); });
}

bool SavedWindowFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // Only the frame of a window on screen is the user's; the moves before it shows are ours.
            if (m_window->isVisible())
                m_saveSoon.start();
            break;
        case QEvent::Hide:
            // Only a pending save is flushed; with no move since the last write, hiding writes
            // nothing.
            if (m_saveSoon.isActive()) {
                m_saveSoon.stop();
                save();
            }
            break;
        default:
            break;
        }
    }
    // Events always pass on unchanged; the filter only watches them.
    return QObject::eventFilter(watched, event);
}

void SavedWindowFrame::save()
{
    // m_window is a QPointer, so it is null once the window is gone, and nothing is saved.
    if (!m_window)
        return;
    const QRect frame = m_window->geometry();
    if (frame == m_saved || !frame.isValid())
        return;
    m_saved = frame;
    m_settings.setWindowFrame(m_name, frame);
}

} // namespace kelvandrum
