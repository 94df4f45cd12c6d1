#include "AppDelegate.h"

#include "base/AppInfo.h"
#include "base/AppPermissions.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "link/MacFinding.h"
#include "shell/IconStateModel.h"
#include "shell/MenuModel.h"
#include "shell/StatusItemController.h"
#include "shell/SystemLoginItem.h"
#include "shots/HistoryStore.h"
#include "shots/ReceivedStore.h"
#include "text/AITextReader.h"
#include "transfer/PairedMacSender.h"
#include "transfer/ReceiveFlow.h"
#include "transfer/ScreenshotReceiver.h"
#include "transfer/SendFlow.h"
#include "uninstall/UninstallSystem.h"
#include "UninstallController.h"

#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <filesystem>
#include <system_error>

namespace kelvandrum {

AppDelegate::AppDelegate(AppServices services, QObject *parent) : QObject(parent), m_services(std::move(services)) {}

AppDelegate::~AppDelegate()
{
    // A clean-up still deleting files uses the stores, which the entry point destroys right after.
    for (QFuture<void> &job : m_cleanUps)
        job.waitForFinished();
}

void AppDelegate::applicationDidFinishLaunching()
{
    qCInfo(lcApp, "launched");
    AppServices &s = m_services;

    m_receiveFlow = std::make_unique<ReceiveFlow>(s.store, s.clipboard, s.notices);
    ReceiveFlow *flow = m_receiveFlow.get();
    m_receiver = std::make_unique<ScreenshotReceiver>(
        s.settings, s.keys, s.store, quint16(0), AppInfo::maxScreenshotBytes, s.advertising, AppInfo::sendTimeout,
        [flow](ReceivedScreenshot received) { flow->arrived(received.kind, received.data, received.fromName); },
        s.receiverAddress);

    QPointer<AppDelegate> self(this);
    m_statusController = std::make_unique<StatusItemController>(
        [self] { return self ? self->currentMenuLines() : QList<MenuLine>(); },
        [self](MenuAction action) {
            if (self)
                self->perform(action);
        },
        [self] {
            if (self && self->m_services.noteIconClicked)
                self->m_services.noteIconClicked();
        });
    StatusItemController *controller = m_statusController.get();
    SettingsStore *settings = &s.settings;
    m_iconModel = std::make_unique<IconStateModel>([settings] { return settings->pairedMac().has_value(); },
                                                   [controller](IconState state) { controller->show(state); });
    controller->show(m_iconModel->current());

    m_sender = std::make_unique<PairedMacSender>(s.settings, s.keys, s.screenshotFinder);
    m_textReader = std::make_unique<AITextReader>(s.settings, s.aiKeys, s.network);
    m_sendFlow = std::make_unique<SendFlow>(s.settings, s.screenPermission, s.capturer, *m_sender, s.store,
                                            s.clipboard, s.notices, *m_iconModel, m_textReader.get(), &s.history);

    m_shortcuts = s.makeShortcuts([self](ShortcutAction action) {
        if (!self)
            return;
        if (action == ShortcutAction::takeScreenshot)
            self->takeScreenshot();
        else
            self->getText();
    });

    m_windows = std::make_unique<WindowCoordinator>([self] {
        if (self)
            self->pairingChanged();
    });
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

    applySavedShortcuts();
    startReceiver();
    watchPairedMac();
    if (!s.settings.didSetLoginItem()) {
        if (s.loginItem.setOn(true))
            s.settings.setDidSetLoginItem(true);
    }
    if (s.requestNoticePermission)
        s.requestNoticePermission();
    startDailyJobs();
    m_firstRunReader = std::make_unique<AITextReader>(s.settings, s.aiKeys, s.network);
    startFirstRunSetup(m_firstRunReader.get());
}

void AppDelegate::applicationWillTerminate()
{
    qCInfo(lcApp, "quitting");
    m_watch.reset();
    if (m_receiver)
        m_receiver->stop(false);
    if (m_uninstall)
        m_uninstall->applicationWillTerminate(m_uninstalled);
}

void AppDelegate::perform(MenuAction action)
{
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
            m_windows->toggleClipboardWindow();
        break;
    case MenuAction::showHistory:
        if (m_windows)
            m_windows->showHistoryWindow();
        break;
    case MenuAction::pair:
        if (m_windows)
            m_windows->showPairWindow();
        break;
    case MenuAction::openSettings:
        if (m_windows)
            m_windows->showSettingsWindow(SettingsTab::shortcuts);
        break;
    case MenuAction::toggleLoginItem:
        m_services.loginItem.setOn(!m_services.loginItem.isOn());
        break;
    case MenuAction::uninstall:
        if (m_uninstall)
            m_uninstall->showUninstallWindow();
        break;
    case MenuAction::checkForUpdates:
        if (m_windows)
            m_windows->showUpdateWindow(true, true);
        break;
    case MenuAction::showUpdate:
        // Nothing is known to offer until the update flow is there.
        break;
    case MenuAction::quit:
        if (m_services.terminate)
            m_services.terminate();
        break;
    }
}

