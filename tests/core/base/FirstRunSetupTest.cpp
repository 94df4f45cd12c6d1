/*
 * Checks FirstRunSetup::steps, which takes whether permissions are missing, the state of the AI
 * key and whether settings hold a paired Mac. It returns the setup steps still to do, in the order
 * permissions, get-text key, pairing. Each row starts and ends with its settings file removed, so
 * a pairing written by one row cannot reach the next.
 */
#include "base/FirstRunSetup.h"
#include "base/SettingsStore.h"

#include "QtPrinters.h"
#include "RowName.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>


using namespace kelvandrum;

namespace {

// One setup state and the steps expected for it, in order.
struct StepsCase {
    const char *name;
    bool permissionsMissing;
    FirstRunKey aiKey;
    bool paired;
    QList<FirstRunStep> expected;
};

class FirstRunStepsTest : public ::testing::TestWithParam<StepsCase>
{
protected:
    // The file is removed before and after each row, so the result depends only on what that row
    // writes.
    void SetUp() override { QFile::remove(SettingsStore::fileFor(domain())); }
    void TearDown() override { QFile::remove(SettingsStore::fileFor(domain())); }
    // One file per process: ctest runs the cases of this table side by side.
    static QString domain()
    {
        // The process id keeps rows that run in parallel processes off each other's files.
        return QStringLiteral("com.ostravelmund.kelvandrum.tests.firstrun-") + QString::number(QCoreApplication::applicationPid());
    }
};

TEST_P(FirstRunStepsTest, OffersTheStepsThatAreNotDone)
{
    const StepsCase &row = GetParam();
    SettingsStore settings(domain());
    // Only paired rows store a Mac; the others rely on the file having been removed in SetUp.
    if (row.paired)
        settings.setPairedMac(PairedMac{QStringLiteral("0F6C2B1E-5D44-4D0B-9E8A-2C7A1B3D4E5F"), QStringLiteral("Studio")});
    EXPECT_EQ(FirstRunSetup::steps(row.permissionsMissing, settings, row.aiKey), row.expected);
}

// An unreadable key needs the get-text key step just as a missing one does.
INSTANTIATE_TEST_SUITE_P(
    Setups, FirstRunStepsTest,
    ::testing::Values(
        StepsCase{"nothingDone", true, FirstRunKey::missing, false,
                  {FirstRunStep::permissions, FirstRunStep::getTextKey, FirstRunStep::pairing}},
        StepsCase{"everythingDone", false, FirstRunKey::saved, true, {}},
        StepsCase{"keyMissing", false, FirstRunKey::missing, true, {FirstRunStep::getTextKey}},
        StepsCase{"keyUnreadable", false, FirstRunKey::unreadable, true, {FirstRunStep::getTextKey}},
        StepsCase{"onlyPermissions", true, FirstRunKey::saved, true, {FirstRunStep::permissions}},
        StepsCase{"onlyPairing", false, FirstRunKey::saved, false, {FirstRunStep::pairing}},
        StepsCase{"permissionsAndPairing", true, FirstRunKey::saved, false,
                  {FirstRunStep::permissions, FirstRunStep::pairing}}),
    RowName());

} // namespace
