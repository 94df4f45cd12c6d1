/*
 * Runs a real uninstall through Uninstaller over SystemUninstall in a throwaway home and checks
 * that only the app's own traces disappear. SetUp points HOME and the XDG variables into a
 * temporary folder and confirms that paths resolve there before anything is written. The test then
 * creates the app's items next to decoys: look-alike names one character longer, other apps'
 * keyring services, and links to a folder outside. After the run it compares the report, a
 * before-and-after snapshot of the home tree, the trash, the keyring and the login item. Each row
 * decides whether the screenshots folder goes too.
 */
#include "platform/SystemUninstall.h"

#include "base/AppInfo.h"
#include "base/SettingsStore.h"
#include "platform/KeychainKeyStore.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "base/SystemTrash.h"
#include "platform/SystemLoginItem.h"
#include "uninstall/UninstallText.h"
#include "uninstall/Uninstaller.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace kelvandrum;

// A real uninstall of the installed copy, in a home folder of its own: XDG folders inside it, a
// private Secret Service, the real trash, login item, keyring and settings file. What the system of
// another platform has (receipt, permissions, Finder) is absent here, as on any Linux computer.

namespace {

const QString ownID = QString::fromLatin1(AppInfo::bundleID);
const QString pairingService = QString::fromLatin1(KeychainKeyStore::defaultService);
const QString aiService = QString::fromLatin1(AppInfo::aiKeyService);

// Parent folders are made first so deep paths work; a failed open ends only this helper, and the
// test carries on with the failure recorded.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every item under a folder, links not followed: its path, and what it is (a file's bytes, a link's
// target, or a folder).
std::map<QString, QByteArray> tree(const QString &folder)
{
    std::map<QString, QByteArray> items;
    // Hidden and System are needed so that dot folders such as .config and dangling links are
    // listed; without FollowSymlinks the iterator does not descend through links.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(folder).relativeFilePath(path);
        // The link check must come first: QFileInfo::isDir follows a link, so a link to a folder
        // would otherwise be recorded as "folder" and its target change would go unseen.
        if (info.isSymLink()) {
            items[relative] = "link -> " + info.symLinkTarget().toUtf8();
        } else if (info.isDir()) {
            items[relative] = "folder";
        } else {
            QFile file(path);
            // An unreadable file still gets an entry, so its presence is compared even when its
            // bytes cannot be.
            items[relative] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
    }
    return items;
}

// Only the items whose path starts with one of the prefixes.
std::map<QString, QByteArray> under(const std::map<QString, QByteArray> &items, const QStringList &prefixes)
{
    std::map<QString, QByteArray> kept;
    for (const auto &[path, what] : items) {
        for (const QString &prefix : prefixes) {
            // The '/' keeps look-alikes apart: prefix "Pictures/Kelvandrum" keeps
            // "Pictures/Kelvandrum/Taken/one.png" but not "Pictures/Kelvandrum2/file.png".
            if (path == prefix || path.startsWith(prefix + QLatin1Char('/')))
                kept[path] = what;
        }
    }
    return kept;
}

struct HomeCase {
    const char *name;
    bool alsoScreenshots;
};

class SystemUninstallHomeTest : public ::testing::TestWithParam<HomeCase>
{
protected:
    void SetUp() override
    {
        // A failure, not a skip: without the private Secret Service the keyring calls below would
        // reach the user's real keyring.
        if (qEnvironmentVariableIsEmpty("KELVANDRUM_KEYRING_LOG"))
            GTEST_FAIL() << "run through tests/support/with-secret-service.sh so that no real keyring is touched";
        ASSERT_TRUE(root.isValid());
        home = root.filePath(QStringLiteral("home"));
        // CoreTestMain turns test mode on; it is turned off so that QStandardPaths follows the XDG
        // variables set here.
        QStandardPaths::setTestModeEnabled(false);
        // Everything of the user inside the throwaway home, as a desktop session sets it.
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home + QStringLiteral("/run")));
        // The runtime folder is made owner-only, as the XDG base directory rules require of
        // XDG_RUNTIME_DIR.
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                 | QFileDevice::ExeOwner);
        // These guards stop the test before anything is written if the environment changes did not
        // take effect and paths would still resolve into the real home.
        ASSERT_EQ(QDir::homePath(), home);
        ASSERT_EQ(SettingsStore::fileFor(ownID), home + QStringLiteral("/.config/") + ownID + QStringLiteral(".ini"));
    }

    QTemporaryDir root;
    QString home;
};

