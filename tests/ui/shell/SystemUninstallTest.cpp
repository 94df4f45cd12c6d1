/*
 * Tests each step of SystemUninstall against a temporary home folder, using a FixedLoginItem,
 * lambdas that record what is trashed and which key services are cleared, and StandInTools shell
 * scripts in place of pkgutil, tccutil and osascript. Each test gets its SystemUninstall from the
 * fixture's make(), which fills a Setup with paths under the temporary home and with callbacks
 * that write into the fixture's lists and counters. A test then calls one step and checks the
 * recorded tool arguments, the moved paths, or the UninstallError that errorOf caught. Two
 * parameterized suites check the tilde form that shortPath gives and which bundle layouts trashApp
 * moves, refuses or reports as not needed.
 */
#include "shell/SystemUninstall.h"

#include "base/AppInfo.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "shell/SystemLoginItem.h"
#include "uninstall/UninstallReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kelvandrum;

namespace {

// The installer package ID is derived from this as ownID + ".pkg", and the "other id" app row
// appends "2" to get an identifier that differs only at its end.
const QString ownID = QString::fromLatin1(AppInfo::bundleID);

// isOn always reports false, and setOn returns whatever `answer` holds, so a test can make the
// login item step fail by clearing `answer`.
class FixedLoginItem final : public LoginItemPort
{
public:
    bool answer = true;
    int offCalls = 0;
    bool isOn() const override { return false; }
    bool setOn(bool on) override
    {
        // Only requests to turn the item off are counted, so setOn(true) leaves offCalls
        // unchanged.
        offCalls += on ? 0 : 1;
        return answer;
    }
};

void write(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first, so a single call can write a deep path such as
    // Pictures/Kelvandrum/Taken/a.png.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray infoPlist(const QString &id)
{
    // The rows vary only the identifier; the name and the structure stay the same in every
    // property list.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleName</key><string>Kelvandrum</string>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>" + id.toUtf8() + "</string>\n</dict>\n</plist>\n";
}

// Stand-ins for the tools of another platform: executables of our own in a temporary folder that
// write each argument they get, NUL-terminated, to "<tool>.args" and exit with the status in
// "<tool>.exit".
class StandInTools
{
public:
    // Writes the same script under each of the three tool names, with owner-only permissions that
    // include execute, and gives each tool an exit status of 0, so every tool succeeds until
    // exitWith changes its status.
    StandInTools()
    {
        for (const char *name : {"pkgutil", "tccutil", "osascript"}) {
            const QString path = m_folder.filePath(QString::fromLatin1(name));
            // The whole loop's output is redirected once, so each run replaces the previous .args
            // file. Each argument ends with a NUL, which keeps arguments that contain spaces
            // whole; the exit status is read fresh on every run.
            write(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >\"$0.args\"\nexit $(cat \"$0.exit\")\n");
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            exitWith(name, 0);
        }
        // These paths point into the temporary folder, and make() copies them into every Setup.
        tools.pkgutil = m_folder.filePath(QStringLiteral("pkgutil"));
        tools.tccutil = m_folder.filePath(QStringLiteral("tccutil"));
        tools.osascript = m_folder.filePath(QStringLiteral("osascript"));
    }
    void exitWith(const char *tool, int status)
    {
        // The status takes effect on the tool's next run; for example, exitWith("pkgutil", 1)
        // makes installerReceipt return nullopt.
        write(m_folder.filePath(QString::fromLatin1(tool) + QStringLiteral(".exit")), QByteArray::number(status));
    }
    // The arguments of the tool's last run; none when it did not run.
    std::optional<QStringList> arguments(const char *tool) const
    {
        QFile file(m_folder.filePath(QString::fromLatin1(tool) + QStringLiteral(".args")));
        // A missing .args file means the tool never ran, and the osascript checks rely on that.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QStringList list = QString::fromUtf8(file.readAll()).split(QChar(u'\0'));
        // Splitting on NUL leaves an empty entry after the last terminator, and this drops it:
        // "reset\0All\0id\0" splits into four entries and comes back as three.
        list.removeLast();
        return list;
    }

    SystemUninstall::Tools tools;

private:
    QTemporaryDir m_folder;
};

class SystemUninstallTest : public ::testing::Test
{
protected:
    // Passing an empty `trash` keeps the default, which records the path and then renames it to
    // home/"trashed". The default throws when the rename fails, and the step under test sees that
    // throw as a trash failure.
    SystemUninstall make(std::function<void(const QString &)> trash = {})
    {
        SystemUninstall::Setup setup;
        setup.bundlePath = bundlePath;
        setup.bundleID = ownID;
        setup.installerPackageID = ownID + QStringLiteral(".pkg");
        setup.home = home.path();
        setup.screenshotsFolder = home.filePath(QStringLiteral("Pictures/Kelvandrum"));
        setup.keyServices = {QStringLiteral("pairing"), QStringLiteral("ai")};
        setup.loginItem = &loginItem;
        // The real tool runner is used, so the scripts in StandInTools actually run as child
        // processes.
        setup.runTool = &SystemUninstall::runTool;
        setup.trash = trash ? trash : [this](const QString &path) {
            trashed.append(path);
            if (!QFile::rename(path, home.filePath(QStringLiteral("trashed"))))
                throw std::runtime_error("could not move");
        };
        // The service is recorded before the throw, so a test can see that clearing continued past
        // a failing service.
        setup.clearKeys = [this](const QString &service) {
            clearedServices.append(service);
            if (failingService == service)
                throw std::runtime_error("keyring said no");
        };
        setup.stopWork = [this] { ++stops; };
        // Neither leftover path is created by any test here.
        setup.leftovers = {home.filePath(QStringLiteral("run")), home.filePath(QStringLiteral("cache"))};
        // Copies stand.tools, which relies on `stand` being declared, and so constructed, before
        // make() is first called.
        setup.tools = stand.tools;
        return SystemUninstall(std::move(setup));
    }

    // Returns the caught UninstallError, or nullopt when the operation returns. Any other
    // exception type propagates and fails the test.
    template<typename Operation>
    std::optional<UninstallError> errorOf(Operation operation)
    {
        try {
            operation();
        } catch (const UninstallError &error) {
            return error;
        }
        return std::nullopt;
    }

    QTemporaryDir home;
    StandInTools stand;
    FixedLoginItem loginItem;
    // This initializer uses `home`, so `home` must stay declared above it. The app rows may
    // reassign the path before calling make(), which reads it at call time.
    QString bundlePath = home.filePath(QStringLiteral("Applications/Kelvandrum.app"));
    QStringList trashed;
    QStringList clearedServices;
    QString failingService;
    int stops = 0;
};

TEST_F(SystemUninstallTest, TheReceiptIsAskedWithThePackageID)
{
    SystemUninstall system = make();
    // With pkgutil exiting 0, installerReceipt returns the configured package ID; after
    // exitWith("pkgutil", 1) it returns none.
    EXPECT_EQ(system.installerReceipt(), ownID + QStringLiteral(".pkg"));
    EXPECT_EQ(stand.arguments("pkgutil"), QStringList({"--pkg-info", ownID + QStringLiteral(".pkg")}));
    stand.exitWith("pkgutil", 1);
    EXPECT_EQ(system.installerReceipt(), std::nullopt);
}

TEST_F(SystemUninstallTest, PermissionsAreResetForTheBundleID)
{
    SystemUninstall system = make();
    EXPECT_NO_THROW(system.resetPermissions());
    // A nonzero exit from tccutil turns into UninstallError::failed(), which carries no path.
    EXPECT_EQ(stand.arguments("tccutil"), QStringList({"reset", "All", ownID}));
    stand.exitWith("tccutil", 1);
    EXPECT_EQ(errorOf([&] { system.resetPermissions(); }), UninstallError::failed());
}

TEST_F(SystemUninstallTest, WithoutTheToolsOfAnotherPlatformThereIsNoReceiptAndNoPermissionToReset)
{
    // make() is used here only to get a filled Setup. Its callbacks capture the fixture, which
    // outlives the SystemUninstall.
    SystemUninstall::Setup setup = make().setup();
    // The test is skipped when the default tool paths exist on this machine, because the steps
    // would then run the real tools.
    setup.tools = {};
    for (const QString &tool : {setup.tools.pkgutil, setup.tools.tccutil, setup.tools.osascript})
        if (QFileInfo::exists(tool))
            GTEST_SKIP() << tool.toStdString() << " exists here";
    SystemUninstall system(setup);
    EXPECT_EQ(system.installerReceipt(), std::nullopt);
    // Without the tools, resetting permissions counts as not needed rather than failed.
    EXPECT_EQ(errorOf([&] { system.resetPermissions(); }), UninstallError::notNeeded());
}

TEST_F(SystemUninstallTest, StopWorkLoginItemAndKeys)
{
    SystemUninstall system = make();
    system.stopWork();
    EXPECT_EQ(stops, 1);
    EXPECT_NO_THROW(system.turnOffLoginItem());
    EXPECT_EQ(loginItem.offCalls, 1);
    loginItem.answer = false;
    EXPECT_EQ(errorOf([&] { system.turnOffLoginItem(); }), UninstallError::failed());

    EXPECT_NO_THROW(system.deleteKeys());
    // Services are cleared in the order of setup.keyServices.
    EXPECT_EQ(clearedServices, QStringList({"pairing", "ai"}));
    // The first service fails: the second is still cleared, and the step fails without a path.
    clearedServices.clear();
    failingService = QStringLiteral("pairing");
    EXPECT_EQ(errorOf([&] { system.deleteKeys(); }), UninstallError::failed());
    EXPECT_EQ(clearedServices, QStringList({"pairing", "ai"}));
}

TEST_F(SystemUninstallTest, OutsideTheInstalledCopyTheRealLoginItemStepFails)
{
    // The real SystemLoginItem is built with false as its first argument and an autostart folder
    // under home, and it replaces the fixed port in the Setup.
    SystemLoginItem real(false, bundlePath, home.filePath(QStringLiteral("autostart")));
    SystemUninstall::Setup setup = make().setup();
    setup.loginItem = &real;
    EXPECT_EQ(errorOf([&] { SystemUninstall(setup).turnOffLoginItem(); }), UninstallError::failed());
}

TEST_F(SystemUninstallTest, ScreenshotsGoToTheTrashAndAFailureNamesTheFolderFromHome)
{
    SystemUninstall system = make();
    // A missing folder is not an error, and nothing is offered to the trash.
    EXPECT_NO_THROW(system.trashScreenshots()) << "no folder: nothing to move";
    EXPECT_TRUE(trashed.isEmpty());

    write(home.filePath(QStringLiteral("Pictures/Kelvandrum/Taken/a.png")), "png");
    EXPECT_NO_THROW(system.trashScreenshots());
    // The whole folder is trashed in one call, not the files inside it.
    EXPECT_EQ(trashed, QStringList{home.filePath(QStringLiteral("Pictures/Kelvandrum"))});

    // The first move renamed the folder away, so this write creates it again for the refusing run.
    write(home.filePath(QStringLiteral("Pictures/Kelvandrum/b.png")), "png");
    SystemUninstall refusing = make([](const QString &) { throw std::runtime_error("no trash"); });
    // The error shows the configured folder in its tilde form, built from setup.home.
    EXPECT_EQ(errorOf([&] { refusing.trashScreenshots(); }),
              UninstallError::couldNotRemove(QStringLiteral("~/Pictures/Kelvandrum")));

    // A folder whose attributes cannot be read is not "nothing there".
    QDir().mkpath(home.filePath(QStringLiteral("loops")));
    // A symbolic link that points to itself cannot be resolved, so the existence check on a path
    // beneath it fails instead of answering "absent".
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("loops/x")), home.filePath(QStringLiteral("loops/x"))));
    SystemUninstall::Setup setup = make().setup();
    setup.screenshotsFolder = home.filePath(QStringLiteral("loops/x/Kelvandrum"));
    EXPECT_EQ(errorOf([&] { SystemUninstall(setup).trashScreenshots(); }),
              UninstallError::couldNotRemove(QStringLiteral("~/loops/x/Kelvandrum")));
}

