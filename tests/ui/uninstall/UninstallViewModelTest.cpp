/*
 * Tests UninstallText's sentences and how UninstallViewModel moves from confirming through working
 * to done. The model receives three callbacks: run, cancel and quit. It starts the run on a later
 * turn of the event loop, passes it the screenshots choice taken at the moment of the press, and
 * shows the report it gets back. Other tests build the model straight in a given state to check
 * the lines it derives from a report, and check that a model built frozen ignores every action.
 */
#include "uninstall/UninstallViewModel.h"

#include "uninstall/UninstallText.h"

#include "QtPrinters.h"
#include "RowName.h"
#include "TestAsync.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::spinUntil;

namespace {

using Item = UninstallItem;
using Kind = UninstallLeftLine::Kind;

struct RemovedCase {
    const char *name;
    QList<Item> removed;
    const char *text;
};

class UninstallRemovedTextTest : public ::testing::TestWithParam<RemovedCase>
{
};

// The settings are named even when nothing else was removed, and the order of the items comes from
// the texts, whatever the order in the report.
TEST_P(UninstallRemovedTextTest, NamesWhatWentWithTheSettingsAlways)
{
    UninstallReport report;
    report.removed = GetParam().removed;
    EXPECT_EQ(UninstallText::removedText(report), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UninstallRemovedTextTest,
    ::testing::Values(
        RemovedCase{"Nothing", {}, "Removed: its settings."},
        RemovedCase{"OneMore", {Item::keys}, "Removed: its settings and both keys."},
        // What a run here removes: the order is the texts', not the report's.
        RemovedCase{"WhatLinuxRemoves",
                    {Item::leftovers, Item::loginItem, Item::keys},
                    "Removed: its settings, both keys, start at login and its caches."},
        RemovedCase{"Everything",
                    {Item::loginItem, Item::permissions, Item::keys, Item::leftovers, Item::screenshots, Item::app},
                    "Removed: the app, its settings, both keys, start at login, Screen Recording, its caches and your "
                    "screenshots."}),
    RowName());

struct LeftCase {
    const char *name;
    std::optional<QString> receipt;
    QList<UninstallFailure> failed;
    // Holds only the lines after the settings line, which the test adds to the front of every
    // expected list.
    QList<UninstallLeftLine> lines; // after the desktop settings line
    QList<UninstallItem> notNeeded = {};
    const char *notNeededText = nullptr; // none when nullptr
};

class UninstallLeftLinesTest : public ::testing::TestWithParam<LeftCase>
{
};

TEST_P(UninstallLeftLinesTest, SettingsLineThenReceiptThenFailuresInOrder)
{
    const LeftCase &row = GetParam();
    UninstallReport report;
    report.installerReceipt = row.receipt;
    report.failed = row.failed;
    report.notNeeded = row.notNeeded;
    // The model is built directly in Done, so leftLines and notNeededText come straight from the
    // report without any run.
    const UninstallViewModel model(UninstallStates::Done{report}, false);
    // The settings line always comes first, then the receipt line, then the lines for failures in
    // the report's order.
    QList<UninstallLeftLine> expected = {{UninstallText::systemSettingsLine(), Kind::normal}};
    expected.append(row.lines);
    EXPECT_EQ(model.leftLines(), expected);
    EXPECT_EQ(model.notNeededText(),
              row.notNeededText ? std::optional(QString::fromUtf8(row.notNeededText)) : std::nullopt);
}

const QString tildePictures = QStringLiteral("~/Pictures/Kelvandrum");

INSTANTIATE_TEST_SUITE_P(
    Rows, UninstallLeftLinesTest,
    ::testing::Values(
        LeftCase{"NothingLeft", std::nullopt, {}, {}},
        LeftCase{"Receipt",
                 QStringLiteral("com.ostravelmund.kelvandrum.pkg"),
                 {},
                 {{QStringLiteral("To remove the installer's receipt, run this in Terminal: sudo pkgutil --forget "
                                  "com.ostravelmund.kelvandrum.pkg"),
                   Kind::normal}}},
        // No permission to reset and no app bundle: neither is a failure, and the program files
        // are left to the package manager or the install's manifest.
        LeftCase{"WhatLinuxLeaves",
                 std::nullopt,
                 {},
                 {{QStringLiteral("Its program files stay. Remove them with your package manager, or, for a copy "
                                  "installed from its source folder, run this there: xargs rm < "
                                  "build/install_manifest.txt"),
                   Kind::normal}},
                 {Item::permissions, Item::app},
                 "Not needed here: resetting Screen Recording (Linux keeps no such permission) and moving the app to "
                 "the Trash."},
        LeftCase{"OnlyThePermissionNotNeeded",
                 std::nullopt,
                 {},
                 {},
                 {Item::permissions},
                 "Not needed here: resetting Screen Recording (Linux keeps no such permission)."},
        // A settings failure never makes a line: the settings go at quit.
        LeftCase{"PermissionsAndAppFailed",
                 std::nullopt,
                 {{Item::permissions, std::nullopt},
                  {Item::settings, std::nullopt},
                  {Item::app, QStringLiteral("/usr/local/bin/kelvandrum")}},
                 {{QStringLiteral("Couldn't reset Screen Recording. Linux keeps no such permission, so nothing is left "
                                  "to remove."),
                   Kind::fail},
                  {QStringLiteral("Couldn't move the app to the Trash: /usr/local/bin/kelvandrum"), Kind::fail}}},
        LeftCase{"EveryFailureWithAndWithoutPaths",
                 std::nullopt,
                 {{Item::loginItem, std::nullopt},
                  {Item::keys, std::nullopt},
                  {Item::leftovers, std::nullopt},
                  {Item::leftovers, QStringLiteral("/run/user/1000/Kelvandrum")},
                  {Item::screenshots, std::nullopt},
                  {Item::screenshots, tildePictures},
                  {Item::app, std::nullopt}},
                 {{QStringLiteral("Couldn't turn off start at login. Delete com.ostravelmund.kelvandrum.desktop from "
                                  "your autostart folder (~/.config/autostart)."),
                   Kind::fail},
                  {QStringLiteral("Couldn't delete the keys. In your keyring, delete the items of the services "
                                  "com.ostravelmund.kelvandrum.pairing and com.ostravelmund.kelvandrum.ai."),
                   Kind::fail},
                  {QStringLiteral("Couldn't delete its caches."), Kind::fail},
                  {QStringLiteral("Couldn't delete /run/user/1000/Kelvandrum."), Kind::fail},
                  {QStringLiteral("Couldn't move your screenshots to the Trash."), Kind::fail},
                  {QStringLiteral("Couldn't move your screenshots to the Trash: ~/Pictures/Kelvandrum"), Kind::fail},
                  {QStringLiteral("Couldn't move the app to the Trash."), Kind::fail}}}),
    RowName());

// A model over a run that records its calls, and counts of the other two actions.
struct Harness {
    // Each entry is the `also` argument of one run.
    QList<bool> runs;
    int cancels = 0;
    int quits = 0;
    // The run returns this field when it is called, so a test may change the report after
    // construction and before the run.
    UninstallReport report;
    // Declared last, so the fields its lambdas use already exist when it is built.
    UninstallViewModel model{[this](bool also) {
                                 runs.append(also);
                                 return report;
                             },
                             [this] { ++cancels; }, [this] { ++quits; }};
};

TEST(UninstallViewModelTest, OneRunWithTheChoiceAtThePressShownWorkingFirst)
{
    Harness h;
    h.report.removed = {Item::keys};
    h.report.screenshotsKept = false;
    EXPECT_EQ(h.model.windowTitle(), QStringLiteral("Uninstall Kelvandrum"));
    h.model.setAlsoScreenshots(true);
    QSignalSpy changes(&h.model, &UninstallViewModel::changed);

    h.model.uninstall();
    // A second press while working adds no run.
    h.model.uninstall();
    // Working is on show before the run: the run waits for the next turn of the event loop.
    EXPECT_TRUE(h.model.isWorking());
    EXPECT_TRUE(h.runs.isEmpty());
    // Changing the choice after the press must not reach the run, which should receive true.
    h.model.setAlsoScreenshots(false);
    // Cancel and quit are both ignored while the model is working.
    h.model.cancelTapped();
    h.model.quitTapped();

    ASSERT_TRUE(spinUntil([&] { return h.model.isDone(); }));
    EXPECT_EQ(h.runs, QList<bool>{true}) << "one run, with the choice at the press";
    EXPECT_EQ(h.model.state(), UninstallState(UninstallStates::Done{h.report}));
    EXPECT_EQ(h.cancels, 0);
    EXPECT_EQ(h.quits, 0);
    EXPECT_EQ(h.model.windowTitle(), QStringLiteral("Kelvandrum is uninstalled"));
    EXPECT_EQ(h.model.removedText(), QStringLiteral("Removed: its settings and both keys."));
    EXPECT_EQ(h.model.keptText(), std::nullopt);
    // At least two change signals are expected: one on entering working and one on done.
    EXPECT_GE(changes.count(), 2);

    h.model.uninstall();
    h.model.cancelTapped();
    // Lets any queued run execute, so a count that stays at one proves no second run was queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.runs.size(), 1) << "done is final: no second run";
    EXPECT_EQ(h.cancels, 0);
    // In Done, only quit is honoured.
    h.model.quitTapped();
    EXPECT_EQ(h.quits, 1);
}

TEST(UninstallViewModelTest, CancelWorksOnlyWhileConfirmingAndKeptTextFollowsTheReport)
{
    Harness h;
    // While confirming, there is no removed text and there are no left lines.
    EXPECT_EQ(h.model.removedText(), QString());
    EXPECT_TRUE(h.model.leftLines().isEmpty());
    // Quit is ignored while confirming.
    h.model.quitTapped();
    EXPECT_EQ(h.quits, 0);
    // The harness's cancel callback does not change the model's state, so the model is still
    // confirming and the uninstall below still runs.
    h.model.cancelTapped();
    EXPECT_EQ(h.cancels, 1);

    h.report.screenshotsKept = true;
    h.model.uninstall();
    ASSERT_TRUE(spinUntil([&] { return h.model.isDone(); }));
    // With screenshotsKept set in the report, the kept text names the screenshots folder in its
    // tilde form.
    EXPECT_EQ(h.model.keptText(), QStringLiteral("Your screenshots are still in ~/Pictures/Kelvandrum."));
}

TEST(UninstallViewModelTest, AModelGoneBeforeItsTurnRunsNothing)
{
    int runs = 0;
    auto model = std::make_unique<UninstallViewModel>(
        [&runs](bool) {
            ++runs;
            return UninstallReport{};
        },
        [] {}, [] {});
    model->uninstall();
    // The run was only queued, so destroying the model first must drop it without calling the run.
    model.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
}

TEST(UninstallViewModelTest, AFrozenModelIgnoresEveryAction)
{
    for (const UninstallState &state :
         {UninstallState(UninstallStates::Confirm{}), UninstallState(UninstallStates::Done{UninstallReport{}})}) {
        // With true as its second argument, the model must keep the given state and keep
        // alsoScreenshots true through all three actions.
        UninstallViewModel model(state, true);
        model.uninstall();
        model.cancelTapped();
        model.quitTapped();
        QCoreApplication::processEvents();
        EXPECT_EQ(model.state(), state);
        EXPECT_TRUE(model.alsoScreenshots());
    }
}

TEST(UninstallTextTest, TheFixedTexts)
{
    EXPECT_EQ(UninstallText::intro(), QStringLiteral("This removes Kelvandrum from this computer:"));
    EXPECT_EQ(UninstallText::screenshotsCaption(), QStringLiteral("~/Pictures/Kelvandrum, with the screenshot history"));
    // Only the number of bullets is fixed here, not their wording.
    EXPECT_EQ(UninstallText::bullets().size(), 5);
    EXPECT_EQ(UninstallText::systemSettingsLine(),
              QStringLiteral("If Kelvandrum still shows in your desktop's notification settings, remove it there."));
}

} // namespace