TEST_P(SystemUninstallHomeTest, NothingOfOursIsLeftOutsideTheTrashAndNothingElseChanges)
{
    const HomeCase &row = GetParam();
    // The program lies under root but outside home, so it is absent from the home snapshots and
    // can be checked on its own at the end.
    const QString executable = root.filePath(QStringLiteral("usr/local/bin/kelvandrum"));
    write(executable, "the program");

    // What the app made while it ran.
    SettingsStore(ownID).setDidSetLoginItem(true);
    SystemLoginItem loginItem(true, executable);
    ASSERT_TRUE(loginItem.setOn(true));
    KeychainKeyStore(pairingService).save("pairing key", QStringLiteral("ABCD-1"));
    KeychainKeyStore(aiService).save("ai key", QStringLiteral("openai"));
    // Read after SetUp has changed the environment, so every leftover place resolves inside the
    // throwaway home.
    const AppLeftovers::Places places = AppLeftovers::forThisUser();
    ASSERT_EQ(places.runtimeFolder, home + QStringLiteral("/run"));
    write(home + QStringLiteral("/run/Kelvandrum/capture.png"), "scratch");
    write(home + QStringLiteral("/.cache/Kelvandrum/update-1/package"), "update");
    write(home + QStringLiteral("/Pictures/Kelvandrum/Taken/one.png"), "taken");
    write(home + QStringLiteral("/Pictures/Kelvandrum/received.png"), "received");

    // Decoys: other apps' files and keys, names one character longer, links to folders outside.
    write(home + QStringLiteral("/.config/org.example.other.ini"), "[General]\nx=1\n");
    write(home + QStringLiteral("/.config/") + ownID + QStringLiteral("2.ini"), "[General]\ny=2\n");
    write(home + QStringLiteral("/.config/autostart/org.example.other.desktop"), "[Desktop Entry]\n");
    write(home + QStringLiteral("/.config/autostart/") + ownID + QStringLiteral("2.desktop"), "[Desktop Entry]\n");
    write(home + QStringLiteral("/.cache/Kelvandrum2/file"), "longer");
    write(home + QStringLiteral("/run/Kelvandrum2/file"), "longer");
    write(home + QStringLiteral("/Pictures/Kelvandrum2/file.png"), "longer");
    write(home + QStringLiteral("/Pictures/holiday.png"), "mine");
    const QString outside = root.filePath(QStringLiteral("outside"));
    write(outside + QStringLiteral("/precious.txt"), "outside");
    // Links to the same outside folder sit in a folder that is removed and in one that is trashed
    // whole; tree(outside) shows whether either was followed.
    ASSERT_TRUE(QFile::link(outside, home + QStringLiteral("/.cache/Kelvandrum/link-out")));
    ASSERT_TRUE(QFile::link(outside, home + QStringLiteral("/Pictures/Kelvandrum/Taken/link-out")));
    const QStringList otherServices = {QStringLiteral("org.example.other"), pairingService + QStringLiteral("2"),
                                       aiService + QStringLiteral("2")};
    for (const QString &service : otherServices)
        KeychainKeyStore(service).save("theirs " + service.toUtf8(), QStringLiteral("ABCD-1"));

    const QStringList decoys = {".config/org.example.other.ini", ".config/" + ownID + "2.ini",
                                ".config/autostart/org.example.other.desktop", ".config/autostart/" + ownID + "2.desktop",
                                ".cache/Kelvandrum2", "run/Kelvandrum2", "Pictures/Kelvandrum2", "Pictures/holiday.png"};
    // Taken before the uninstall, so it holds both the app's items and the decoys; the expected
    // remainder is cut from it.
    const std::map<QString, QByteArray> before = tree(home);
    const std::map<QString, QByteArray> outsideBefore = tree(outside);

    // Counts stopWork calls; the uninstall must call it exactly once.
    int stops = 0;
    SystemUninstall::Setup setup;
    setup.bundlePath = executable;
    setup.bundleID = ownID;
    setup.installerPackageID = QString::fromLatin1(AppInfo::installerPackageID);
    setup.home = home;
    setup.screenshotsFolder = home + QStringLiteral("/Pictures/Kelvandrum");
    setup.keyServices = {pairingService, aiService};
    setup.loginItem = &loginItem;
    // Real tool runner, real trash and real keyring deletion: only the home and the Secret Service
    // are private.
    setup.runTool = &SystemUninstall::runTool;
    setup.trash = &moveToSystemTrash;
    setup.clearKeys = [](const QString &service) { KeychainKeyStore(service).deleteAll(); };
    setup.stopWork = [&stops] { ++stops; };
    setup.leftovers = places;
    setup.runsAsInstalledApp = true;
    SystemUninstall system(setup);
    Uninstaller uninstaller(system);

    const UninstallReport report = uninstaller.run(row.alsoScreenshots);
    uninstaller.finish();

    // QList equality is ordered, so this also fixes the order in which the items are reported.
    QList<UninstallItem> removed = {UninstallItem::loginItem, UninstallItem::keys, UninstallItem::leftovers};
    if (row.alsoScreenshots)
        removed.append(UninstallItem::screenshots);
    EXPECT_EQ(report.removed, removed);
    // Nothing failed: this computer has no permission to reset and the program is no app bundle.
    EXPECT_EQ(report.failed, QList<UninstallFailure>());
    EXPECT_EQ(report.notNeeded, (QList<UninstallItem>{UninstallItem::permissions, UninstallItem::app}));
    EXPECT_EQ(report.screenshotsKept, !row.alsoScreenshots);
    EXPECT_EQ(report.installerReceipt, std::nullopt);
    EXPECT_EQ(stops, 1);

    // Outside the trash, the home holds the decoys and, when kept, the screenshots: nothing else.
    QStringList expectedLeft = decoys;
    if (!row.alsoScreenshots)
        expectedLeft.append(QStringLiteral("Pictures/Kelvandrum"));
    std::map<QString, QByteArray> after = tree(home);
    // Trash contents are left out here because trashed items are meant to be there; the
    // screenshots in the trash are checked separately below.
    std::erase_if(after, [](const auto &item) {
        return item.first.startsWith(QStringLiteral(".local/share/Trash"));
    });
    const std::map<QString, QByteArray> expected = under(before, expectedLeft);
    for (const auto &[path, what] : after) {
        // A folder outside the expected set is tolerated; any file or link outside it is reported
        // as left behind.
        if (!expected.count(path) && what == "folder")
            continue; // the folders that held our items (.config/autostart, .cache, ...) may stay
        EXPECT_TRUE(expected.count(path)) << "left behind: " << path.toStdString();
    }
    // Decoys and kept screenshots must match byte for byte, with nothing added or removed beneath
    // them.
    EXPECT_EQ(under(after, expectedLeft), expected) << "a decoy changed";
    EXPECT_EQ(tree(outside), outsideBefore) << "a link was followed";
    EXPECT_TRUE(QFileInfo::exists(executable)) << "the program files stay here";

    // The screenshots went to the trash whole, with the link inside still a link.
    const QString trashed = home + QStringLiteral("/.local/share/Trash/files/Kelvandrum");
    // With a fresh home the trashed folder keeps its own name, so the file exists exactly when the
    // row trashed the screenshots.
    EXPECT_EQ(QFileInfo::exists(trashed + QStringLiteral("/Taken/one.png")), row.alsoScreenshots);

    EXPECT_EQ(KeychainKeyStore(pairingService).key(QStringLiteral("ABCD-1")), std::nullopt);
    EXPECT_EQ(KeychainKeyStore(aiService).key(QStringLiteral("openai")), std::nullopt);
    // Look-alike services keep their keys, so deletion matched whole service names, not prefixes.
    for (const QString &service : otherServices)
        EXPECT_EQ(KeychainKeyStore(service).key(QStringLiteral("ABCD-1")), "theirs " + service.toUtf8());
    // The settings file was created by setDidSetLoginItem above and must be gone afterwards.
    EXPECT_FALSE(QFileInfo::exists(SettingsStore::fileFor(ownID)));
    EXPECT_FALSE(loginItem.isOn());
}

INSTANTIATE_TEST_SUITE_P(Rows, SystemUninstallHomeTest,
                         ::testing::Values(HomeCase{"ScreenshotsTrashed", true}, HomeCase{"ScreenshotsKept", false}),
                         RowName());

TEST(SystemUninstallTexts, TheKeyFailureLineNamesBothKeyringServices)
{
    // A key failure with no further detail; the line must still name both services so the user
    // knows what to clear by hand.
    const QString line = UninstallText::failureLine({UninstallItem::keys, std::nullopt});
    EXPECT_TRUE(line.contains(pairingService)) << line.toStdString();
    EXPECT_TRUE(line.contains(aiService)) << line.toStdString();
}

} // namespace
