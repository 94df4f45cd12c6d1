#include "shell/StatusItemController.h"

#include "base/AppInfo.h"
#include "base/Log.h"
#include "shell/Theme.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <QWidgetAction>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kelvandrum {

namespace {

// A status line whose first character is coloured: a plain menu entry can only take one colour, so
// the line is a label. The label is disabled like every status line, so the rest of the title takes
// the disabled text colour of the style; the title is escaped, it may hold a peer's name.
QWidgetAction *dotLine(const MenuLine &line, QMenu *menu)
{
    auto *action = new QWidgetAction(menu);
    action->setText(StatusItemController::menuTitle(line.text));
    auto *label = new QLabel;
    label->setTextFormat(Qt::RichText);
    const QString first = line.text.left(1);
    label->setText(QStringLiteral("<span style=\"color:%1\">%2</span>%3")
                       .arg(Theme::ok().name(QColor::HexRgb), first.toHtmlEscaped(),
                            line.text.mid(1).toHtmlEscaped()));
    label->setFont(menu->font());
    // Start the title where the items' titles start: past the frame and the check column, measured
    // as the default (Fusion) style lays a menu item out.
    QStyle *style = menu->style();
    const int edge = style->pixelMetric(QStyle::PM_MenuHMargin, nullptr, menu)
        + style->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu);
    const int checkColumn = qMax(21, style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu));
    label->setContentsMargins(edge + 2 + checkColumn + 3, 3, edge + 4, 3);
    action->setDefaultWidget(label);
    action->setEnabled(false);
    return action;
}

} // namespace

StatusItemController::StatusItemController(std::function<QList<MenuLine>()> menuLines,
                                           std::function<void(MenuAction)> perform,
                                           std::function<void()> onIconClick, std::function<bool()> reduceMotion,
                                           QObject *parent)
    : StatusItemController(parent)
{
    m_reduceMotion = std::move(reduceMotion);
    setHandlers(std::move(menuLines), std::move(perform), std::move(onIconClick));
}

StatusItemController::StatusItemController(QObject *parent)
    : QObject(parent)
    , m_item(std::make_unique<QSystemTrayIcon>())
{
    // No tray host yet is not the end: Qt docks the icon as soon as one appears (a panel started
    // after the app at login).
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCCritical(lcApp, "status item has no button");
    m_item->setToolTip(QString::fromLatin1(AppInfo::appName));
    // No context menu is set: Qt would show a stale one of its own. Both buttons open a fresh menu.
    connect(m_item.get(), &QSystemTrayIcon::activated, this, &StatusItemController::clicked);
}

StatusItemController::~StatusItemController()
{
    delete m_menu;
}

void StatusItemController::setHandlers(std::function<QList<MenuLine>()> menuLines,
                                       std::function<void(MenuAction)> perform, std::function<void()> onIconClick)
{
    m_menuLines = std::move(menuLines);
    m_perform = std::move(perform);
    m_onIconClick = std::move(onIconClick);
}

QString StatusItemController::menuTitle(const QString &title)
{
    QString escaped = title;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

void StatusItemController::show(IconState state)
{
    if (m_pulseTimer) {
        m_pulseTimer->stop();
        delete m_pulseTimer;
        m_pulseTimer = nullptr;
    }
    const QList<QIcon> icons = looksOf(state);
    if (icons.isEmpty())
        return;
    m_item->setIcon(icons.constFirst());
    if (!m_item->isVisible())
        m_item->show();
    if (icons.size() < 2)
        return;
    m_pulseTimer = new QTimer(this);
    m_pulseTimer->setInterval(int(StatusIcon::pulseFrameInterval * 1000));
    connect(m_pulseTimer, &QTimer::timeout, this, [this, icons, index = qsizetype(0)]() mutable {
        index = (index + 1) % icons.size();
        m_item->setIcon(icons.at(index));
    });
    m_pulseTimer->start();
}

QList<QIcon> StatusItemController::looksOf(IconState state)
{
    const bool reduceMotion = m_reduceMotion && m_reduceMotion();
    // In the tray's own text colour where the tray says it; else in the application's text colour
    // with a contrasting ring, which reads on a light and on a dark panel alike.
    const std::optional<QColor> tray = trayForeground();
    const QColor foreground = tray.value_or(applicationForeground());
    const StatusIcon::Halo halo = tray ? StatusIcon::Halo::none : StatusIcon::Halo::contrasting;
    if (reduceMotion != m_looksReduceMotion || foreground != m_looksForeground || halo != m_looksHalo) {
        m_looks.clear();
        m_looksReduceMotion = reduceMotion;
        m_looksForeground = foreground;
        m_looksHalo = halo;
    }
    // Each look is drawn once and shown again as the same picture: the tray scales every picture
    // it has not seen into Qt's process-wide pixmap cache, so a look drawn anew at every send
    // left a scaled copy behind each time.
    const auto found = m_looks.find(state);
    if (found != m_looks.end())
        return found->second;
    const QList<QImage> frames = StatusIcon::frames(state, reduceMotion, foreground, halo);
    if (frames.constFirst().isNull())
        return {};
    QList<QIcon> icons;
    for (const QImage &frame : frames)
        icons.append(QIcon(QPixmap::fromImage(frame)));
    m_looks.emplace(state, icons);
    return icons;
}

QColor StatusItemController::applicationForeground()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

std::optional<QColor> StatusItemController::trayForeground()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Qt's other platforms may answer with no connection (offscreen) or with another display's.
    if (!x11 || !x11->connection() || QGuiApplication::platformName() != QStringLiteral("xcb"))
        return std::nullopt;
    return trayForeground(x11->connection());
}

