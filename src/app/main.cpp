#include "AppDelegate.h"
#include "QuitSignals.h"

#include "base/AppInfo.h"
#include "base/BlockingCalls.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/PrivateFolder.h"
#include "base/SettingsStore.h"
#include "base/StartupSettings.h"
#include "link/SecureParameters.h"
#include "platform/BonjourAdvertiser.h"
#include "platform/GlobalShortcuts.h"
#include "platform/JournalLog.h"
#include "platform/KeychainKeyStore.h"
#include "platform/MacFinder.h"
#include "platform/MissingServices.h"
#include "platform/SecretServiceWatch.h"
#include "platform/SystemAdapters.h"
#include "platform/SystemClipboard.h"
#include "platform/SystemFocus.h"
#include "platform/SystemLoginItem.h"
#include "platform/SystemNotices.h"
#include "platform/SystemPermissions.h"
#include "platform/SystemReveal.h"
#include "platform/SystemScreenPermission.h"
#include "platform/SystemUninstall.h"
#include "shell/FocusKeepingCapturer.h"
#include "shell/MenuModel.h"
#include "shell/StatusItemController.h"
#include "shots/HistoryStore.h"
#include "shots/ReceivedStore.h"
#include "shots/ScreenCapturer.h"
#include "shots/ScreenshotValidator.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

#include <QCoro/QCoroDBusPendingCall>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <cstdio>

using namespace kelvandrum;

namespace {

// One copy per user: the lock lives in the user's runtime folder (else the cache folder).
QString lockPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(folder);
    return folder + QStringLiteral("/kelvandrum.lock");
}

// Local network access on Linux means an mDNS daemon that answers on the system bus.
QCoro::Task<bool> avahiAnswers(double seconds)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("NameHasOwner"));
    call << QStringLiteral("org.freedesktop.Avahi");
    QDBusPendingCall pending = QDBusConnection::systemBus().asyncCall(call, int(seconds * 1000));
    const QDBusMessage reply = co_await pending;
    co_return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().constFirst().toBool();
}

// Qt sends its requests to the X server when the event loop next runs; sent at once, the tray docks
// the icon while the rest of the start goes on.
void sendToTheDisplay()
{
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        xcb_flush(x11->connection());
}

// At login the panel may start after the app. Qt docks the item itself once a tray host takes the
// tray selection; this only says so in the log. The host announces itself with a MANAGER message to
// the root window, so nothing polls while there is none.
class TrayArrival final : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit TrayArrival(QObject *parent)
        : QObject(parent)
    {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            return;
        qCInfo(lcApp, "waiting for a system tray");
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11)
            return;
        xcb_connection_t *connection = x11->connection();
        const QByteArray name("MANAGER");
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()),
                                  nullptr),
            &std::free);
        if (!atom)
            return;
        m_manager = atom->atom;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~TrayArrival() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (m_manager == XCB_ATOM_NONE || type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE ||
            reinterpret_cast<const xcb_client_message_event_t *>(event)->type != m_manager)
            return false;
        // Qt takes the message after this filter: look once it has.
        QTimer::singleShot(0, this, [this] {
            if (m_manager == XCB_ATOM_NONE || !QSystemTrayIcon::isSystemTrayAvailable())
                return;
            m_manager = XCB_ATOM_NONE;
            QCoreApplication::instance()->removeNativeEventFilter(this);
            qCInfo(lcApp, "system tray found");
        });
        return false;
    }

private:
    xcb_atom_t m_manager = XCB_ATOM_NONE;
};

} // namespace

