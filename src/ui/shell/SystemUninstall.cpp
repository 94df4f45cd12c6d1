/*
 * Carries out each uninstall step for this program against the file system, external tools, a
 * keyring callback and the login-item port held in its Setup. A step either returns or throws an
 * UninstallError: notNeeded when there is nothing here to act on, refused when the target fails an
 * identity check, failed or couldNotRemove when acting went wrong. Tools, trash and key clearing
 * arrive as callbacks, so forThisApp wires the real ones and another Setup can inject its own.
 * Every step reads only m_setup, so the caller chooses the order.
 */
#include "shell/SystemUninstall.h"

#include "base/AppInfo.h"
#include "base/SettingsStore.h"
#include "base/ToolRunner.h"
#include "shell/SystemLoginItem.h"
#include "shots/HistoryStore.h"
#include "shots/ReceivedStore.h"
#include "uninstall/UninstallReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <cerrno>

#include <sys/stat.h>

namespace kelvandrum {

namespace {

// A bundle's property list is a few kilobytes; anything far larger is not one.
constexpr qint64 maxInfoPlistBytes = 1024 * 1024;

} // namespace

// Q_ASSERT checks only in debug builds; a release build takes the Setup as given.
SystemUninstall::SystemUninstall(Setup setup) : m_setup(std::move(setup))
{
    Q_ASSERT(AppInfo::isOwnName(m_setup.bundleID));
    Q_ASSERT(m_setup.installerPackageID == m_setup.bundleID + QStringLiteral(".pkg"));
    Q_ASSERT(m_setup.loginItem);
}

SystemUninstall::~SystemUninstall() = default;

std::unique_ptr<SystemUninstall> SystemUninstall::forThisApp(std::function<void()> stopWork, bool runsFromAppBundle,
                                                            QStringList keyServices, ClearKeys clearKeys)
{
    const QString executable = QCoreApplication::applicationFilePath();
    // Setup keeps only the raw pointer; it stays valid because moving the unique_ptr into
    // m_ownLoginItem at the end does not move the object it points to.
    auto loginItem = std::make_unique<SystemLoginItem>(runsFromAppBundle, executable);
    Setup setup;
    // The executable's path stands for the bundle, so trashApp moves it only when that path ends
    // in ".app".
    setup.bundlePath = executable;
    setup.bundleID = QString::fromLatin1(AppInfo::bundleID);
    setup.installerPackageID = QString::fromLatin1(AppInfo::installerPackageID);
    setup.home = QDir::homePath();
    setup.screenshotsFolder = ReceivedStore::defaultFolder();
    setup.keyServices = std::move(keyServices);
    setup.loginItem = loginItem.get();
    setup.runTool = &SystemUninstall::runTool;
    setup.trash = &HistoryStore::moveToSystemTrash;
    setup.clearKeys = std::move(clearKeys);
    setup.stopWork = std::move(stopWork);
    setup.leftovers = AppLeftovers::forThisUser();
    setup.runsAsInstalledApp = runsFromAppBundle;
    auto adapter = std::make_unique<SystemUninstall>(std::move(setup));
    adapter->m_ownLoginItem = std::move(loginItem);
    return adapter;
}

int SystemUninstall::runTool(const QString &tool, const QStringList &arguments)
{
    return ToolRunner::run(tool, arguments).exitCode;
}

QString SystemUninstall::bundleIdentifier(const QString &bundlePath)
{
    QFile file(bundlePath + QStringLiteral("/Contents/Info.plist"));
    // A missing folder, an unreadable file or a file over 1 MiB gives an empty identifier; the
    // read is capped at the same limit.
    if (!QFileInfo(bundlePath).isDir() || !file.open(QIODevice::ReadOnly) || file.size() > maxInfoPlistBytes)
        return {};
    // The identifier is the string right after its key in the top dictionary.
    QXmlStreamReader xml(file.read(maxInfoPlistBytes));
    // depth counts open elements: plist is 1, its dict 2, and that dict's keys and values 3; only
    // depth-3 elements are examined, so a CFBundleIdentifier inside a nested dict is ignored.
    int depth = 0;
    bool nextIsIdentifier = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        // plist > dict > key/string
        if (depth != 3) {
            // Any deeper element clears the flag, so the key's value must be the very next element
            // at depth 3.
            nextIsIdentifier = false;
            continue;
        }
        if (xml.name() == u"key") {
            nextIsIdentifier = xml.readElementText() == u"CFBundleIdentifier";
            // readElementText consumes the key's end tag, which the loop then never sees, so the
            // depth is lowered here instead.
            --depth;
        } else if (nextIsIdentifier) {
            // The value must be a string element: <key>CFBundleIdentifier</key><string>x</string>
            // gives "x", while any other element there ends the search empty.
            if (xml.name() != u"string")
                return {};
            const QString id = xml.readElementText();
            // A parse error inside the string gives an empty result instead of a partial
            // identifier.
            return xml.hasError() ? QString() : id;
        }
    }
    return {};
}