std::optional<QColor> StatusItemController::trayForeground(xcb_connection_t *connection, int screen)
{
    const auto atom = [connection](const QByteArray &name) -> xcb_atom_t {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
    const xcb_atom_t colors = atom("_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colors == XCB_ATOM_NONE)
        return std::nullopt;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr), &std::free);
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return std::nullopt;
    // Twelve cardinals, 0 to 65535: red, green and blue of the foreground, then of error, warning
    // and success. Only the foreground is used.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, owner->owner, colors, XCB_ATOM_CARDINAL, 0, 12),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12)
        return std::nullopt;
    const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    const auto channel = [](std::uint32_t value) { return float(std::min<std::uint32_t>(value, 65535) / 65535.0); };
    return QColor::fromRgbF(channel(values[0]), channel(values[1]), channel(values[2]));
}

void StatusItemController::clicked(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
        return;
    if (!m_menuLines)
        return;
    m_onIconClick();
    openMenu();
}

void StatusItemController::openMenu()
{
    if (m_menu) {
        m_menu->hide();
        delete m_menu;
    }
    m_menu = buildMenu(m_menuLines());
    // Dropped once closed, so that the next click builds the menu again from fresh state. A chosen
    // action is triggered before this runs.
    connect(m_menu, &QMenu::aboutToHide, m_menu, &QObject::deleteLater);
    // Qt hides the menu first and triggers the chosen line right after, in the same pass: whether a
    // line was chosen is known on the next pass of the event loop.
    const quint64 opened = ++m_menusOpened;
    auto chosen = std::make_shared<bool>(false);
    connect(m_menu, &QMenu::triggered, this, [chosen] { *chosen = true; });
    connect(m_menu, &QMenu::aboutToHide, this, [this, opened, chosen] {
        QTimer::singleShot(0, this, [this, opened, chosen] {
            if (!*chosen && opened == m_menusOpened && m_onMenuClosedWithoutAction)
                m_onMenuClosedWithoutAction();
        });
    });
    m_menu->popup(QCursor::pos());
}

QMenu *StatusItemController::buildMenu(const QList<MenuLine> &lines)
{
    auto *menu = new QMenu;
    for (const MenuLine &line : lines) {
        switch (line.kind) {
        case MenuLine::Kind::divider:
            menu->addSeparator();
            break;
        case MenuLine::Kind::status:
            if (line.okDot) {
                menu->addAction(dotLine(line, menu));
            } else {
                QAction *action = menu->addAction(menuTitle(line.text));
                action->setEnabled(false);
            }
            break;
        case MenuLine::Kind::item: {
            QString title = menuTitle(line.text);
            // Text after a tab is drawn as the line's shortcut, in the desktop's spelling.
            if (line.shortcut) {
                if (const auto combination = MenuKeyEquivalent::forShortcut(*line.shortcut))
                    title += QLatin1Char('\t') + MenuKeyEquivalent::text(*combination);
            }
            QAction *action = menu->addAction(title);
            action->setCheckable(line.checked);
            action->setChecked(line.checked);
            connect(action, &QAction::triggered, this, [this, chosen = line.action] { m_perform(chosen); });
            break;
        }
        }
    }
    return menu;
}

} // namespace kelvandrum
