#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

namespace kelvandrum {

// The tabs of the settings window, in their order.
enum class SettingsTab { shortcuts, getText };

// Opens, brings to the front and forgets the app's windows: at most one of each kind; asking again
// for an open window brings it to the front. Each kind is made by a factory that gives the window
// with its view and model (the window owns them); a kind whose factory is not set yet does nothing
// when asked for. When any window closes, the coordinator forgets it, logs it and calls the
// callback set for that kind. Main thread only. Logs under "app".
class WindowCoordinator final : public QObject
{
    Q_OBJECT
public:
    enum class Window { permissions, settings, clipboardImage, history, pairing, update, uninstall };
    static constexpr int windowKinds = 7;

    // Makes a window; the coordinator sets its title, takes it over and shows it.
    using Factory = std::function<QWidget *()>;
    using SettingsFactory = std::function<QWidget *(SettingsTab)>;

    explicit WindowCoordinator(std::function<void()> onPairWindowClosed, QObject *parent = nullptr);
    ~WindowCoordinator() override;

    void setFactory(Window window, Factory factory);
    void setSettingsFactory(SettingsFactory factory);
    // Called when an open settings window is asked for another tab.
    void setSettingsTabSwitcher(std::function<void(QWidget *, SettingsTab)> switcher);
    void setOnPermissionWindowClosed(std::function<void()> callback);
    void setOnSettingsWindowClosed(std::function<void()> callback);

    void showPermissionWindow();
    void showSettingsWindow(SettingsTab tab);
    void showHistoryWindow();
    void showPairWindow();
    void toggleClipboardWindow();
    void showUpdateWindow(bool checkNow, bool takeFocus);
    void showUninstallWindow();
    // Closes every open window but the uninstall window, each with its close handling, at once and
    // whether or not the window would accept a close request.
    void closeAllExceptUninstall();

    bool isOpen(Window window) const;
    QWidget *window(Window window) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void open(Window window, QWidget *widget, bool takeFocus = true);
    void closeDirectly(Window window);
    void closed(Window window);
    static void bringToFront(QWidget *widget);

    std::array<Factory, windowKinds> m_factories;
    SettingsFactory m_settingsFactory;
    std::function<void(QWidget *, SettingsTab)> m_switchTab;
    std::array<QPointer<QWidget>, windowKinds> m_windows;
    std::function<void()> m_onPairWindowClosed;
    std::function<void()> m_onPermissionWindowClosed;
    std::function<void()> m_onSettingsWindowClosed;
};

} // namespace kelvandrum
