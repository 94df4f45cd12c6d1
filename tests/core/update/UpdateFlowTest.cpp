/*
 * Tests UpdateFlow, which runs background and manual checks and the update itself over a checker,
 * a downloader, an installer checker, an installer, a settings store and a work base folder.
 * FlowWorld builds each flow over fakes, with an owner-only work base and a settings domain of its
 * own. A test arranges a fake, calls backgroundCheck, manualCheck or update, and then reads back
 * the result, the reported steps, the log lines and what is left on disk. Together the tests pin
 * down the offer-once rule kept in settings, the single sweep of stale work folders at the first
 * check, which result each failure maps to, the busy guard, and the static helpers canUpdate and
 * installedVersion.
 */
#include "update/UpdateFlow.h"

#include "base/SettingsStore.h"
#include "update/InstallerChecker.h"
#include "update/UpdateChecker.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateNetwork.h"
#include "update/UpdateWorkFolder.h"

#include "FakeUpdatePorts.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "TestAsync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

// Dereferences the parse result without checking it, so callers pass only text that parses; the
// "not a version" case reaches UpdateFlow as a raw string instead.
AppVersion version(const char *text)
{
    return *AppVersion::parse(QString::fromLatin1(text));
}

// Only the version varies between offers, and equal version parts make equal offers, so a fresh
// offer("2.0") compares equal to what backgroundCheck or knownUpdate return.
UpdateInfo offer(const char *text)
{
    return UpdateInfo{version(text), QString(64, QLatin1Char('c')), 2048};
}

// Wraps a failure kind as a whole UpdateResult, so it compares directly with what update returns.
UpdateResult failed(UpdateFailureKind kind)
{
    return UpdateResults::Failed{kind};
}

