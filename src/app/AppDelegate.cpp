/*
 * Builds every feature at launch and tears them down on quit or on uninstall.
 * applicationDidFinishLaunching shows the status item first. It then makes the icon model, the
 * window coordinator and one controller per feature from the injected services, and wires the
 * menu, shortcut and update callbacks through a QPointer. Only after that does it start the
 * shortcuts, receiver, pairing, daily jobs and first run. perform and the shortcut handler route
 * user actions to the controllers, and once m_uninstalled is set every action but quit is dropped.
 * Both exits share stopFeatureWork, so senders and pairing always stop before the receiver.
 */
#include "AppDelegate.h"

#include "ClipboardWindowController.h"
#include "DailyJobsController.h"
#include "FirstRunController.h"
#include "PairingController.h"
#include "ReceiverController.h"
#include "SendController.h"
#include "SettingsWindowController.h"
#include "ShortcutsController.h"
#include "UpdateController.h"
#include "WindowFactories.h"
#include "UninstallController.h"

#include "base/CapturePorts.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "platform/SystemLoginItem.h"
#include "platform/SystemReveal.h"
#include "shell/IconStateModel.h"
#include "shell/MenuModel.h"
#include "shell/StatusItemController.h"
#include "shots/ReceivedStore.h"
#include "transfer/ScreenshotReceiver.h"

#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>

#include <filesystem>
#include <system_error>

