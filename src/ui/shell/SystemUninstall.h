#pragma once

#include "uninstall/AppLeftovers.h"
#include "uninstall/UninstallSystem.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kelvandrum {

class LoginItemPort;

// The uninstall steps on this computer: start at login, the keyring items, the scratch folders,
// the screenshots folder, the program and the settings file. The installer receipt, the privacy
// permissions and Finder's delete belong to tools another platform has; those steps run them by
// their fixed paths all the same, so here they find no tool: no receipt, and the permission reset
// not needed. A program that is no app bundle has no app to move: not needed either. Every
// identifier and path is fixed at construction. Each operation blocks its caller (the uninstaller,
// on the main thread) until it is done.
class SystemUninstall final : public UninstallSystem
{
public:
    // Runs a tool by absolute path and gives its exit code, -1 when it could not start.
    using RunTool = std::function<int(const QString &tool, const QStringList &arguments)>;
    // Moves an item to the user's trash; throws when it cannot.
    using Trash = std::function<void(const QString &path)>;
    // Deletes every keyring item of one service; throws when it cannot.
    using ClearKeys = std::function<void(const QString &service)>;

    struct Tools {
        QString pkgutil = QStringLiteral("/usr/sbin/pkgutil");
        QString tccutil = QStringLiteral("/usr/bin/tccutil");
        QString osascript = QStringLiteral("/usr/bin/osascript");
    };

    struct Setup {
        QString bundlePath; // the running program: here the executable's path
        QString bundleID;   // must satisfy AppInfo::isOwnName
        QString installerPackageID; // bundleID + ".pkg"
        QString home;
        QString screenshotsFolder;
        QStringList keyServices;
        LoginItemPort *loginItem = nullptr; // outlives the adapter
        RunTool runTool;
        Trash trash;
        ClearKeys clearKeys;
        std::function<void()> stopWork;
        AppLeftovers::Places leftovers;
        // The settings file of the app's own domain is wiped only by the installed copy.
        bool runsAsInstalledApp = false;
        Tools tools;
    };

    explicit SystemUninstall(Setup setup);
    ~SystemUninstall() override;

    // The adapter of the running program: its executable, the app's identifiers, the user's home,
    // received-screenshots folder and scratch folders, a login item of its own, the tool runner and
    // the freedesktop trash. The keyring services and their clearing come from the entry point,
    // which owns the keyring adapter.
    static std::unique_ptr<SystemUninstall> forThisApp(std::function<void()> stopWork, bool runsFromAppBundle,
                                                       QStringList keyServices, ClearKeys clearKeys);

    // ToolRunner::run with the inherited environment; only the exit code is kept.
    static int runTool(const QString &tool, const QStringList &arguments);

    // The identifier in a bundle's Contents/Info.plist ("CFBundleIdentifier"); empty when the
    // folder is no bundle or names none.
    static QString bundleIdentifier(const QString &bundlePath);

    // The path as the user is shown it: "~" in place of the home folder.
    QString shortPath(const QString &path) const;

    const Setup &setup() const { return m_setup; }

    void stopWork() override;
    std::optional<QString> installerReceipt() override;
    void turnOffLoginItem() override;
    void resetPermissions() override;
    void deleteKeys() override;
    void deleteLeftovers() override;
    void trashScreenshots() override;
    void trashApp() override;
    void wipeSettings() override;

private:
    Setup m_setup;
    std::unique_ptr<LoginItemPort> m_ownLoginItem;
};

} // namespace kelvandrum
