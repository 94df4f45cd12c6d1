#include "WindowCoordinator.h"

#include "base/AppInfo.h"
#include "base/Log.h"

#include <QCloseEvent>
#include <QGuiApplication>

namespace kelvandrum {

namespace {

constexpr const char *openedLines[] = {"permission window opened", "settings window opened",
                                       "clipboard window opened",  "history window opened",
                                       "pair window opened",       "update window opened",
                                       "uninstall window opened"};
constexpr const char *closedLines[] = {"permission window closed", "settings window closed",
                                       "clipboard window closed",  "history window closed",
                                       "pair window closed",       "update window closed",
                                       "uninstall window closed"};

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
        return QStringLiteral("Settings");
    case Window::clipboardImage:
        return QStringLiteral("Clipboard image");
    case Window::history:
        return QStringLiteral("Screenshot history");
    case Window::pairing:
        return QStringLiteral("Pair with a computer");
    case Window::update:
        return QStringLiteral("Update ") + QString::fromLatin1(AppInfo::appName);
    case Window::uninstall:
        break; // follows its model's state: the window sets it itself
    }
    return {};
}

} // namespace

WindowCoordinator::WindowCoordinator(std::function<void()> onPairWindowClosed, QObject *parent)
    : QObject(parent), m_onPairWindowClosed(std::move(onPairWindowClosed))
{
}

WindowCoordinator::~WindowCoordinator()
{
    for (QPointer<QWidget> &window : m_windows) {
        if (window) {
            window->removeEventFilter(this);
            delete window.data();
        }
    }
}

void WindowCoordinator::setFactory(Window window, Factory factory)
{
    m_factories[indexOf(window)] = std::move(factory);
}

void WindowCoordinator::setSettingsFactory(SettingsFactory factory)
{
    m_settingsFactory = std::move(factory);
}

void WindowCoordinator::setSettingsTabSwitcher(std::function<void(QWidget *, SettingsTab)> switcher)
{
    m_switchTab = std::move(switcher);
}

void WindowCoordinator::setOnPermissionWindowClosed(std::function<void()> callback)
{
    m_onPermissionWindowClosed = std::move(callback);
}

void WindowCoordinator::setOnSettingsWindowClosed(std::function<void()> callback)
{
    m_onSettingsWindowClosed = std::move(callback);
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
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void WindowCoordinator::open(Window window, QWidget *widget, bool takeFocus)
{
    if (const QString title = titleOf(window); !title.isEmpty())
        widget->setWindowTitle(title);
    // Closing hides the window; the coordinator deletes it once it has forgotten it.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    widget->installEventFilter(this);
    m_windows[indexOf(window)] = widget;
    qCInfo(lcApp, "%s", openedLines[indexOf(window)]);
    if (takeFocus) {
        bringToFront(widget);
    } else {
        // Shown without taking the focus from the user's current application.
        widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
        widget->show();
        widget->raise();
    }
}

void WindowCoordinator::showPermissionWindow()
{
    if (QWidget *open = window(Window::permissions))
        return bringToFront(open);
    if (const Factory &make = m_factories[indexOf(Window::permissions)])
        open(Window::permissions, make());
}

void WindowCoordinator::showSettingsWindow(SettingsTab tab)
{
    if (QWidget *open = window(Window::settings)) {
        if (m_switchTab)
            m_switchTab(open, tab);
        return bringToFront(open);
    }
    if (m_settingsFactory)
        open(Window::settings, m_settingsFactory(tab));
}

void WindowCoordinator::showHistoryWindow()
{
    if (QWidget *open = window(Window::history))
        return bringToFront(open);
    if (const Factory &make = m_factories[indexOf(Window::history)])
        open(Window::history, make());
}

void WindowCoordinator::showPairWindow()
{
    if (QWidget *open = window(Window::pairing))
        return bringToFront(open);
    if (const Factory &make = m_factories[indexOf(Window::pairing)])
        open(Window::pairing, make());
}

void WindowCoordinator::toggleClipboardWindow()
{
    if (isOpen(Window::clipboardImage)) {
        closeDirectly(Window::clipboardImage);
        return;
    }
    if (const Factory &make = m_factories[indexOf(Window::clipboardImage)])
        open(Window::clipboardImage, make());
}

void WindowCoordinator::showUpdateWindow(bool checkNow, bool takeFocus)
{
    Q_UNUSED(checkNow);
    // No update window while uninstalling.
    if (QWidget *uninstall = window(Window::uninstall))
        return bringToFront(uninstall);
    if (QWidget *open = window(Window::update)) {
        if (takeFocus)
            bringToFront(open);
        else
            open->raise();
        return;
    }
    if (const Factory &make = m_factories[indexOf(Window::update)])
        open(Window::update, make(), takeFocus);
}

void WindowCoordinator::showUninstallWindow()
{
    if (QWidget *open = window(Window::uninstall))
        return bringToFront(open);
    if (const Factory &make = m_factories[indexOf(Window::uninstall)]) {
        closeDirectly(Window::update);
        open(Window::uninstall, make());
    }
}

void WindowCoordinator::closeAllExceptUninstall()
{
    for (const Window kind : {Window::pairing, Window::permissions, Window::settings, Window::history,
                              Window::clipboardImage, Window::update})
        closeDirectly(kind);
}

void WindowCoordinator::closeDirectly(Window kind)
{
    // Not a request the window may refuse (an update window refuses the user while it works): the
    // window goes, with its close handling run now.
    if (QWidget *widget = window(kind)) {
        widget->hide();
        closed(kind);
    }
}

bool WindowCoordinator::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close) {
        for (int i = 0; i < windowKinds; ++i) {
            if (m_windows[i] == watched) {
                // After the close has gone through: a window may still refuse it.
                QWidget *widget = m_windows[i];
                QMetaObject::invokeMethod(
                    this,
                    [this, i, w = QPointer<QWidget>(widget)] {
                        if (w && !w->isVisible() && m_windows[i] == w)
                            closed(Window(i));
                    },
                    Qt::QueuedConnection);
                break;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowCoordinator::closed(Window window)
{
    QPointer<QWidget> &slot = m_windows[indexOf(window)];
    QWidget *widget = slot;
    slot = nullptr;
    widget->removeEventFilter(this);
    widget->deleteLater();
    qCInfo(lcApp, "%s", closedLines[indexOf(window)]);
    switch (window) {
    case Window::pairing:
        if (m_onPairWindowClosed)
            m_onPairWindowClosed();
        break;
    case Window::permissions:
        if (m_onPermissionWindowClosed)
            m_onPermissionWindowClosed();
        break;
    case Window::settings:
        if (m_onSettingsWindowClosed)
            m_onSettingsWindowClosed();
        break;
    default:
        break;
    }
}

} // namespace kelvandrum