struct ShortPathCase {
    const char *name;
    QString path; // "HOME" stands for the home folder
    QString shown;
};

// Inherits the fixture so that make() and the temporary home are available to each row.
class SystemUninstallShortPathTest : public SystemUninstallTest, public ::testing::WithParamInterface<ShortPathCase>
{
};

TEST_P(SystemUninstallShortPathTest, HomeBecomesATilde)
{
    const ShortPathCase &row = GetParam();
    QString path = row.path;
    // Both columns get the same substitution, so each row compares real paths under the current
    // temporary home.
    path.replace(QStringLiteral("HOME"), home.path());
    QString shown = row.shown;
    shown.replace(QStringLiteral("HOME"), home.path());
    EXPECT_EQ(make().shortPath(path), shown);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SystemUninstallShortPathTest,
    ::testing::Values(ShortPathCase{"Home", "HOME", "~"},
                      ShortPathCase{"Inside", "HOME/Pictures/Kelvandrum", "~/Pictures/Kelvandrum"},
                      ShortPathCase{"Outside", "/srv/Pictures/Kelvandrum", "/srv/Pictures/Kelvandrum"},
                      ShortPathCase{"SameLettersNoSlash", "HOMEx/Pictures", "HOMEx/Pictures"}),
    RowName());

struct AppCase {
    const char *name;
    const char *setup; // what stands at the bundle path
    // When false, the trash callback records the path and then throws.
    bool trashWorks;
    // The exit status given to osascript for this row.
    int finderExit;
    // none: moved; else the error.
    std::optional<UninstallErrorCase> error;
    // Whether osascript is expected to have run.
    bool finderRuns;
};

