#pragma once

#include "update/UpdateInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace kelvandrum {

// The tabs of the settings window, in their order.
enum class SettingsTab { shortcuts, getText };

// What a caller asks of a window it shows. Each kind reads the fields that concern it.
struct WindowRequest {
    SettingsTab tab = SettingsTab::shortcuts; // settings: the tab to show
    std::optional<UpdateInfo> offering{};     // update: an update to offer
    bool checkNow = false;                    // update: start a check in it
    bool takeFocus = true;                    // false: shown without taking the focus (a background offer)
};

// How the controller of a feature makes and keeps its window; only `make` is required.
struct WindowFactory {
    // Makes the window with its view and model (the window owns them); the coordinator sets its
    // title, takes it over and shows it.
    std::function<QWidget *(const WindowRequest &)> make;
    // An open window asked for again, before it comes to the front (the settings window switches
    // its tab, the update window takes an offer).
    std::function<void(QWidget *, const WindowRequest &)> askedAgain;
    // True while the window must not be closed by another window's opening (an update that
    // installs holds off the uninstall window).
    std::function<bool(QWidget *)> busy;
};

// Opens, brings to the front and forgets the app's windows: at most one of each kind; asking again
// for an open window brings it to the front. Each kind is made by the factory its feature's
// controller registered; a kind without one does nothing when asked for. When a window closes, the
// coordinator forgets it, logs it and emits `closed` for whoever listens. Main thread only. Logs
// under "app".
class WindowCoordinator final : public QObject
{
    Q_OBJECT
public:
    enum class Window { permissions, settings, clipboardImage, history, pairing, update, uninstall };
    Q_ENUM(Window)
    static constexpr int windowKinds = 7;

    explicit WindowCoordinator(QObject *parent = nullptr);
    ~WindowCoordinator() override;

    void setFactory(Window window, WindowFactory factory);

    // Opens the window, or brings the open one to the front. No update window while the uninstall
    // window is open (that one comes forward instead); the uninstall window first closes an idle
    // update window and does not open while the update window is busy (that one comes forward).
    void show(Window window, const WindowRequest &request = {});
    // Opens the window, or closes it when it is open (the clipboard window).
    void toggle(Window window);
    // Closes the window now, with its close handling, whether or not it would accept a close request.
    void close(Window window);
    // Closes every open window but the uninstall window, as `close` does.
    void closeAllExceptUninstall();

    bool isOpen(Window window) const;
    QWidget *window(Window window) const;

Q_SIGNALS:
    // After the window has been forgotten: showing its kind again makes a new one.
    void closed(kelvandrum::WindowCoordinator::Window window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void open(Window window, const WindowRequest &request);
    void forget(Window window);
    static void bringToFront(QWidget *widget);

    std::array<WindowFactory, windowKinds> m_factories;
    std::array<QPointer<QWidget>, windowKinds> m_windows;
};

} // namespace kelvandrum
