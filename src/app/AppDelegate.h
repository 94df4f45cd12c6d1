#pragma once

#include "base/ShortcutRegistering.h"
#include "shell/StatusItemController.h"
#include "WindowCoordinator.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kelvandrum {

class Advertising;
class ClipboardPort;
class ClipboardWindowController;
class DailyJobsController;
class FirstRunController;
class HistoryStore;
class IconStateModel;
class KeyAccessWatch;
class KeyStore;
class LoginItemPort;
class MacFinding;
class PairingController;
class NoticePort;
class PermissionChecking;
class ReceivedStore;
class ReceiverController;
class ScreenCapturing;
class ScreenPermission;
class ScreenshotReceiver;
class SendController;
class SettingsWindowController;
class SettingsStore;
class ShortcutsController;
class UpdateController;
class UninstallController;
class UninstallSystem;
enum class MenuAction;
struct MenuLine;

// Everything the app uses that talks to the system, made by the entry point (the real adapters) or
// by a test (fakes). Every reference outlives the delegate, which hands each controller only the
// members its feature uses.
struct AppServices {
    SettingsStore &settings;
    KeyStore &keys;   // pairing keys
    KeyStore &aiKeys; // the AI key
    ReceivedStore &store;
    HistoryStore &history;
    ClipboardPort &clipboard;
    NoticePort &notices;
    std::function<void()> requestNoticePermission;
    LoginItemPort &loginItem;
    ScreenCapturing &capturer;             // keeps the user's focus
    std::function<void()> noteIconClicked; // tells the capturer the status item was clicked
    ScreenPermission &screenPermission;
    PermissionChecking &permissions;
    MacFinding &screenshotFinder; // browses the screenshot service type
    MacFinding &pairingFinder;    // browses the pairing service type
    Advertising *advertising;
    // Makes the global shortcuts; the delegate makes them once, during start-up.
    std::function<std::unique_ptr<ShortcutRegistering>(std::function<void(ShortcutAction)>)> makeShortcuts;
    QNetworkAccessManager *network;
    bool runsFromAppBundle = false;
    std::optional<QString> runningVersion;
    // Opens a web page; false when nothing could open it.
    std::function<bool(const QUrl &)> openUrl;
    std::function<void()> terminate;
    // Seconds between daily jobs; a test shortens it.
    double dailyInterval = 86'400.0;
    // Where the receiver listens; a test keeps it on the loopback interface.
    QHostAddress receiverAddress = QHostAddress::Any;
    // Says when pairing keys that could not be read may have become readable; may be none.
    KeyAccessWatch *keyAccess = nullptr;
    // The running program's path: the update's test of the installed copy.
    QString executablePath = {};
    // Where the update keeps its work folders: a private folder of ours.
    QString updateWorkBase = {};
    // Tells the capturer the status item's menu closed without an action.
    std::function<void()> menuClosedWithoutAction = {};
    // Makes the system side of an uninstall over its stop-work action; none: the uninstall window
    // opens but removes nothing.
    std::function<std::unique_ptr<UninstallSystem>(std::function<void()> stopWork)> makeUninstallSystem = {};
    // Withdraws the notices shown so far; called when an uninstall stops everything.
    std::function<void()> removeDeliveredNotices = {};
    // The status item the entry point showed before making the rest; none: the delegate makes it.
    std::unique_ptr<StatusItemController> statusItem = {};
    // Opens a folder and says later whether it was shown; none: folders never open.
    std::function<void(const QUrl &folder, std::function<void(bool shown)> done)> openFolder = {};
};

// The composition root: takes over the status item (or makes it), makes the window coordinator and one controller per
// feature (receiver, pairing, sending, shortcuts, first run, daily jobs, uninstall), each given only what it
// uses; routes the menu's actions and the shortcuts to them; and stops them in one order on
// uninstall and on quit. Each controller owns the lifetimes of its feature and registers its
// windows' factories with the coordinator. Main thread. Logs under "app".
class AppDelegate final : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(AppServices services, QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // The one road out, before the event loop ends: the work of every feature stops.
    void applicationWillTerminate();
    // After the event loop ended, within the quit's one deadline: lets the stopped work that must
    // end on both computers end (a join the other computer may be saving), running the event loop
    // meanwhile without user input. Gives whether it all ended.
    bool letStoppedWorkEnd(QDeadlineTimer deadline);
    // The one wait of the quit, and of an uninstall's stop for a pairing under way.
    static constexpr int stopWaitMilliseconds = 2000;

    void perform(MenuAction action);
    void takeScreenshot();
    void getText();
    QList<MenuLine> currentMenuLines() const;
    // Stops everything for an uninstall; only quitting works afterwards.
    void stopEverything();

    StatusItemController *statusController() const { return m_statusController.get(); }
    WindowCoordinator *windows() const { return m_windows.get(); }
    PairingController *pairing() const { return m_pairing.get(); }
    ShortcutsController *shortcuts() const { return m_shortcuts.get(); }
    DailyJobsController *dailyJobs() const { return m_dailyJobs.get(); }
    UpdateController *updates() const { return m_update.get(); }
    UninstallController *uninstall() const { return m_uninstall.get(); }
    ScreenshotReceiver *receiver() const;
    bool uninstalled() const { return m_uninstalled; }

private:
    // The windows that belong to no feature's controller: the screenshot history and the permissions.
    void registerWindows();
    void openReceivedFolder();
    void stopFeatureWork(bool uninstalling);

    AppServices m_services;
    // Declared before the controllers, which use them: destroyed after them.
    std::unique_ptr<StatusItemController> m_statusController;
    std::unique_ptr<IconStateModel> m_iconModel;
    std::unique_ptr<WindowCoordinator> m_windows;
    std::unique_ptr<ReceiverController> m_receiver;
    std::unique_ptr<PairingController> m_pairing;
    std::unique_ptr<SendController> m_send;
    std::unique_ptr<ShortcutsController> m_shortcuts;
    // After the global shortcuts: the settings window goes before them.
    std::unique_ptr<SettingsWindowController> m_settingsWindow;
    std::unique_ptr<ClipboardWindowController> m_clipboardWindow;
    std::unique_ptr<DailyJobsController> m_dailyJobs;
    std::unique_ptr<FirstRunController> m_firstRun;
    std::unique_ptr<UpdateController> m_update;
    std::unique_ptr<UninstallController> m_uninstall;
    bool m_uninstalled = false;
};

} // namespace kelvandrum
