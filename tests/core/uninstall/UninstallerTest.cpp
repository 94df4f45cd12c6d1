/*
 * Tests Uninstaller over RecordingSystem, an UninstallSystem that records each call's name and
 * throws a chosen exception for chosen steps. run must call stopWork, then installerReceipt, then
 * each item step in a fixed order, calling screenshots only when asked. It must keep going past
 * any failure and sort each step into removed, failed or notNeeded. Its log must hold a start
 * line, a line per step and a summary line. A later run returns the stored report without calling
 * the system, and finish wipes settings at most once, and only after a run.
 */
#include "uninstall/Uninstaller.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

using namespace kelvandrum;
using kelvandrum::test::LogCapture;

namespace {

// Records which operations ran, in order; a step listed in `failures` throws what its entry throws.
class RecordingSystem final : public UninstallSystem
{
public:
    // Names in call order; the item steps log their caseName, so they line up with the log names.
    QStringList calls;
    std::optional<QString> receipt;
    // Item to thrower; an item that is not listed succeeds.
    std::map<UninstallItem, std::function<void()>> failures;
    // Left empty, the wipe succeeds.
    std::function<void()> wipeFailure;

    void stopWork() override { calls.append(QStringLiteral("stopWork")); }
    std::optional<QString> installerReceipt() override
    {
        calls.append(QStringLiteral("installerReceipt"));
        return receipt;
    }
    void turnOffLoginItem() override { step(UninstallItem::loginItem); }
    void resetPermissions() override { step(UninstallItem::permissions); }
    void deleteKeys() override { step(UninstallItem::keys); }
    void deleteLeftovers() override { step(UninstallItem::leftovers); }
    void trashScreenshots() override { step(UninstallItem::screenshots); }
    void trashApp() override { step(UninstallItem::app); }
    void wipeSettings() override
    {
        calls.append(QStringLiteral("wipeSettings"));
        if (wipeFailure)
            wipeFailure();
    }

private:
    // The name is recorded before any throw, so a failing step still shows in calls.
    void step(UninstallItem item)
    {
        calls.append(QString::fromLatin1(caseName(item)));
        if (auto it = failures.find(item); it != failures.end())
            it->second();
    }
};

void throwCouldNotRemove(const char *path) { throw UninstallError::couldNotRemove(QString::fromLatin1(path)); }

// One run scenario: what it throws, and the report fields and log lines expected back.
struct RunCase {
    const char *name;
    bool alsoScreenshots;
    std::map<UninstallItem, std::function<void()>> failures;
    QList<UninstallItem> removed;
    // Each failure pairs the item with the path from its UninstallError, or nullopt when the error
    // has none.
    QList<UninstallFailure> failed;
    bool screenshotsKept;
    QStringList failureLines;
    const char *lastLine;
    // Defaults to empty so that most rows can leave it out.
    QList<UninstallItem> notNeeded = {};
};

// Mixes path-less failed() errors with errors that carry a path, so both kinds of failure entry
// are checked; the screenshots entry only fires in rows that ask for screenshots.
const std::map<UninstallItem, std::function<void()>> allFail = {
    {UninstallItem::loginItem, [] { throw UninstallError::failed(); }},
    {UninstallItem::permissions, [] { throw UninstallError::failed(); }},
    {UninstallItem::keys, [] { throw UninstallError::failed(); }},
    {UninstallItem::leftovers, [] { throwCouldNotRemove("/c/Kelvandrum"); }},
    {UninstallItem::screenshots, [] { throwCouldNotRemove("~/Pictures/Kelvandrum"); }},
    {UninstallItem::app, [] { throw UninstallError::refused(QStringLiteral("/usr/bin/kelvandrum")); }},
};

constexpr auto loginItem = UninstallItem::loginItem;
constexpr auto permissions = UninstallItem::permissions;
constexpr auto keys = UninstallItem::keys;
constexpr auto leftovers = UninstallItem::leftovers;
constexpr auto screenshots = UninstallItem::screenshots;
constexpr auto app = UninstallItem::app;

// The counts come from the calls made: with screenshots, six steps, so "6 removed" when none
// fails. Without them, five steps, and screenshotsKept is true. screenshotsKept is also true when
// the screenshots step fails, as in ScreenshotsFail.
const RunCase runCases[] = {
    {"NoneFailsWithScreenshots", true, {}, {loginItem, permissions, keys, leftovers, screenshots, app}, {}, false, {},
     "uninstall finished, 6 removed, 0 failed"},
    {"NoneFailsWithoutScreenshots", false, {}, {loginItem, permissions, keys, leftovers, app}, {}, true, {},
     "uninstall finished, 5 removed, 0 failed"},
    {"AllFail", true, allFail, {},
     {{loginItem, std::nullopt}, {permissions, std::nullopt}, {keys, std::nullopt},
      {leftovers, QStringLiteral("/c/Kelvandrum")}, {screenshots, QStringLiteral("~/Pictures/Kelvandrum")},
      {app, QStringLiteral("/usr/bin/kelvandrum")}},
     true,
     {"loginItem failed: failed", "permissions failed: failed", "keys failed: failed",
      "leftovers failed: couldNotRemove(/c/Kelvandrum)", "screenshots failed: couldNotRemove(~/Pictures/Kelvandrum)",
      "app failed: refused(/usr/bin/kelvandrum)"},
     "uninstall finished, 0 removed, 6 failed"},
    {"ScreenshotsFail", true, {{screenshots, [] { throwCouldNotRemove("~/Pictures/Kelvandrum"); }}},
     {loginItem, permissions, keys, leftovers, app}, {{screenshots, QStringLiteral("~/Pictures/Kelvandrum")}}, true,
     {"screenshots failed: couldNotRemove(~/Pictures/Kelvandrum)"}, "uninstall finished, 5 removed, 1 failed"},
    // An error of another family names no path, even when its text looks like one.
    {"ForeignExceptionHasNoPath", true, {{keys, [] { throw std::runtime_error("couldNotRemove(/x)"); }}},
     {loginItem, permissions, leftovers, screenshots, app}, {{keys, std::nullopt}}, false,
     {"keys failed: couldNotRemove(/x)"}, "uninstall finished, 5 removed, 1 failed"},
    {"NonStandardThrowIsAFailureToo", false, {{leftovers, [] { throw 42; }}}, {loginItem, permissions, keys, app},
     {{leftovers, std::nullopt}}, true, {"leftovers failed: unknown error"}, "uninstall finished, 4 removed, 1 failed"},
    // What a step has nothing to do for is neither removed nor failed.
    {"NotNeededStepsAreReportedApart", false,
     {{permissions, [] { throw UninstallError::notNeeded(); }}, {app, [] { throw UninstallError::notNeeded(); }}},
     {loginItem, keys, leftovers}, {}, true, {"permissions not needed here", "app not needed here"},
     "uninstall finished, 3 removed, 0 failed", {permissions, app}},
};

class UninstallerRunTest : public ::testing::TestWithParam<RunCase>
{
};

TEST_P(UninstallerRunTest, EveryStepRunsInOrderAndFailuresAreReported)
{
    const RunCase &row = GetParam();
    RecordingSystem system;
    // Only item steps can fail here; stopWork and installerReceipt always succeed.
    system.failures = row.failures;
    Uninstaller uninstaller(system);
    LogCapture log;

    const UninstallReport report = uninstaller.run(row.alsoScreenshots);

    EXPECT_EQ(report.removed, row.removed);
    EXPECT_EQ(report.failed, row.failed);
    EXPECT_EQ(report.notNeeded, row.notNeeded);
    EXPECT_EQ(report.screenshotsKept, row.screenshotsKept);
    EXPECT_EQ(report.installerReceipt, std::nullopt);
    // The expected calls hold no wipeSettings, because run never wipes settings; that is left to
    // finish.
    QStringList expectedCalls = {"stopWork", "installerReceipt", "loginItem", "permissions", "keys", "leftovers"};
    if (row.alsoScreenshots)
        expectedCalls.append("screenshots");
    expectedCalls.append("app");
    EXPECT_EQ(system.calls, expectedCalls) << "no settings step, nothing skipped after a failure";

    const QStringList lines = log.messages(QStringLiteral("uninstall"));
    ASSERT_FALSE(lines.isEmpty());
    // The first line records the screenshot choice; the last line is the summary with its counts.
    EXPECT_EQ(lines.first(), row.alsoScreenshots ? "uninstall started, screenshots trashed"
                                                 : "uninstall started, screenshots kept");
    EXPECT_EQ(lines.last(), QString::fromLatin1(row.lastLine));
    for (const QString &line : row.failureLines)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    for (const UninstallItem item : row.removed)
        EXPECT_TRUE(lines.contains(QString::fromLatin1(caseName(item)) + QStringLiteral(" removed")));

    // A second run, either way, gives the same report and reaches no port.
    system.calls.clear();
    log.clear();
    // Even with the opposite flag, the stored report comes back unchanged, so the flag has no
    // effect once a report exists.
    EXPECT_EQ(uninstaller.run(!row.alsoScreenshots), report);
    EXPECT_EQ(uninstaller.run(row.alsoScreenshots), report);
    // Neither call reached the system or wrote a log line.
    EXPECT_TRUE(system.calls.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, UninstallerRunTest, ::testing::ValuesIn(runCases), RowName());

TEST(UninstallerTest, TheReceiptIsAskedBeforeAnyStepAndKept)
{
    RecordingSystem system;
    system.receipt = QStringLiteral("com.ostravelmund.kelvandrum.pkg");
    LogCapture log;
    const UninstallReport report = Uninstaller(system).run(false);
    EXPECT_EQ(report.installerReceipt, system.receipt);
    // The receipt is asked right after stopWork and before the first item step.
    EXPECT_EQ(system.calls.mid(0, 3), QStringList({"stopWork", "installerReceipt", "loginItem"}));
    EXPECT_TRUE(log.contains(QStringLiteral("uninstall"), QStringLiteral("installer receipt present")));
}

TEST(UninstallerTest, FinishWipesOnceAndOnlyAfterARun)
{
    RecordingSystem system;
    Uninstaller uninstaller(system);
    LogCapture log;
    // With no report yet, finish does nothing and finished() stays false.
    uninstaller.finish();
    EXPECT_TRUE(system.calls.isEmpty()) << "no run, no wipe";
    EXPECT_FALSE(uninstaller.finished());

    uninstaller.run(false);
    system.calls.clear();
    uninstaller.finish();
    // The second finish must not call wipeSettings again.
    uninstaller.finish();
    EXPECT_EQ(system.calls, QStringList{"wipeSettings"});
    EXPECT_TRUE(uninstaller.finished());
    EXPECT_TRUE(log.contains(QStringLiteral("uninstall"), QStringLiteral("settings wiped")));
    // The settings never enter the report.
    EXPECT_FALSE(uninstaller.report()->removed.contains(UninstallItem::settings));
}

TEST(UninstallerTest, AFailedWipeIsLoggedAndNotTriedAgain)
{
    RecordingSystem system;
    system.wipeFailure = [] { throw UninstallError::failed(); };
    Uninstaller uninstaller(system);
    const UninstallReport report = uninstaller.run(true);
    // The capture starts after run, so the line checked comes from finish alone.
    LogCapture log;
    system.calls.clear();
    uninstaller.finish();
    uninstaller.finish();
    // Tried once even though it threw; finish does not retry a failed wipe.
    EXPECT_EQ(system.calls, QStringList{"wipeSettings"});
    EXPECT_TRUE(log.contains(QStringLiteral("uninstall"), QStringLiteral("settings not wiped: failed")));
    // A failed wipe leaves the stored report as it was.
    EXPECT_EQ(uninstaller.report(), report);
}

} // namespace