class SystemUninstallAppTest : public SystemUninstallTest, public ::testing::WithParamInterface<AppCase>
{
};

TEST_P(SystemUninstallAppTest, OnlyOurOwnBundleMoves)
{
    const AppCase &row = GetParam();
    const QString setupKind = QString::fromLatin1(row.setup);
    const QString realBundle = home.filePath(QStringLiteral("elsewhere/Kelvandrum.app"));
    // "ours" and "other id" write a bundle at bundlePath; "link" makes bundlePath a symbolic link
    // to a real bundle elsewhere; "no plist" leaves only a Contents folder; "missing" creates
    // nothing.
    if (setupKind == u"ours" || setupKind == u"other id") {
        write(bundlePath + QStringLiteral("/Contents/Info.plist"),
              infoPlist(setupKind == u"ours" ? ownID : ownID + QStringLiteral("2")));
    } else if (setupKind == u"link") {
        write(realBundle + QStringLiteral("/Contents/Info.plist"), infoPlist(ownID));
        QDir().mkpath(QFileInfo(bundlePath).path());
        ASSERT_TRUE(QFile::link(realBundle, bundlePath));
    } else if (setupKind == u"no plist") {
        QDir().mkpath(bundlePath + QStringLiteral("/Contents"));
    } else if (setupKind == u"executable") {
        // The "executable" and "other extension" rows move bundlePath before make() reads it.
        bundlePath = home.filePath(QStringLiteral("bin/kelvandrum"));
        write(bundlePath, "#!/bin/sh\n");
    } else if (setupKind == u"other extension") {
        bundlePath = home.filePath(QStringLiteral("Applications/Kelvandrum.apps"));
        write(bundlePath + QStringLiteral("/Contents/Info.plist"), infoPlist(ownID));
    }
    stand.exitWith("osascript", row.finderExit);
    SystemUninstall system = make(row.trashWorks ? std::function<void(const QString &)>()
                                                 : [this](const QString &path) {
                                                       trashed.append(path);
                                                       throw std::runtime_error("the trash refused it");
                                                   });

    const std::optional<UninstallError> error = errorOf([&] { system.trashApp(); });

    if (row.error) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), *row.error);
        // A not-needed error carries no path; every other error carries bundlePath exactly as
        // given, not shortened.
        if (*row.error == UninstallErrorCase::notNeeded) {
            EXPECT_EQ(error->path(), std::nullopt);
        } else {
            EXPECT_EQ(error->path(), bundlePath) << "the full path, as given";
        }
    } else {
        EXPECT_FALSE(error) << error->describe().toStdString();
    }
    // In the row where the trash refuses and osascript succeeds, movedToTrash is false, so the
    // bundle must still exist, because the osascript script only records its arguments. isSymLink
    // also counts a link whose target is gone.
    const bool movedToTrash = row.trashWorks && !row.error;
    EXPECT_EQ(QFileInfo(bundlePath).exists() || QFileInfo(bundlePath).isSymLink(), !movedToTrash && setupKind != u"missing");
    if (setupKind == u"link") {
        // Refusing a link must leave the bundle it points to untouched.
        EXPECT_TRUE(QFileInfo::exists(realBundle + QStringLiteral("/Contents/Info.plist")));
    }
    if (row.finderRuns) {
        // The AppleScript receives the path through argv rather than having it written into its
        // text.
        EXPECT_EQ(stand.arguments("osascript"),
                  QStringList({"-e", "on run argv", "-e",
                               "tell application \"Finder\" to delete (POSIX file (item 1 of argv))", "-e", "end run",
                               bundlePath}));
    } else {
        EXPECT_EQ(stand.arguments("osascript"), std::nullopt);
    }
    // Only couldNotRemove rows ever reached the trash; refused and not-needed rows must not have
    // offered anything to it.
    if (row.error && *row.error != UninstallErrorCase::couldNotRemove) {
        EXPECT_TRUE(trashed.isEmpty()) << "a refused bundle or a program without one is never offered to the trash";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SystemUninstallAppTest,
    ::testing::Values(AppCase{"OursTrashed", "ours", true, 0, std::nullopt, false},
                      AppCase{"TrashRefusesFinderDeletes", "ours", false, 0, std::nullopt, true},
                      AppCase{"TrashRefusesFinderFails", "ours", false, 1, UninstallErrorCase::couldNotRemove, true},
                      AppCase{"LinkRefused", "link", true, 0, UninstallErrorCase::refused, false},
                      AppCase{"OtherIDRefused", "other id", true, 0, UninstallErrorCase::refused, false},
                      AppCase{"NotABundleRefused", "no plist", true, 0, UninstallErrorCase::refused, false},
                      AppCase{"MissingRefused", "missing", true, 0, UninstallErrorCase::refused, false},
                      AppCase{"OtherExtensionNotNeeded", "other extension", true, 0, UninstallErrorCase::notNeeded, false},
                      AppCase{"ExecutableNotNeeded", "executable", true, 0, UninstallErrorCase::notNeeded, false}),
    RowName());

} // namespace
