/*
 * Builds the user-facing strings of the uninstall window and its result screen. Most functions
 * return a fixed sentence or insert the app name from AppInfo into one; the rest turn an
 * UninstallReport or an UninstallFailure into sentences. Lists of items are joined the English
 * way, commas between them and "and" before the last, and a folder under the home folder is shown
 * beginning with "~". Nothing is cached: every call builds its string afresh.
 */
#include "uninstall/UninstallText.h"

#include "base/AppInfo.h"
#include "shell/SystemLoginItem.h"
#include "shots/ReceivedStore.h"

#include <QDir>

namespace kelvandrum::UninstallText {

namespace {

// Latin-1 conversion of the name constant, used by every sentence that names the app.
QString appName()
{
    return QString::fromLatin1(AppInfo::appName);
}

// The names of the two keyring services the app keeps its keys under.
constexpr char pairingKeyService[] = "com.ostravelmund.kelvandrum.pairing";

} // namespace

QString alsoScreenshots()
{
    return QStringLiteral("Also move my screenshots to the Trash");
}

QString pairedMacStays()
{
    return QStringLiteral("Your paired computer stays paired until you uninstall it there too.");
}

QString working()
{
    return QStringLiteral("Uninstalling…");
}

QString cancel()
{
    return QStringLiteral("Cancel");
}

QString uninstall()
{
    return QStringLiteral("Uninstall");
}

QString quit()
{
    return QStringLiteral("Quit");
}

QString removedPrefix()
{
    return QStringLiteral("Removed: ");
}

QString leftForYou()
{
    return QStringLiteral("Left for you:");
}

// Five fixed entries, one per thing the uninstall covers; the list does not depend on what this
// computer actually has.
QStringList bullets()
{
    return {QStringLiteral("the app (not its program files)"),
            QStringLiteral("its settings, shortcuts and pairing"),
            QStringLiteral("the pairing key and OpenAI API key in your keyring"), QStringLiteral("start at login"),
            QStringLiteral("its Screen Recording permission, if any")};
}

QString intro()
{
    return QStringLiteral("This removes ") + appName() + QStringLiteral(" from this computer:");
}

QString confirmTitle()
{
    return QStringLiteral("Uninstall ") + appName();
}

QString doneTitle()
{
    return appName() + QStringLiteral(" is uninstalled");
}

QString screenshotsFolderText()
{
    // Both paths are cleaned first, so a trailing slash or doubled slash on either side does not
    // stop the match: home "/home/u/" and folder "/home/u//Pictures/shots" give
    // "~/Pictures/shots".
    const QString folder = QDir::cleanPath(ReceivedStore::defaultFolder());
    const QString home = QDir::cleanPath(QDir::homePath());
    // Only paths strictly below home match, so unlike SystemUninstall::shortPath a folder equal to
    // home itself is shown in full.
    if (folder.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + folder.mid(home.size());
    return folder;
}

QString screenshotsCaption()
{
    return screenshotsFolderText() + QStringLiteral(", with the screenshot history");
}

QString screenshotsKept()
{
    return QStringLiteral("Your screenshots are still in ") + screenshotsFolderText() + QLatin1Char('.');
}

QString systemSettingsLine()
{
    return QStringLiteral("If ") + appName()
        + QStringLiteral(" still shows in your desktop's notification settings, remove it there.");
}

// The package ID is appended as given, so the shown command is only as exact as the caller's ID.
QString receiptLine(const QString &packageID)
{
    return QStringLiteral("To remove the installer's receipt, run this in Terminal: sudo pkgutil --forget ") + packageID;
}

QString programFilesLine()
{
    return QStringLiteral("Its program files stay. Remove them with your package manager, or, for a copy installed "
                          "from its source folder, run this there: xargs rm < build/install_manifest.txt");
}

// Entries follow the order of items, so a repeated item is named twice.
QString notNeededText(const QList<UninstallItem> &items)
{
    QStringList parts;
    for (const UninstallItem item : items) {
        switch (item) {
        case UninstallItem::permissions:
            parts.append(QStringLiteral("resetting Screen Recording (Linux keeps no such permission)"));
            break;
        case UninstallItem::app:
            parts.append(QStringLiteral("moving the app to the Trash"));
            break;
        case UninstallItem::loginItem:
            parts.append(QStringLiteral("turning off start at login"));
            break;
        case UninstallItem::keys:
            parts.append(QStringLiteral("deleting the keys"));
            break;
        case UninstallItem::leftovers:
            parts.append(QStringLiteral("deleting its caches"));
            break;
        case UninstallItem::screenshots:
            parts.append(QStringLiteral("moving your screenshots to the Trash"));
            break;
        case UninstallItem::settings:
            parts.append(QStringLiteral("deleting its settings"));
            break;
        }
    }
    // An empty list gives an empty string, so the caller can leave the line out.
    if (parts.isEmpty())
        return {};
    // One entry gives "a", two "a and b", three "a, b and c": permissions then app gives "Not
    // needed here: resetting Screen Recording (…) and moving the app to the Trash."
    QString joined = parts.takeLast();
    if (!parts.isEmpty())
        joined = parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + joined;
    return QStringLiteral("Not needed here: ") + joined + QLatin1Char('.');
}

QString removedText(const UninstallReport &report)
{
    QStringList parts;
    const auto has = [&report](UninstallItem item) { return report.removed.contains(item); };
    if (has(UninstallItem::app))
        parts.append(QStringLiteral("the app"));
    // The settings entry is always added, so parts holds at least one entry when takeLast runs
    // below.
    parts.append(QStringLiteral("its settings"));
    if (has(UninstallItem::keys))
        parts.append(QStringLiteral("both keys"));
    if (has(UninstallItem::loginItem))
        parts.append(QStringLiteral("start at login"));
    if (has(UninstallItem::permissions))
        parts.append(QStringLiteral("Screen Recording"));
    if (has(UninstallItem::leftovers))
        parts.append(QStringLiteral("its caches"));
    if (has(UninstallItem::screenshots))
        parts.append(QStringLiteral("your screenshots"));
    // A report with app and keys removed gives "Removed: the app, its settings and both keys."
    QString joined = parts.takeLast();
    if (!parts.isEmpty())
        joined = parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + joined;
    return removedPrefix() + joined + QLatin1Char('.');
}

QString failureLine(const UninstallFailure &failure)
{
    // Each case tells the user how to finish the step by hand; cases with an optional path show it
    // when the failure carries one.
    switch (failure.item) {
    case UninstallItem::loginItem:
        // The login item's file name is spelled out so the user can find the file in the folder
        // named.
        return QStringLiteral("Couldn't turn off start at login. Delete ") + QString::fromLatin1(SystemLoginItem::fileName)
            + QStringLiteral(" from your autostart folder (~/.config/autostart).");
    case UninstallItem::permissions:
        return QStringLiteral("Couldn't reset Screen Recording. Linux keeps no such permission, so nothing is left to "
                              "remove.");
    case UninstallItem::keys:
        // Both service names are given in full so the user can find the items in the keyring; the
        // second comes from AppInfo.
        return QStringLiteral("Couldn't delete the keys. In your keyring, delete the items of the services ")
            + QString::fromLatin1(pairingKeyService) + QStringLiteral(" and ") + QString::fromLatin1(AppInfo::aiKeyService)
            + QLatin1Char('.');
    case UninstallItem::leftovers:
        return failure.path ? QStringLiteral("Couldn't delete ") + *failure.path + QLatin1Char('.')
                            : QStringLiteral("Couldn't delete its caches.");
    case UninstallItem::screenshots:
        return failure.path ? QStringLiteral("Couldn't move your screenshots to the Trash: ") + *failure.path
                            : QStringLiteral("Couldn't move your screenshots to the Trash.");
    case UninstallItem::app:
        return failure.path ? QStringLiteral("Couldn't move the app to the Trash: ") + *failure.path
                            : QStringLiteral("Couldn't move the app to the Trash.");
    case UninstallItem::settings:
        // settings leaves the switch for the shared line below, which also answers any value that
        // no case matches.
        break;
    }
    return QStringLiteral("Couldn't delete its settings.");
}

} // namespace kelvandrum::UninstallText