void AppDelegate::takeScreenshot()
{
    if (m_uninstalled || !m_sendFlow)
        return;
    m_tasks.keep(runTakeScreenshot());
}

QCoro::Task<void> AppDelegate::runTakeScreenshot()
{
    QPointer<AppDelegate> self(this);
    const ClickResult result = co_await m_sendFlow->click();
    if (self && result == ClickResult::needsPermission && self->m_windows)
        self->m_windows->showPermissionWindow();
}

void AppDelegate::getText()
{
    if (m_uninstalled || !m_sendFlow)
        return;
    m_tasks.keep(runGetText());
}

QCoro::Task<void> AppDelegate::runGetText()
{
    QPointer<AppDelegate> self(this);
    const TextResult result = co_await m_sendFlow->getText();
    if (!self || !self->m_windows)
        co_return;
    if (result == TextResult::needsSetup)
        self->m_windows->showSettingsWindow(SettingsTab::getText);
    else if (result == TextResult::needsPermission)
        self->m_windows->showPermissionWindow();
}

QList<MenuLine> AppDelegate::currentMenuLines() const
{
    const bool clipboardOpen = m_windows && m_windows->isOpen(WindowCoordinator::Window::clipboardImage);
    // No update line until this copy can update itself.
    return MenuModel::lines(m_services.settings.pairedMac(), m_pairedFound, m_services.loginItem.isOn(), clipboardOpen,
                            savedShortcuts(), m_services.runningVersion, m_services.runsFromAppBundle, m_uninstalled,
                            MenuUpdate::none());
}

ShortcutMap AppDelegate::savedShortcuts() const
{
    ShortcutMap map;
    for (const ShortcutAction action : ShortcutActions::allCases) {
        if (const std::optional<Shortcut> shortcut = m_services.settings.shortcut(action))
            map.insert(action, *shortcut);
    }
    return map;
}

void AppDelegate::applySavedShortcuts()
{
    if (!m_shortcuts)
        return;
    const QList<ShortcutAction> refused = m_shortcuts->apply(savedShortcuts());
    if (!refused.isEmpty())
        qCInfo(lcApp, "%ld saved shortcut(s) refused by macOS at launch", long(refused.size()));
}

void AppDelegate::startReceiver()
{
    if (!m_receiver || !m_services.settings.pairedMac())
        return;
    m_tasks.keep(runReceiverStart());
}

QCoro::Task<void> AppDelegate::runReceiverStart()
{
    ScreenshotReceiver *receiver = m_receiver.get();
    QString failure;
    try {
        co_await receiver->start();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty())
        qCCritical(lcApp, "could not start listening: %s", qUtf8Printable(failure));
}

void AppDelegate::watchPairedMac()
{
    m_watch.reset();
    if (m_uninstalled)
        return;
    const std::optional<PairedMac> paired = m_services.settings.pairedMac();
    if (!paired)
        return;
    QPointer<AppDelegate> self(this);
    m_watch = m_services.screenshotFinder.watch(paired->id, [self](bool present) {
        if (self)
            self->m_pairedFound = present;
    });
}