// A flow over fakes, with a private work base and a settings domain of its own.
struct FlowWorld {
    // The settings domain gets a random suffix, so offered versions stored by one test never reach
    // another. The work base is made owner-only because the flow refuses a base that others can
    // read, as aWorkBaseThatIsNotPrivateGetsNoWorkFolder shows.
    explicit FlowWorld(const char *running = "1.9", bool canUpdate = true)
        : settings(QStringLiteral("com.ostravelmund.kelvandrum.tests.flow-")
                   + QUuid::createUuid().toString(QUuid::WithoutBraces))
        , workBase(base.filePath(QStringLiteral("scratch")))
    {
        QDir().mkpath(workBase);
        QFile::setPermissions(workBase, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The on-disk reader captures this and reads onDisk only when it is called, so an arrange
        // step that runs after construction can still change what the flow finds after installing.
        flow = std::make_unique<UpdateFlow>(QString::fromLatin1(running), canUpdate, settings, checker, downloader,
                                            installerChecker, installer, workBase,
                                            [this] { return onDisk; });
    }
    ~FlowWorld() { SettingsStore::removeDomain(settings.domain(), false); }

    // Drives update to completion on the test thread and appends every step the flow reports, in
    // order, to steps.
    UpdateResult update(const UpdateInfo &info)
    {
        return await(flow->update(info, [this](UpdateStep step) { steps.append(step); }));
    }
    // Hidden entries are listed too; only names the work-folder rule accepts count, so an
    // unrelated entry such as "keep" does not.
    bool workFoldersLeft() const
    {
        const QStringList names = QDir(workBase).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        return std::any_of(names.begin(), names.end(), UpdateWorkFolder::isWorkFolderName);
    }
    // Makes a folder named like one the flow creates, the prefix plus an upper-case UUID, as if an
    // earlier run had left it behind.
    QString plantStaleFolder() const
    {
        const QString stale = QDir(workBase).filePath(QLatin1String(UpdateWorkFolder::prefix)
                                                      + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        QDir().mkdir(stale);
        return stale;
    }

    QTemporaryDir base;
    SettingsStore settings;
    QString workBase;
    std::shared_ptr<FakeUpdateChecker> checker = std::make_shared<FakeUpdateChecker>();
    std::shared_ptr<FakeUpdateDownloader> downloader = std::make_shared<FakeUpdateDownloader>();
    std::shared_ptr<FakeInstallerChecker> installerChecker = std::make_shared<FakeInstallerChecker>();
    std::shared_ptr<FakeUpdateInstaller> installer = std::make_shared<FakeUpdateInstaller>();
    std::optional<QString> onDisk = QStringLiteral("2.0");
    QList<UpdateStep> steps;
    std::unique_ptr<UpdateFlow> flow;
};

TEST(UpdateFlowTest, aCopyThatDoesNotUpdateChecksNothingAndTouchesNothing)
{
    // Two ways a copy cannot update: the caller says it cannot, or the running version text does
    // not parse. Both must behave the same.
    for (const auto &[running, canUpdate] : {std::pair{"1.9", false}, std::pair{"not a version", true}}) {
        FlowWorld world(running, canUpdate);
        const QString stale = world.plantStaleFolder();
        LogCapture log;
        EXPECT_FALSE(world.flow->canUpdate());
        EXPECT_EQ(await(world.flow->backgroundCheck()), std::nullopt);
        EXPECT_EQ(await(world.flow->manualCheck()), ManualCheckResult(ManualCheckResults::CouldNotCheck{}));
        // update refuses as an install failure without reaching the downloader.
        EXPECT_EQ(world.update(offer("2.0")), failed(UpdateFailureKind::install));
        EXPECT_EQ(world.checker->calls, 0);
        EXPECT_TRUE(world.downloader->folders.isEmpty());
        // The stale folder survives because the sweep runs only in a copy that can update.
        EXPECT_TRUE(QFileInfo::exists(stale));
        EXPECT_EQ(log.messages(QStringLiteral("update")),
                  (QStringList{QStringLiteral("update: background check skipped (not the installed app)"),
                               QStringLiteral("update: manual check skipped (this copy does not update)"),
                               QStringLiteral("update: skipped (this copy does not update)")}));
    }
}

// Each line breaks one condition alone: a different path, or the same path with only a trailing
// slash added, fails; so do an identifier with a suffix, a missing version, a version that does
// not parse and a missing path.
TEST(UpdateFlowTest, canUpdateOnlyAsTheInstalledAppWithOurIdentifierAndAVersion)
{
    const QString path = QStringLiteral("/Applications/Kelvandrum.app");
    const QString id = QStringLiteral("com.ostravelmund.kelvandrum");
    EXPECT_TRUE(UpdateFlow::canUpdate(path, id, QStringLiteral("1.2")));
    EXPECT_FALSE(UpdateFlow::canUpdate(QStringLiteral("/usr/local/bin/kelvandrum"), id, QStringLiteral("1.2")));
    EXPECT_FALSE(UpdateFlow::canUpdate(path + QLatin1Char('/'), id, QStringLiteral("1.2")));
    EXPECT_FALSE(UpdateFlow::canUpdate(path, id + QStringLiteral(".tests.x"), QStringLiteral("1.2")));
    EXPECT_FALSE(UpdateFlow::canUpdate(path, id, std::nullopt));
    EXPECT_FALSE(UpdateFlow::canUpdate(path, id, QStringLiteral("1.2 beta")));
    EXPECT_FALSE(UpdateFlow::canUpdate(std::nullopt, id, QStringLiteral("1.2")));
}

// stored is the offered version in settings before the check and feed is the fake checker's
// answer; offered is what backgroundCheck must return and storedAfter what settings must hold
// afterwards.
struct OfferRow {
    const char *name;
    std::optional<const char *> stored;
    UpdateCheckResult feed;
    std::optional<const char *> offered;
    std::optional<const char *> storedAfter;
};

class OfferOnce : public ::testing::TestWithParam<OfferRow>
{
};

TEST_P(OfferOnce, offersEachVersionOnce)
{
    const OfferRow &row = GetParam();
    FlowWorld world("1.9");
    if (row.stored)
        world.settings.setOfferedUpdateVersion(QString::fromLatin1(*row.stored));
    world.checker->script = {row.feed};
    const std::optional<UpdateInfo> offered = await(world.flow->backgroundCheck());
    EXPECT_EQ(offered.has_value(), row.offered.has_value());
    if (offered && row.offered) {
        EXPECT_EQ(offered->version.text(), QLatin1String(*row.offered));
    }
    EXPECT_EQ(world.settings.offeredUpdateVersion(),
              row.storedAfter ? std::optional<QString>(QString::fromLatin1(*row.storedAfter)) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateFlowTest, OfferOnce,
    ::testing::Values(
        OfferRow{"firstOffer", std::nullopt, UpdateCheckResults::Available{offer("2.0")}, "2.0", "2.0"},
        OfferRow{"offeredAlready", "2.0", UpdateCheckResults::Available{offer("2.0")}, std::nullopt, "2.0"},
        OfferRow{"offeredAlreadySpeltOtherwise", "2.0.0", UpdateCheckResults::Available{offer("2.0")}, std::nullopt, "2.0.0"},
        OfferRow{"storedUnreadable", "two", UpdateCheckResults::Available{offer("2.0")}, "2.0", "2.0"},
        OfferRow{"newerThanTheStored", "2.0", UpdateCheckResults::Available{offer("2.1")}, "2.1", "2.1"},
        OfferRow{"feedWentBack", "2.1", UpdateCheckResults::Available{offer("2.0")}, std::nullopt, "2.0"},
        OfferRow{"notNewerThanRunning", std::nullopt, UpdateCheckResults::Available{offer("1.9.0")}, std::nullopt,
                 std::nullopt},
        OfferRow{"upToDate", std::nullopt, UpdateCheckResults::UpToDate{}, std::nullopt, std::nullopt},
        OfferRow{"failed", "2.0", UpdateCheckResults::Failed{UpdateCheckFailure::noAnswer}, std::nullopt, "2.0"}),
    RowName());

// The known update follows only checks that got an answer from the feed: Available sets it,
// UpToDate clears it, and a failed check keeps the last one.
TEST(UpdateFlowTest, knownUpdateFollowsTheChecksThatReachedTheFeed)
{
    FlowWorld world("1.9");
    world.checker->script = {UpdateCheckResults::Available{offer("2.0")},
                             UpdateCheckResults::Available{offer("2.0")},
                             UpdateCheckResults::Failed{UpdateCheckFailure::unreadable},
                             UpdateCheckResults::UpToDate{}};
    EXPECT_EQ(await(world.flow->manualCheck()), ManualCheckResult(ManualCheckResults::Available{offer("2.0")}));
    // The check the user asked for never counts as an offer: the background check still offers.
    EXPECT_EQ(world.settings.offeredUpdateVersion(), std::nullopt);
    EXPECT_EQ(await(world.flow->backgroundCheck()), offer("2.0"));
    // The third scripted answer is unreadable, so the manual check reports CouldNotCheck while the
    // known version stays 2.0.
    EXPECT_EQ(await(world.flow->manualCheck()), ManualCheckResult(ManualCheckResults::CouldNotCheck{}));
    EXPECT_EQ(world.flow->knownVersion(), QStringLiteral("2.0"));
    EXPECT_EQ(world.flow->knownUpdate(), offer("2.0"));
    // UpToDate carries the running version as text, here 1.9, and clears the known version.
    EXPECT_EQ(await(world.flow->manualCheck()), ManualCheckResult(ManualCheckResults::UpToDate{QStringLiteral("1.9")}));
    EXPECT_EQ(world.flow->knownVersion(), std::nullopt);
}

// The sweep removes only folders whose names match the work-folder rule, and only at the flow's
// first check; a folder planted after that survives the next check.
TEST(UpdateFlowTest, staleWorkFoldersGoOnceAtTheFirstCheck)
{
    FlowWorld world;
    const QString stale = world.plantStaleFolder();
    const QString notOurs = QDir(world.workBase).filePath(QStringLiteral("keep"));
    QDir().mkdir(notOurs);
    await(world.flow->manualCheck());
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(notOurs));
    const QString later = world.plantStaleFolder();
    await(world.flow->backgroundCheck());
    EXPECT_TRUE(QFileInfo::exists(later));
}

// arrange sets one fake before the update runs; installerRuns says whether the install step must
// have been reached.
struct OutcomeRow {
    const char *name;
    std::function<void(FlowWorld &)> arrange;
    UpdateResult expected;
    const char *logLine;
    bool installerRuns;
};

class Outcomes : public ::testing::TestWithParam<OutcomeRow>
{
};

// Whatever the outcome, the one work folder the downloader was handed must be gone, and no work
// folder may be left in the base.
TEST_P(Outcomes, endWithTheirResultAndLeaveNoWorkFolder)
{
    const OutcomeRow &row = GetParam();
    FlowWorld world;
    row.arrange(world);
    LogCapture log;
    EXPECT_EQ(world.update(offer("2.0")), row.expected);
    EXPECT_TRUE(log.contains(QStringLiteral("update"), QString::fromLatin1(row.logLine)))
        << qPrintable(log.messages(QStringLiteral("update")).join(QLatin1Char('\n')));
    EXPECT_EQ(world.installer->calls.load() > 0, row.installerRuns);
    EXPECT_FALSE(world.workFoldersLeft());
    // Exactly one folder reached the downloader, so each run creates a single work folder.
    ASSERT_EQ(world.downloader->folders.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(world.downloader->folders.first()));
}

// A package that is not as promised, whether found in the download, by the installer check or by
// the install step, ends as safetyCheck. A download with no answer ends as download. An installer
// that does not finish, or a version on disk other than the new one, even none at all, ends as
// install. A cancelled password box is its own result.
INSTANTIATE_TEST_SUITE_P(
    UpdateFlowTest, Outcomes,
    ::testing::Values(
        OutcomeRow{"installed", [](FlowWorld &) {}, UpdateResults::Installed{}, "update: 2.0 installed", true},
        OutcomeRow{"downloadNoAnswer",
                   [](FlowWorld &w) { w.downloader->failure = UpdateDownloadFailure(UpdateDownloadFailure::Case::noAnswer); },
                   failed(UpdateFailureKind::download), "update: failed in the download (noAnswer)", false},
        OutcomeRow{"downloadNotAsPromised",
                   [](FlowWorld &w) {
                       w.downloader->failure = UpdateDownloadFailure(UpdateDownloadFailure::Case::notAsPromised);
                   },
                   failed(UpdateFailureKind::safetyCheck), "update: failed in the download (notAsPromised)", false},
        OutcomeRow{"notSigned", [](FlowWorld &w) { w.installerChecker->result = InstallerCheckResult::notSigned; },
                   failed(UpdateFailureKind::safetyCheck), "update: failed in the installer check (notSigned)", false},
        OutcomeRow{"wrongVersion", [](FlowWorld &w) { w.installerChecker->result = InstallerCheckResult::wrongVersion; },
                   failed(UpdateFailureKind::safetyCheck), "update: failed in the installer check (wrongVersion)", false},
        OutcomeRow{"promptCancelled", [](FlowWorld &w) { w.installer->result = UpdateInstallResult::cancelled; },
                   UpdateResults::Cancelled{}, "update: the person cancelled the password box", true},
        OutcomeRow{"installStepRefused", [](FlowWorld &w) { w.installer->result = UpdateInstallResult::refused; },
                   failed(UpdateFailureKind::safetyCheck), "update: failed (the install step refused the installer)", true},
        OutcomeRow{"installerFailed", [](FlowWorld &w) { w.installer->result = UpdateInstallResult::failed; },
                   failed(UpdateFailureKind::install), "update: failed (the installer did not finish)", true},
        OutcomeRow{"oldVersionOnDisk", [](FlowWorld &w) { w.onDisk = QStringLiteral("1.9"); },
                   failed(UpdateFailureKind::install), "update: failed (the new version is not on disk)", true},
        OutcomeRow{"nothingOnDisk", [](FlowWorld &w) { w.onDisk.reset(); }, failed(UpdateFailureKind::install),
                   "update: failed (the new version is not on disk)", true}),
    RowName());

// Downloading is reported at 0, then at each fraction the fake gives, then at 1, before a single
// Checking and a single Installing.
TEST(UpdateFlowTest, reportsItsStepsInOrder)
{
    FlowWorld world;
    world.downloader->fractions = {0.25, 0.5};
    LogCapture log;
    EXPECT_EQ(world.update(offer("2.0")), UpdateResult(UpdateResults::Installed{}));
    EXPECT_EQ(world.steps, (QList<UpdateStep>{UpdateSteps::Downloading{0}, UpdateSteps::Downloading{0.25},
                                              UpdateSteps::Downloading{0.5}, UpdateSteps::Downloading{1},
                                              UpdateSteps::Checking{}, UpdateSteps::Installing{}}));
    EXPECT_TRUE(world.installer->sawPackage);
    EXPECT_EQ(log.messages(QStringLiteral("update")).first(), QStringLiteral("update: 1.9 to 2.0 started"));
}

// 2.0.0 against a running 2.0 is equal by parts, so it is refused as a safety check before any
// sweep or work folder.
TEST(UpdateFlowTest, aVersionNotNewerIsRefusedBeforeAnythingIsTouched)
{
    FlowWorld world("2.0");
    const QString stale = world.plantStaleFolder();
    LogCapture log;
    EXPECT_EQ(world.update(offer("2.0.0")), failed(UpdateFailureKind::safetyCheck));
    EXPECT_TRUE(log.contains(QStringLiteral("update"), QStringLiteral("update: 2.0.0 refused (not newer than 2.0)")));
    EXPECT_TRUE(world.downloader->folders.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(stale));
    // The refusal does not leave the flow busy.
    EXPECT_EQ(world.update(offer("2.1")), UpdateResult(failed(UpdateFailureKind::install)));
}

// The closed gate holds the first download open. A second update that arrives meanwhile is
// answered Busy without waiting; once the gate opens, the first run finishes and a new run is
// accepted.
TEST(UpdateFlowTest, oneUpdateAtATime)
{
    FlowWorld world;
    world.downloader->gate.close();
    QCoro::Task<UpdateResult> first = world.flow->update(offer("2.0"), {});
    // Waits until the first run reaches the downloader, so the flow is surely busy before the
    // second call.
    ASSERT_TRUE(spinUntil([&] { return !world.downloader->folders.isEmpty(); }));
    LogCapture log;
    EXPECT_EQ(world.update(offer("2.0")), UpdateResult(UpdateResults::Busy{}));
    EXPECT_TRUE(log.contains(QStringLiteral("update"), QStringLiteral("update: 2.0 not started (another update is running)")));
    world.downloader->gate.open();
    EXPECT_EQ(await(std::move(first)), UpdateResult(UpdateResults::Installed{}));
    EXPECT_EQ(world.update(offer("2.0")), UpdateResult(UpdateResults::Installed{}));
}

TEST(UpdateFlowTest, aWorkBaseThatIsNotPrivateGetsNoWorkFolder)
{
    FlowWorld world;
    // Adding read and search for others makes the base not private, so the flow ends as a download
    // failure before any folder is created.
    QFile::setPermissions(world.workBase, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadOther | QFileDevice::ExeOther);
    LogCapture log;
    EXPECT_EQ(world.update(offer("2.0")), failed(UpdateFailureKind::download));
    EXPECT_TRUE(log.contains(QStringLiteral("update"), QStringLiteral("update: failed (no work folder)")));
    EXPECT_TRUE(world.downloader->folders.isEmpty());
}

// The real download, package checks and install step over loopback: a package with another
// digest never reaches the checks, and one that downloads whole is refused by the checks, since
// this system has no package tools.
TEST(UpdateFlowTest, withTheRealPartsNothingIsInstalledHere)
{
    LocalHttpServer server(TestTls::server());
    // Points the real network code at the loopback server, which serves the package bytes to each
    // request.
    UpdateNetwork network(server.url(QStringLiteral("/projects/kelvandrum/")).toString(), TestTls::caCertificates());
    const QByteArray package(5000, 'p');
    CannedReply reply;
    reply.body = package;
    server.setReply(reply);
    // The package's own SHA-256 in lower-case hex, as the feed format requires.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());

    FlowWorld world;
    auto installer = std::make_shared<FakeUpdateInstaller>();
    // The real checker, downloader and installer checker, with a fake installer so the test can
    // count its calls, and an on-disk reader that reports no version.
    UpdateFlow flow(QStringLiteral("1.9"), true, world.settings, std::make_shared<UpdateChecker>(network, version("1.9")),
                    std::make_shared<UpdateDownloader>(network, version("1.9")), std::make_shared<InstallerChecker>(),
                    installer, world.workBase, [] { return std::optional<QString>(); });

    LogCapture log;
    // A digest other than the body's own makes the download end as notAsPromised, before any
    // installer check.
    const UpdateInfo wrongDigest{version("2.0"), QString(64, QLatin1Char('0')), package.size()};
    EXPECT_EQ(await(flow.update(wrongDigest, {})), failed(UpdateFailureKind::safetyCheck));
    EXPECT_TRUE(log.contains(QStringLiteral("update"), QStringLiteral("update: failed in the download (notAsPromised)")));
    EXPECT_FALSE(world.workFoldersLeft());

    const UpdateInfo whole{version("2.0"), digest, package.size()};
    EXPECT_EQ(await(flow.update(whole, {})), failed(UpdateFailureKind::safetyCheck));
    EXPECT_TRUE(log.contains(QStringLiteral("update"), QStringLiteral("update: failed in the installer check (notSigned)")));
    EXPECT_EQ(installer->calls.load(), 0);
    EXPECT_FALSE(world.workFoldersLeft());
}

struct PlistRow {
    const char *name;
    QByteArray content; // empty: no file
    std::optional<const char *> expected;
};

class InstalledVersion : public ::testing::TestWithParam<PlistRow>
{
};

QByteArray plist(const QByteArray &entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
        + entries + "\n</dict>\n</plist>\n";
}

// installedVersion reads Contents/Info.plist under the given bundle path; a row with empty content
// leaves that file absent.
TEST_P(InstalledVersion, readsTheShortVersionOfAnXmlPropertyList)
{
    const PlistRow &row = GetParam();
    QTemporaryDir app;
    if (!row.content.isEmpty()) {
        QDir().mkpath(app.filePath(QStringLiteral("Contents")));
        QFile file(app.filePath(QStringLiteral("Contents/Info.plist")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.content);
    }
    const std::optional<QString> found = UpdateFlow::installedVersion(app.path());
    EXPECT_EQ(found, row.expected ? std::optional<QString>(QString::fromLatin1(*row.expected)) : std::nullopt);
}

// Only a string value of the short version key in the top-level dict counts; an integer, a key
// inside a nested dict, another key, a binary list and a missing file all give none.
INSTANTIATE_TEST_SUITE_P(
    UpdateFlowTest, InstalledVersion,
    ::testing::Values(
        PlistRow{"plain",
                 plist("<key>CFBundleIdentifier</key><string>com.ostravelmund.kelvandrum</string>\n"
                       "<key>CFBundleShortVersionString</key>\n<string>2.0</string>"),
                 "2.0"},
        PlistRow{"notAString", plist("<key>CFBundleShortVersionString</key><integer>2</integer>"), std::nullopt},
        PlistRow{"keyOnlyInANestedDictionary",
                 plist("<key>Other</key><dict><key>CFBundleShortVersionString</key><string>9.9</string></dict>"),
                 std::nullopt},
        PlistRow{"keyMissing", plist("<key>CFBundleVersion</key><string>200</string>"), std::nullopt},
        PlistRow{"binaryList", QByteArray("bplist00\xd1\x01\x02", 11), std::nullopt},
        PlistRow{"noFile", QByteArray(), std::nullopt}),
    RowName());

} // namespace