namespace kelvandrum {

AppDelegate::AppDelegate(AppServices services, QObject *parent) : QObject(parent), m_services(std::move(services)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    Q_ASSERT(QThread::currentThread() == thread());
    qCInfo(lcApp, "launched");
    AppServices &s = m_services;
    // Each callback below captures this guarded pointer rather than this. A callback run after the
    // delegate is gone finds it null and does nothing, and the lines handler then gives an empty
    // menu.
    QPointer<AppDelegate> self(this);

    // The status item and its icon first: the icon shows from the first moment, paired or not.
    m_statusController = s.statusItem ? std::move(s.statusItem) : std::make_unique<StatusItemController>();
    StatusItemController *controller = m_statusController.get();
    // Three handlers: the menu's lines come from currentMenuLines, a chosen action goes to
    // perform, and an icon click is passed on only when noteIconClicked was given.
    controller->setHandlers([self] { return self ? self->currentMenuLines() : QList<MenuLine>(); },
                            [self](MenuAction action) {
                                if (self)
                                    self->perform(action);
                            },
                            [self] {
                                if (self && self->m_services.noteIconClicked)
                                    self->m_services.noteIconClicked();
                            });
    controller->setOnMenuClosedWithoutAction([self] {
        if (self && self->m_services.menuClosedWithoutAction)
            self->m_services.menuClosedWithoutAction();
    });
    SettingsStore *settings = &s.settings;
    // The model asks the settings whether a Mac is paired and pushes each state to the status
    // item. m_statusController is declared before m_iconModel, so the captured controller pointer
    // outlives the model.
    m_iconModel = std::make_unique<IconStateModel>([settings] { return settings->pairedMac().has_value(); },
                                                   [controller](IconState state) { controller->show(state); });
    // Shows the first state at once, before any controller exists, so the icon is up for the rest
    // of start-up.
    controller->show(m_iconModel->current());

    m_windows = std::make_unique<WindowCoordinator>();
    // Registers the two windows no controller owns before the controllers that may open them are
    // made.
    registerWindows();
    // The receiver is made before pairing, which is handed a reference to it.
    m_receiver = std::make_unique<ReceiverController>(s.settings, s.keys, s.store, s.clipboard, s.notices,
                                                      s.advertising, s.receiverAddress, s.keyAccess);
    m_pairing = std::make_unique<PairingController>(
        s.settings, s.screenshotFinder, *m_iconModel, *m_receiver, *m_windows,
        PairWindowParts{s.settings, s.keys, s.pairingFinder, s.advertising, ScreenshotReceiver::computerName(), {},
                        s.receiverAddress});
    m_send = std::make_unique<SendController>(
        SendController::Ports{s.settings, s.keys, s.aiKeys, s.screenPermission, s.capturer, s.screenshotFinder, s.store,
                              s.history, s.clipboard, s.notices, *m_iconModel, s.network},
        *m_windows);
    m_shortcuts = std::make_unique<ShortcutsController>(s.settings, s.makeShortcuts, [self](ShortcutAction action) {
        if (!self)
            return;
        if (action == ShortcutAction::takeScreenshot)
            self->takeScreenshot();
        else
            self->getText();
    });
    // The settings window exists only when the shortcuts controller has a registrar. Without one,
    // m_settingsWindow stays null and each later use checks it.
    if (ShortcutRegistering *registrar = m_shortcuts->registrar())
        m_settingsWindow = std::make_unique<SettingsWindowController>(s.settings, s.aiKeys, *registrar, s.openUrl,
                                                                      *m_windows);
    m_clipboardWindow = std::make_unique<ClipboardWindowController>(QGuiApplication::clipboard(), s.clipboard,
                                                                    s.settings, *m_windows);
    // Only the installed copy gets history clean-up; any other copy passes null and its history is
    // never cleaned.
    m_dailyJobs = std::make_unique<DailyJobsController>(s.store, s.runsFromAppBundle ? &s.history : nullptr,
                                                        s.dailyInterval);
    m_firstRun = std::make_unique<FirstRunController>(s.settings, s.aiKeys, s.permissions, *m_windows, s.keyAccess);
    m_update = std::make_unique<UpdateController>(
        UpdateController::Setup{s.settings, s.runningVersion, s.executablePath, s.updateWorkBase,
                                [self] {
                                    if (self && self->m_services.terminate)
                                        self->m_services.terminate();
                                }},
        *m_windows);
    UpdateController *updates = m_update.get();
    // Added before m_dailyJobs->start() below, so the update check also runs in the round that
    // start runs at once, and then at each daily tick.
    m_dailyJobs->addJob([updates] { updates->runBackgroundCheck(); });
    m_uninstall = std::make_unique<UninstallController>(
        *m_windows, s.makeUninstallSystem,
        [self] {
            if (self)
                self->stopEverything();
        },
        [self] {
            if (self && self->m_services.terminate)
                self->m_services.terminate();
        });

    // Features start only once every controller exists.
    m_shortcuts->applySaved();
    m_receiver->start();
    m_pairing->start();
    // The login item is turned on once per install. The flag is saved only when setOn succeeds, so
    // a failure is tried again at the next launch, and a user who later turns the item off is not
    // overridden.
    if (!s.settings.didSetLoginItem()) {
        if (s.loginItem.setOn(true))
            s.settings.setDidSetLoginItem(true);
    }
    if (s.requestNoticePermission)
        s.requestNoticePermission();
    m_dailyJobs->start();
    // Only the installed copy offers the first-run steps.
    if (s.runsFromAppBundle)
        m_firstRun->start();
}

void AppDelegate::applicationWillTerminate()
{
    // The one road out: every feature's work stops here, before the entry point waits for the
    // pools and destroys the stores. The receiver is not stopped for good: nothing is uninstalled.
    qCInfo(lcApp, "quitting");
    // First, as the uninstall's stop does: a first-run window closed below would open the next step.
    if (m_firstRun)
        m_firstRun->stop();
    // The capture tool holds the pointer and keyboard while its crosshair is up.
    m_services.capturer.cancel();
    if (m_settingsWindow)
        m_settingsWindow->stop();
    if (m_clipboardWindow)
        m_clipboardWindow->stop();
    // false: the receiver stops for this run only, not for good as on uninstall.
    stopFeatureWork(false);
    // After an uninstall the settings go, once.
    if (m_uninstall)
        m_uninstall->applicationWillTerminate(m_uninstalled);
}

bool AppDelegate::letStoppedWorkEnd(QDeadlineTimer deadline)
{
    // With no pairing controller there is nothing to wait for, so the result is true. Otherwise
    // the pairing controller says whether its pairings ended before the deadline.
    return !m_pairing || m_pairing->letPairingsEnd(deadline);
}

void AppDelegate::registerWindows()
{
    using Window = WindowCoordinator::Window;
    AppServices &s = m_services;
    WindowCoordinator &windows = *m_windows;
    WindowFactory history;
    // s refers to m_services, a member, so the capture holds for the delegate's life. openFolder
    // is copied into each window's reveal callback, which then never reaches back into the
    // delegate.
    history.make = [&s](const WindowRequest &) {
        FolderOpening openFolder = s.openFolder;
        return makeHistoryWindow(s.history, s.clipboard, [openFolder](const QUrl &file, std::function<void()> failed) {
            revealInFileManager(file, openFolder, std::move(failed));
        });
    };
    windows.setFactory(Window::history, std::move(history));
    WindowFactory permissions;
    permissions.make = [&s, &windows](const WindowRequest &) {
        // The window's own close action asks the coordinator to close the permissions window by
        // its kind.
        return makePermissionWindow(s.permissions, [&windows] { windows.close(Window::permissions); });
    };
    windows.setFactory(Window::permissions, std::move(permissions));
}

ScreenshotReceiver *AppDelegate::receiver() const
{
    return m_receiver ? m_receiver->receiver() : nullptr;
}

void AppDelegate::perform(MenuAction action)
{
    using Window = WindowCoordinator::Window;
    // After an uninstall, only quit gets through; every other action is dropped here even though
    // its controller still exists.
    if (m_uninstalled && action != MenuAction::quit)
        return;
    switch (action) {
    case MenuAction::takeScreenshot:
        takeScreenshot();
        break;
    case MenuAction::getText:
        getText();
        break;
    case MenuAction::openReceivedFolder:
        openReceivedFolder();
        break;
    case MenuAction::toggleClipboardWindow:
        if (m_windows)
            m_windows->toggle(Window::clipboardImage);
        break;
    case MenuAction::showHistory:
        if (m_windows)
            m_windows->show(Window::history);
        break;
    case MenuAction::pair:
        if (m_windows)
            m_windows->show(Window::pairing);
        break;
    case MenuAction::openSettings:
        // From the menu, settings open on the shortcuts tab; the first run opens them on the
        // getText tab instead.
        if (m_windows)
            m_windows->show(Window::settings, WindowRequest{.tab = SettingsTab::shortcuts});
        break;
    case MenuAction::toggleLoginItem:
        // Flips whatever the system reports now; the menu reads isOn again when it is next built.
        m_services.loginItem.setOn(!m_services.loginItem.isOn());
        break;
    case MenuAction::uninstall:
        if (m_uninstall)
            m_uninstall->showUninstallWindow();
        break;
    case MenuAction::checkForUpdates:
        if (m_windows)
            m_windows->show(Window::update, WindowRequest{.checkNow = true});
        break;
    case MenuAction::showUpdate:
        if (m_update)
            m_update->showKnownUpdate();
        break;
    case MenuAction::quit:
        if (m_services.terminate)
            m_services.terminate();
        break;
    }
}

void AppDelegate::takeScreenshot()
{
    // Shortcuts reach this directly, not through perform, so the uninstall check is repeated here.
    if (!m_uninstalled && m_send)
        m_send->takeScreenshot();
}

void AppDelegate::getText()
{
    if (!m_uninstalled && m_send)
        m_send->getText();
}

QList<MenuLine> AppDelegate::currentMenuLines() const
{
    // Built from live state each time it is asked for, with nothing cached. Each controller may be
    // null, and a null one gives the false or empty default.
    MenuState state;
    state.paired = m_services.settings.pairedMac();
    state.found = m_pairing && m_pairing->pairedFound();
    state.waitingForKey = m_receiver && m_receiver->waitingForKey();
    state.loginItemOn = m_services.loginItem.isOn();
    state.clipboardWindowOpen = m_clipboardWindow && m_clipboardWindow->isOpen();
    if (m_shortcuts)
        state.shortcuts = m_shortcuts->saved();
    state.version = m_services.runningVersion;
    // Uninstall is offered only to the installed copy.
    state.canUninstall = m_services.runsFromAppBundle;
    state.uninstalled = m_uninstalled;
    state.update = m_update ? m_update->menuLine() : MenuUpdate::none();
    return MenuModel::lines(state);
}

void AppDelegate::openReceivedFolder()
{
    // The folder the received pictures are saved in, made with its missing parents.
    const QString folder = m_services.store.folder();
    std::error_code error;
    // create_directories reports no error when the folder already exists, so only a real failure
    // stops here. encodeName gives the path in the file system's encoding.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error) {
        qCCritical(lcApp, "could not make the received folder: %s", error.message().c_str());
        return;
    }
    const auto notShown = [] { qCWarning(lcApp, "could not open the received folder: nothing opened it"); };
    if (!m_services.openFolder) {
        notShown();
        return;
    }
    // The answer may come later; a false answer logs the same warning as having no opener at all.
    m_services.openFolder(QUrl::fromLocalFile(folder), [notShown](bool shown) {
        if (!shown)
            notShown();
    });
}

void AppDelegate::stopFeatureWork(bool uninstalling)
{
    // The same order on both roads out: sends and pairing before the receiver they may restart.
    if (m_send)
        m_send->stop();
    if (m_pairing)
        m_pairing->stop();
    if (m_receiver)
        m_receiver->stop(uninstalling);
    if (m_dailyJobs)
        m_dailyJobs->stop();
    if (m_update)
        m_update->stop();
}

void AppDelegate::stopEverything()
{
    // Set first, so any menu action or shortcut arriving during the stops below is already
    // dropped.
    m_uninstalled = true;
    if (m_firstRun)
        m_firstRun->stop();
    if (m_windows)
        m_windows->closeAllExceptUninstall();
    stopFeatureWork(true);
    // The keys step comes next: a pairing the other computer may be saving ends first, within the
    // quit's wait, or is stopped for good, so that it saves no key after the keys are gone.
    if (m_pairing)
        m_pairing->endPairings(QDeadlineTimer(stopWaitMilliseconds));
    if (m_shortcuts)
        m_shortcuts->release();
    // Only the installed copy withdraws its delivered notices.
    if (m_services.runsFromAppBundle && m_services.removeDeliveredNotices)
        m_services.removeDeliveredNotices();
}

} // namespace kelvandrum
