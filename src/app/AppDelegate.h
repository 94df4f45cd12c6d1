#pragma once

#include "base/FirstRunSetup.h"
#include "base/ShortcutRegistering.h"
#include "link/TaskKeeper.h"
#include "WindowCoordinator.h"

#include <QFuture>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace kelvandrum {

class Advertising;
class ClipboardPort;
class HistoryStore;
class IconStateModel;
class KeyStore;
class LoginItemPort;
class MacFinding;
class MacWatch;
class NoticePort;
class PermissionChecking;
class ReceivedStore;
class ReceiveFlow;
class ScreenCapturing;
class ScreenPermission;
class ScreenshotReceiver;
class ScreenshotSending;
class SendFlow;
class SettingsStore;
class StatusItemController;
class TextReading;
class UninstallController;
class UninstallSystem;
enum class MenuAction;
struct MenuLine;

// Everything the delegate uses that talks to the system, made by the entry point (the real
// adapters) or by a test (fakes). Every reference outlives the delegate.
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
    std::function<void(const QUrl &)> openUrl;
    std::function<void()> terminate;
    // Seconds between daily jobs; a test shortens it.
    double dailyInterval = 86'400.0;
    // Where the receiver listens; a test keeps it on the loopback interface.
    QHostAddress receiverAddress = QHostAddress::Any;
    // Makes the system side of an uninstall over its stop-work action; none: the uninstall window
    // opens but removes nothing.
    std::function<std::unique_ptr<UninstallSystem>(std::function<void()> stopWork)> makeUninstallSystem = {};
    // Withdraws the notices shown so far; called when an uninstall stops everything.
    std::function<void()> removeDeliveredNotices = {};
};

// The composition root: owns every long-lived object, starts the background work at launch,
// carries out the menu actions and shortcuts, runs the daily jobs and the first-run steps, and
// stops everything on quit or uninstall. Main thread. Logs under "app".
class AppDelegate final : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(AppServices services, QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    void perform(MenuAction action);
    void takeScreenshot();
    void getText();
    QList<MenuLine> currentMenuLines() const;
    ShortcutMap savedShortcuts() const;
    void pairingChanged();
    // Stops everything for an uninstall; only quitting works afterwards.
    void stopEverything();

    StatusItemController *statusController() const { return m_statusController.get(); }
    WindowCoordinator *windows() const { return m_windows.get(); }
    ScreenshotReceiver *receiver() const { return m_receiver.get(); }
    UninstallController *uninstall() const { return m_uninstall.get(); }
    bool pairedFound() const { return m_pairedFound; }
    bool uninstalled() const { return m_uninstalled; }

private:
    void applySavedShortcuts();
    void startReceiver();
    void watchPairedMac();
    void startDailyJobs();
    void runCleanUps();
    void startFirstRunSetup(TextReading *textReader);
    void nextFirstRunStep();
    void openReceivedFolder();
    QCoro::Task<void> runTakeScreenshot();
    QCoro::Task<void> runGetText();
    QCoro::Task<void> runReceiverStart();
    QCoro::Task<void> runFirstRunSetup(TextReading *textReader);

    AppServices m_services;
    std::unique_ptr<ReceiveFlow> m_receiveFlow;
    std::unique_ptr<ScreenshotReceiver> m_receiver;
    std::unique_ptr<StatusItemController> m_statusController;
    std::unique_ptr<IconStateModel> m_iconModel;
    std::unique_ptr<ScreenshotSending> m_sender;
    std::unique_ptr<TextReading> m_textReader;
    std::unique_ptr<TextReading> m_firstRunReader;
    std::unique_ptr<SendFlow> m_sendFlow;
    std::unique_ptr<ShortcutRegistering> m_shortcuts;
    std::unique_ptr<WindowCoordinator> m_windows;
    // Registers with the coordinator, so it goes first.
    std::unique_ptr<UninstallController> m_uninstall;
    std::unique_ptr<MacWatch> m_watch;
    QTimer *m_dailyTimer = nullptr;
    QList<QFuture<void>> m_cleanUps;
    bool m_pairedFound = false;
    bool m_uninstalled = false;
    QList<FirstRunStep> m_firstRunSteps;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
