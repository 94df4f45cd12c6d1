#pragma once

#include "shell/MenuModel.h"
#include "shell/StatusIcon.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <map>
#include <memory>
#include <optional>


class QTimer;
struct xcb_connection_t;

namespace kelvandrum {

// The tray item: shows the icon's looks (running the pulse of `sending`) and, at every click, first
// tells the application, then builds a fresh menu from the lines of that moment and pops it up.
// A chosen line goes back to the application as its action. Main thread only.
class StatusItemController final : public QObject
{
    Q_OBJECT

public:
    // `reduceMotion` says whether the desktop asks for still pictures instead of animation; the
    // default keeps the pulse.
    StatusItemController(std::function<QList<MenuLine>()> menuLines, std::function<void(MenuAction)> perform,
                         std::function<void()> onIconClick, std::function<bool()> reduceMotion = {},
                         QObject *parent = nullptr);
    // An item to show before the application can answer it: clicks do nothing until `setHandlers`.
    explicit StatusItemController(QObject *parent = nullptr);
    ~StatusItemController() override;

    // Hands the item the application's menu lines, actions and click notice.
    void setHandlers(std::function<QList<MenuLine>()> menuLines, std::function<void(MenuAction)> perform,
                     std::function<void()> onIconClick);

    void show(IconState state);
    // Called once a menu has closed without any of its lines chosen (Escape, a click elsewhere).
    void setOnMenuClosedWithoutAction(std::function<void()> handler) { m_onMenuClosedWithoutAction = std::move(handler); }

    // The title a line shows in the menu: outside text (the paired computer's name, a version from
    // the update feed) must never turn a character into a mnemonic, so every "&" is doubled.
    static QString menuTitle(const QString &title);

    // For tests: the tray icon, the menu while it is open, and whether the pulse runs.
    QSystemTrayIcon *trayIcon() const { return m_item.get(); }
    QMenu *openMenuForTesting() const { return m_menu; }
    bool isPulsing() const { return m_pulseTimer != nullptr; }

    // The tray host's text colour where it says it (_NET_SYSTEM_TRAY_COLORS on the window that owns
    // the tray selection of `screen`); none where it does not.
    static std::optional<QColor> trayForeground(xcb_connection_t *connection, int screen = 0);

private:
    static std::optional<QColor> trayForeground();
    static QColor applicationForeground();
    // The frames of a look for the tray's or the desktop's text colour and the motion setting.
    QList<QIcon> looksOf(IconState state);
    void clicked(QSystemTrayIcon::ActivationReason reason);
    void openMenu();
    QMenu *buildMenu(const QList<MenuLine> &lines);

    std::unique_ptr<QSystemTrayIcon> m_item;
    std::function<QList<MenuLine>()> m_menuLines;
    std::function<void(MenuAction)> m_perform;
    std::function<void()> m_onIconClick;
    std::function<bool()> m_reduceMotion;
    std::function<void()> m_onMenuClosedWithoutAction;
    // Counts the menus opened; a menu replaced by a newer one does not report its closing.
    quint64 m_menusOpened = 0;
    QTimer *m_pulseTimer = nullptr;     // child of this object
    QPointer<QMenu> m_menu;             // the open menu; deleted when it closes
    // The looks drawn so far, for the text colour and motion setting they were drawn with.
    std::map<IconState, QList<QIcon>> m_looks;
    QColor m_looksForeground;
    bool m_looksReduceMotion = false;
    StatusIcon::Halo m_looksHalo = StatusIcon::Halo::none;
};

} // namespace kelvandrum