QString SystemUninstall::shortPath(const QString &path) const
{
    const QString &home = m_setup.home;
    // Matching home plus '/' keeps a sibling such as "/home/u2" whole, while "/home/u/Pictures"
    // becomes "~/Pictures" and the home itself becomes "~".
    if (path == home || path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

void SystemUninstall::stopWork()
{
    if (m_setup.stopWork)
        m_setup.stopWork();
}

std::optional<QString> SystemUninstall::installerReceipt()
{
    // pkgutil exits 0 only when it knows the package; a missing tool gives -1 and so no receipt.
    if (m_setup.runTool(m_setup.tools.pkgutil, {QStringLiteral("--pkg-info"), m_setup.installerPackageID}) == 0)
        return m_setup.installerPackageID;
    return std::nullopt;
}

void SystemUninstall::turnOffLoginItem()
{
    // A refusal by the login-item port is reported as a plain failure.
    if (!m_setup.loginItem->setOn(false))
        throw UninstallError::failed();
}

void SystemUninstall::resetPermissions()
{
    const int exitCode =
        m_setup.runTool(m_setup.tools.tccutil, {QStringLiteral("reset"), QStringLiteral("All"), m_setup.bundleID});
    // No tool, no permission store that could hold one of ours.
    if (exitCode == -1)
        throw UninstallError::notNeeded();
    if (exitCode != 0)
        throw UninstallError::failed();
}

void SystemUninstall::deleteKeys()
{
    // Every service is tried; the keyring's own status stays in its log line, if any.
    bool failed = !m_setup.clearKeys;
    // With clearKeys set and no services nothing is tried and the step succeeds; without clearKeys
    // it fails whatever the list holds.
    for (const QString &service : m_setup.keyServices) {
        try {
            if (m_setup.clearKeys)
                m_setup.clearKeys(service);
        } catch (...) {
            failed = true;
        }
    }
    if (failed)
        throw UninstallError::failed();
}

void SystemUninstall::deleteLeftovers()
{
    AppLeftovers::remove(m_setup.leftovers, m_setup.bundleID);
}

void SystemUninstall::trashScreenshots()
{
    const QString &folder = m_setup.screenshotsFolder;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place counts as present and
    // is itself handed to trash; errno is checked right after the call, before anything else could
    // change it.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) {
        // Only a folder that is not there is nothing to move; one that cannot be looked at is kept.
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        // Any other lstat failure, such as missing permission, keeps the folder and reports it
        // with its home-shortened path.
        throw UninstallError::couldNotRemove(shortPath(folder));
    }
    try {
        // Any exception from trash becomes couldNotRemove with the same shortened path.
        m_setup.trash(folder);
    } catch (...) {
        throw UninstallError::couldNotRemove(shortPath(folder));
    }
}

void SystemUninstall::trashApp()
{
    const QString &bundle = m_setup.bundlePath;
    struct stat st {};
    // A program that is no bundle (here: an executable the package manager or an install put in
    // place) has no app to move: its files stay for whoever installed them.
    if (QFileInfo(bundle).suffix() != u"app")
        throw UninstallError::notNeeded();
    // Both checks run before anything moves: a link could lead elsewhere than this app, and a
    // bundle with another identifier is not this app; each is refused with the full path.
    const bool isLink = ::lstat(QFile::encodeName(bundle).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    if (isLink)
        throw UninstallError::refused(bundle);
    if (bundleIdentifier(bundle) != m_setup.bundleID)
        throw UninstallError::refused(bundle);
    try {
        m_setup.trash(bundle);
        return;
    } catch (...) {
    }
    // The path goes in as the script's first argument rather than inside its text, so quotes or
    // backslashes in it need no escaping.
    const QStringList script = {QStringLiteral("-e"), QStringLiteral("on run argv"), QStringLiteral("-e"),
                                QStringLiteral("tell application \"Finder\" to delete (POSIX file (item 1 of argv))"),
                                QStringLiteral("-e"), QStringLiteral("end run"), bundle};
    // This fallback runs only after trash threw; a missing tool gives -1, which is nonzero and so
    // couldNotRemove.
    if (m_setup.runTool(m_setup.tools.osascript, script) != 0)
        throw UninstallError::couldNotRemove(bundle);
}

void SystemUninstall::wipeSettings()
{
    // Which settings go is left to SettingsStore::removeDomain, told whether this is the installed
    // copy; a false return is a failure.
    if (!SettingsStore::removeDomain(m_setup.bundleID, m_setup.runsAsInstalledApp))
        throw UninstallError::failed();
}

} // namespace kelvandrum