int main(int argc, char **argv)
{
    // First, before any thread or window: the allocator's thresholds keep the windows' pictures
    // mapped for themselves (a closed window's memory goes back) without making the transfers'
    // buffers fresh mappings too. The benches call the same function.
    applyStartupSettings();
    JournalLog::install();

    // Only X11 has what the app needs here (a tray, global key grabs, the capture tool).
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "Kelvandrum needs an X11 desktop session: DISPLAY is not set.\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(AppInfo::appName));
    QApplication::setOrganizationDomain(QStringLiteral("ostravelmund.com"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QString executable = QCoreApplication::applicationFilePath();
    const QString installedPath = QString::fromLatin1(KELVANDRUM_INSTALLED_PATH);
    const bool installed = runsFromAppBundle(executable, installedPath);

    QLockFile lock(lockPath());
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        std::fprintf(stderr, "Kelvandrum is already running.\n");
        qCInfo(lcApp, "another copy is already running");
        // Started from a desktop menu, nobody reads the terminal.
        SystemNotices(installed).showBeforeExit(QStringLiteral("Kelvandrum is already running."));
        return 2;
    }
    QuitSignals::install(&app, [&app] { app.quit(); });

    // The icon before the rest: the tray docks it while the services below are made. The delegate
    // takes the item over and answers its clicks from its first turn of the event loop.
    SettingsStore settings(QString::fromLatin1(AppInfo::bundleID));
    auto statusItem = std::make_unique<StatusItemController>();
    statusItem->show(MenuModel::iconState(FlowIcon::idle, settings.pairedMac().has_value()));
    sendToTheDisplay();
    // Nothing above uses TLS; everything below may.
    keepTlsLibraryUntilExit();

    ScreenshotValidator::allowDecodingPicturesUpToTheCap();
    MissingServices::logAtStart();
    // Beside what is missing of the system: a settings folder that nothing can be saved in.
    if (const std::optional<QString> line = SettingsStore::unwritableFolderLine(SettingsStore::fileFor(settings.domain())))
        qCWarning(lcApp, "%s", qUtf8Printable(*line));
    KeychainKeyStore keys(QString::fromLatin1(KeychainKeyStore::defaultService));
    SecretServiceWatch keyAccess;
    KeychainKeyStore aiKeys(QString::fromLatin1(AppInfo::aiKeyService));
    ReceivedStore store(ReceivedStore::defaultFolder(), ReceivedStore::systemClock, AppInfo::maxScreenshotBytes,
                        lcReceive);
    HistoryStore history;
    SystemClipboard clipboard(QApplication::clipboard());
    SystemNotices notices(installed);
    SystemLoginItem loginItem(installed, installedPath);
    ScreenCapturer screenCapturer;
    SystemFocus focus;
    FocusKeepingCapturer capturer(screenCapturer, focus, qint32(QCoreApplication::applicationPid()));
    SystemScreenPermission screenPermission;
    SystemPermissions permissions(screenPermission, &avahiAnswers, installed);
    const QString ownID = settings.deviceID();
    MacFinder screenshotFinder(ownID, QString::fromLatin1(AppInfo::screenshotServiceType));
    MacFinder pairingFinder(ownID, QString::fromLatin1(AppInfo::pairingServiceType));
    BonjourAdvertising advertising;
    QNetworkAccessManager network;

    AppServices services{
        settings,
        keys,
        aiKeys,
        store,
        history,
        clipboard,
        notices,
        [&notices] { notices.requestPermission(); },
        loginItem,
        capturer,
        [&capturer] { capturer.noteIconClicked(); },
        screenPermission,
        permissions,
        screenshotFinder,
        pairingFinder,
        &advertising,
        [](std::function<void(ShortcutAction)> onPress) -> std::unique_ptr<ShortcutRegistering> {
            return std::make_unique<GlobalShortcuts>(std::move(onPress));
        },
        &network,
        installed,
        QString::fromLatin1(KELVANDRUM_VERSION),
        [](const QUrl &url) { return QDesktopServices::openUrl(url); },
        [] { QCoreApplication::quit(); },
        86'400.0,
        QHostAddress::Any,
        &keyAccess,
        executable,
        privateScratchFolder(),
    };
    services.menuClosedWithoutAction = [&capturer] { capturer.dropIconNote(); };
    services.makeUninstallSystem = [installed](std::function<void()> stopWork) -> std::unique_ptr<UninstallSystem> {
        return SystemUninstall::forThisApp(
            std::move(stopWork), installed,
            {QString::fromLatin1(KeychainKeyStore::defaultService), QString::fromLatin1(AppInfo::aiKeyService)},
            [](const QString &service) { KeychainKeyStore(service).deleteAll(); });
    };
    services.removeDeliveredNotices = [&notices] { notices.removeDelivered(); };
    services.statusItem = std::move(statusItem);
    services.openFolder = [](const QUrl &folder, FolderOpened done) { openFolderWithDesktop(folder, std::move(done)); };
    AppDelegate delegate(std::move(services));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });
    QTimer::singleShot(0, &delegate, [&delegate] {
        delegate.applicationDidFinishLaunching();
        new TrayArrival(&delegate);
    });
    // Quit from the menu, a signal or an uninstall all end the loop; on the way out the delegate
    // stops every feature's work (aboutToQuit).
    const int status = app.exec();
    // One deadline for all that the quit waits for. First a join the other computer may be saving
    // ends (both sides then have the pairing, or neither). Then work still on a pool may reach the
    // stores below (a key-store call waiting for a keyring to be unlocked holds its key store): one
    // wait over every pool, then the normal destruction. Only work that is still running then makes
    // the process end without it.
    const QDeadlineTimer deadline(AppDelegate::stopWaitMilliseconds);
    delegate.letStoppedWorkEnd(deadline);
    const QStringList busy = BlockingCalls::waitForEveryPool(deadline);
    if (!busy.isEmpty()) {
        qCCritical(lcApp, "quitting without destroying the stores: work still runs on the %s",
                   qUtf8Printable(busy.join(QStringLiteral(", "))));
        std::_Exit(status);
    }
    return status;
}