void AppDelegate::pairingChanged()
{
    if (m_uninstalled)
        return;
    qCInfo(lcApp, "pairing changed");
    if (m_iconModel)
        m_iconModel->pairingChanged();
    m_pairedFound = false;
    watchPairedMac();
}

void AppDelegate::openReceivedFolder()
{
    // The folder the received pictures are saved in, made with its missing parents.
    const QString folder = m_services.store.folder();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error) {
        qCCritical(lcApp, "could not make the received folder: %s", error.message().c_str());
        return;
    }
    if (m_services.openUrl)
        m_services.openUrl(QUrl::fromLocalFile(folder));
}

void AppDelegate::startDailyJobs()
{
    runCleanUps();
    m_dailyTimer = new QTimer(this);
    m_dailyTimer->setTimerType(Qt::VeryCoarseTimer);
    connect(m_dailyTimer, &QTimer::timeout, this, [this] { runCleanUps(); });
    m_dailyTimer->start(std::chrono::milliseconds(std::llround(m_services.dailyInterval * 1000)));
}

void AppDelegate::runCleanUps()
{
    // File deletions off the main thread; their counts are logged by the stores.
    ReceivedStore *store = &m_services.store;
    HistoryStore *history = m_services.runsFromAppBundle ? &m_services.history : nullptr;
    m_cleanUps.removeIf([](const QFuture<void> &job) { return job.isFinished(); });
    m_cleanUps.append(QtConcurrent::run([store, history] {
        store->cleanUp();
        if (history)
            history->cleanUp();
    }));
}

void AppDelegate::startFirstRunSetup(TextReading *textReader)
{
    if (!m_services.runsFromAppBundle || m_uninstalled)
        return;
    if (m_windows) {
        QPointer<AppDelegate> self(this);
        auto next = [self] {
            if (self)
                self->nextFirstRunStep();
        };
        m_windows->setOnPermissionWindowClosed(next);
        m_windows->setOnSettingsWindowClosed(next);
    }
    m_tasks.keep(runFirstRunSetup(textReader));
}

QCoro::Task<void> AppDelegate::runFirstRunSetup(TextReading *textReader)
{
    QPointer<AppDelegate> self(this);
    const QList<AppPermission> missing = co_await m_services.permissions.missing();
    if (!self)
        co_return;
    const QList<FirstRunStep> steps = co_await FirstRunSetup::steps(!missing.isEmpty(), m_services.settings, textReader);
    if (!self)
        co_return;
    m_firstRunSteps = steps;
    qCInfo(lcApp, "setup: %ld permission(s) missing, %ld step(s) to offer", long(missing.size()), long(steps.size()));
    nextFirstRunStep();
}

void AppDelegate::nextFirstRunStep()
{
    if (m_uninstalled || m_firstRunSteps.isEmpty())
        return;
    const FirstRunStep step = m_firstRunSteps.takeFirst();
    if (!m_windows)
        return;
    switch (step) {
    case FirstRunStep::permissions:
        m_windows->showPermissionWindow();
        break;
    case FirstRunStep::getTextKey:
        m_windows->showSettingsWindow(SettingsTab::getText);
        break;
    case FirstRunStep::pairing:
        m_windows->showPairWindow();
        break;
    }
}

void AppDelegate::stopEverything()
{
    m_uninstalled = true;
    if (m_windows)
        m_windows->closeAllExceptUninstall();
    m_watch.reset();
    if (m_receiver)
        m_receiver->stop(true);
    if (m_dailyTimer) {
        m_dailyTimer->stop();
        m_dailyTimer->deleteLater();
        m_dailyTimer = nullptr;
    }
    if (m_shortcuts)
        m_shortcuts->apply({});
    if (m_services.runsFromAppBundle && m_services.removeDeliveredNotices)
        m_services.removeDeliveredNotices();
}

} // namespace kelvandrum
