/*
 * Keeps one slot per window kind for its registered factory and a guarded pointer to its open
 * window, both indexed by the enum's value. show applies the update/uninstall exclusions first. It
 * then either presents an open window again (askedAgain, then front or raise) or makes one through
 * open. A window leaves its slot only through forget. That is reached from close directly, or from
 * the event filter one queued turn after a Close event. forget deletes the window later and emits
 * closed.
 */
#include "WindowCoordinator.h"

#include "clipboard/ClipboardText.h"

#include "base/AppInfo.h"
#include "base/Log.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QThread>

namespace kelvandrum {

namespace {

// Indexed by the Window value, so both tables must keep the enum's order.
constexpr const char *openedLines[] = {"permission window opened", "settings window opened",
                                       "clipboard window opened",  "history window opened",
                                       "pair window opened",       "update window opened",
                                       "uninstall window opened"};
constexpr const char *closedLines[] = {"permission window closed", "settings window closed",
                                       "clipboard window closed",  "history window closed",
                                       "pair window closed",       "update window closed",
                                       "uninstall window closed"};

// Relies on the enum running from zero to windowKinds minus one, the size of both arrays.
int indexOf(WindowCoordinator::Window window)
{
    return int(window);
}

QString titleOf(WindowCoordinator::Window window)
{
    using Window = WindowCoordinator::Window;
    switch (window) {
    case Window::permissions:
        return QString::fromLatin1(AppInfo::appName) + QStringLiteral(" setup");
    case Window::settings:
        return SettingsText::windowTitle();
    case Window::clipboardImage:
        return ClipboardText::windowTitle();
    case Window::history:
        return QStringLiteral("Screenshot history");
    case Window::pairing:
        return QStringLiteral("Pair with a computer");
    case Window::update:
        return QStringLiteral("Update ") + QString::fromLatin1(AppInfo::appName);
    case Window::uninstall:
        break; // follows its model's state: the window sets it itself
    }
    // An empty title makes open leave the widget's own title as it is.
    return {};
}

} // namespace

WindowCoordinator::WindowCoordinator(QObject *parent) : QObject(parent) {}

WindowCoordinator::~WindowCoordinator()
{
    // Windows still open are deleted at once, with the filter removed first so it no longer refers
    // to this object.
    for (QPointer<QWidget> &window : m_windows) {
        if (window) {
            window->removeEventFilter(this);
            delete window.data();
        }
    }
}

void WindowCoordinator::setFactory(Window window, WindowFactory factory)
{
    m_factories[indexOf(window)] = std::move(factory);
}

bool WindowCoordinator::isOpen(Window window) const
{
    return !m_windows[indexOf(window)].isNull();
}

QWidget *WindowCoordinator::window(Window window) const
{
    return m_windows[indexOf(window)];
}

void WindowCoordinator::bringToFront(QWidget *widget)
{
    // A minimised window asked for again comes back: showing and activating it alone leaves it an
    // icon, with the focus where it was.
    if (widget->isMinimized())
        widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void WindowCoordinator::show(Window kind, const WindowRequest &request)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // While the uninstall window is open, no update window opens: the uninstall one comes forward
    // and the request is dropped.
    if (kind == Window::update) {
        if (QWidget *uninstall = window(Window::uninstall))
            return bringToFront(uninstall);
    }
    if (kind == Window::uninstall && !isOpen(Window::uninstall)) {
        QWidget *update = window(Window::update);
        const WindowFactory &updateFactory = m_factories[indexOf(Window::update)];
        // A busy update window keeps the uninstall window from opening at all; an idle one is
        // closed further down, just before the uninstall window is made.
        if (update && updateFactory.busy && updateFactory.busy(update))
            return bringToFront(update);
    }
    if (QWidget *open = window(kind)) {
        // askedAgain runs before the window comes forward, so a new offer is in place when it is
        // seen; takeFocus false only raises it.
        if (const WindowFactory &factory = m_factories[indexOf(kind)]; factory.askedAgain)
            factory.askedAgain(open, request);
        if (request.takeFocus)
            bringToFront(open);
        else
            open->raise();
        return;
    }
    // This check comes before the update window is closed, so an uninstall kind without make
    // leaves the update window alone.
    if (!m_factories[indexOf(kind)].make)
        return;
    if (kind == Window::uninstall)
        close(Window::update);
    open(kind, request);
}

void WindowCoordinator::toggle(Window kind)
{
    if (isOpen(kind))
        close(kind);
    else
        show(kind);
}

void WindowCoordinator::open(Window kind, const WindowRequest &request)
{
    // A factory returning null leaves the slot empty and logs nothing.
    QWidget *widget = m_factories[indexOf(kind)].make(request);
    if (!widget)
        return;
    if (const QString title = titleOf(kind); !title.isEmpty())
        widget->setWindowTitle(title);
    // Closing hides the window; the coordinator deletes it once it has forgotten it.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    widget->installEventFilter(this);
    m_windows[indexOf(kind)] = widget;
    qCInfo(lcApp, "%s", openedLines[indexOf(kind)]);
    if (request.takeFocus) {
        bringToFront(widget);
    } else {
        // Shown without taking the focus from the user's current application.
        widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
        widget->show();
        widget->raise();
    }
}

void WindowCoordinator::closeAllExceptUninstall()
{
    for (const Window kind : {Window::pairing, Window::permissions, Window::settings, Window::history,
                              Window::clipboardImage, Window::update})
        close(kind);
}

void WindowCoordinator::close(Window kind)
{
    // Not a request the window may refuse (an update window refuses the user while it works): the
    // window goes, with its close handling run now.
    if (QWidget *widget = window(kind)) {
        // Hiding sends no Close event, so the window is forgotten here directly rather than
        // through the filter.
        widget->hide();
        forget(kind);
    }
}

bool WindowCoordinator::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close) {
        // A linear search over the seven slots finds the widget's kind; a filtered widget in no
        // slot is ignored.
        for (int i = 0; i < windowKinds; ++i) {
            if (m_windows[i] == watched) {
                // After the close has gone through: a window may still refuse it.
                QWidget *widget = m_windows[i];
                QMetaObject::invokeMethod(
                    this,
                    [this, i, w = QPointer<QWidget>(widget)] {
                        // Forgotten only if still hidden and still in its slot. A refused close
                        // leaves the window visible, and one forgotten meanwhile by close() is no
                        // longer in the slot.
                        if (w && !w->isVisible() && m_windows[i] == w)
                            forget(Window(i));
                    },
                    Qt::QueuedConnection);
                break;
            }
        }
    }
    // The event is never consumed here, so the window's own close handling still decides.
    return QObject::eventFilter(watched, event);
}

void WindowCoordinator::forget(Window kind)
{
    QPointer<QWidget> &slot = m_windows[indexOf(kind)];
    QWidget *widget = slot;
    // The slot is cleared before the deletion and the closed signal, so a listener that shows this
    // kind again gets a new window.
    slot = nullptr;
    widget->removeEventFilter(this);
    widget->deleteLater();
    qCInfo(lcApp, "%s", closedLines[indexOf(kind)]);
    Q_EMIT closed(kind);
}

} // namespace kelvandrum
