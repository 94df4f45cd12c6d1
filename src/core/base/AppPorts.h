#pragma once

#include "base/AppVersion.h"
#include "base/Shortcut.h"
#include "transfer/TransferMessages.h"
#include "update/UpdateInfo.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The ports through which flows and view models reach every interface-bound service, and the small
// records that cross them. The real adapters live in the UI library and the app; tests hand fakes
// to the same constructors.
namespace kelvandrum {

class SettingsStore;

struct Notice {
    QString title;
    QString text;
    friend bool operator==(const Notice &, const Notice &) = default;
};

enum class FlowIcon { idle, sending, sent, failed };

enum class UpdateInstallResult { installed, cancelled, refused, failed };
const char *caseName(UpdateInstallResult result);

// The outcome of one capture. Only `screenshot` carries bytes (the PNG file, unchecked).
struct CaptureResult {
    enum class Kind { screenshot, cancelled, busy, failed };
    Kind kind = Kind::cancelled;
    QByteArray png;

    static CaptureResult screenshot(QByteArray png) { return {Kind::screenshot, std::move(png)}; }
    static CaptureResult cancelled() { return {Kind::cancelled, {}}; }
    static CaptureResult busy() { return {Kind::busy, {}}; }
    static CaptureResult failed() { return {Kind::failed, {}}; }
    friend bool operator==(const CaptureResult &, const CaptureResult &) = default;
};

enum class AppPermission { screenRecording, localNetwork, notifications };
namespace AppPermissions {
inline constexpr AppPermission allCases[] = {AppPermission::screenRecording, AppPermission::localNetwork,
                                             AppPermission::notifications};
QString rawValue(AppPermission permission);
std::optional<AppPermission> fromRawValue(const QString &raw);
} // namespace AppPermissions
size_t qHash(AppPermission permission, size_t seed = 0);

enum class PermissionStatus { allowed, missing };

enum class FirstRunStep { permissions, getTextKey, pairing };

class ClipboardPort
{
public:
    virtual ~ClipboardPort() = default;
    virtual void setScreenshot(const QByteArray &png) = 0;
    virtual void setText(const QString &text) = 0;
};

class NoticePort
{
public:
    virtual ~NoticePort() = default;
    virtual void show(const Notice &notice) = 0;
};

class IconPort
{
public:
    virtual ~IconPort() = default;
    virtual void set(FlowIcon icon) = 0;
};

class ScreenCapturing
{
public:
    virtual ~ScreenCapturing() = default;
    virtual QCoro::Task<CaptureResult> capture() = 0;
};

class ScreenshotSending
{
public:
    virtual ~ScreenshotSending() = default;
    // Fails with TransferError.
    virtual QCoro::Task<void> send(QByteArray payload, SentKind kind) = 0;
};

class HistoryKeeping
{
public:
    virtual ~HistoryKeeping() = default;
    // Logs and swallows its own errors.
    virtual void keep(const QByteArray &png) = 0;
};

class TextReading
{
public:
    virtual ~TextReading() = default;
    virtual QString serviceName() const = 0;
    virtual bool isReady() const = 0;
    // Fails with TextReadError; callers also accept any other exception.
    virtual QCoro::Task<QString> readText(QByteArray png) = 0;
};

using ShortcutMap = QHash<ShortcutAction, Shortcut>;

class ShortcutRegistering
{
public:
    virtual ~ShortcutRegistering() = default;
    // Gives the actions whose shortcut the system refused.
    virtual QList<ShortcutAction> apply(const ShortcutMap &wanted) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual QList<ShortcutAction> refused() const = 0;
};

// The system side of an uninstall. All but the first two may throw (UninstallError or any other
// exception); the uninstaller records the failure and goes on.
class UninstallSystem
{
public:
    virtual ~UninstallSystem() = default;
    virtual void stopWork() = 0;
    virtual std::optional<QString> installerReceipt() = 0;
    virtual void turnOffLoginItem() = 0;
    virtual void resetPermissions() = 0;
    virtual void deleteKeys() = 0;
    virtual void deleteLeftovers() = 0;
    virtual void trashScreenshots() = 0;
    virtual void trashApp() = 0;
    virtual void wipeSettings() = 0;
};

// Blocks its calling thread until the installer is done; callers run it off the main thread.
class UpdateInstalling
{
public:
    virtual ~UpdateInstalling() = default;
    virtual UpdateInstallResult install(const QString &installer, const QString &sha256, const QString &version) = 0;
};

class UpdateChecking
{
public:
    virtual ~UpdateChecking() = default;
    virtual QCoro::Task<UpdateCheckResult> check() = 0;
};

class UpdateDownloading
{
public:
    virtual ~UpdateDownloading() = default;
    // Gives the downloaded file's path; fails with UpdateDownloadFailure. `progress` may be called
    // from any thread with a fraction from 0 to 1.
    virtual QCoro::Task<QString> download(UpdateInfo info, QString into, std::function<void(double)> progress) = 0;
};

// Synchronous and blocking; callers run it off the main thread.
class InstallerChecking
{
public:
    virtual ~InstallerChecking() = default;
    virtual InstallerCheckResult check(const QString &package, const AppVersion &expecting,
                                       const QString &workFolder) = 0;
};

class PermissionChecking
{
public:
    virtual ~PermissionChecking() = default;
    virtual QCoro::Task<PermissionStatus> status(AppPermission permission) = 0;
    virtual void request(AppPermission permission) = 0;

    // The missing permissions in the enumeration's order, asked one after another.
    QCoro::Task<QList<AppPermission>> missing();
};

namespace FirstRunSetup {
QList<FirstRunStep> steps(bool permissionsMissing, const SettingsStore &settings, const TextReading *textReader);
} // namespace FirstRunSetup

} // namespace kelvandrum
