/*
 * Tests the choice of first-run setup steps, together with the permission checks and result names
 * it builds on. A slow permission fake confirms that missing permissions are found one question at
 * a time. FixedReader and a settings file written per case feed FirstRunSetup::steps. Each case
 * removes that file before and after it runs. The permission raw-value and update result checks
 * are separate plain tests.
 */
#include "base/AppPorts.h"
#include "base/SettingsStore.h"

#include "QtPrinters.h"
#include "TestAsync.h"

#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace kelvandrum;
using namespace std::chrono_literals;

namespace {

// Answers every question after a short pause, so a second question asked before the first answer
// would show as two questions in flight.
class SlowPermissions final : public PermissionChecking
{
public:
    // Statuses to answer with; a permission left out of the map counts as allowed.
    std::map<AppPermission, PermissionStatus> answers;
    QStringList events;
    // Pending questions, raised on ask and lowered on answer; mostInFlight records the peak, which
    // reveals any overlapping questions.
    int inFlight = 0;
    int mostInFlight = 0;

    // Logs the question, keeps it open for 5 ms, then answers from the map with allowed as the
    // default; the log and counters let the test see both order and overlap.
    QCoro::Task<PermissionStatus> status(AppPermission permission) override
    {
        events.append(QStringLiteral("ask ") + AppPermissions::rawValue(permission));
        ++inFlight;
        mostInFlight = std::max(mostInFlight, inFlight);
        co_await QCoro::sleepFor(5ms);
        --inFlight;
        events.append(QStringLiteral("answer ") + AppPermissions::rawValue(permission));
        const auto found = answers.find(permission);
        co_return found == answers.end() ? PermissionStatus::allowed : found->second;
    }
    void request(AppPermission) override {}
};

// A text reader whose only varying fact is the ready flag given at construction; readText returns
// empty text at once.
class FixedReader final : public TextReading
{
public:
    explicit FixedReader(bool ready) : m_ready(ready) {}
    QString serviceName() const override { return QStringLiteral("OpenAI"); }
    bool isReady() const override { return m_ready; }
    QCoro::Task<QString> readText(QByteArray) override { co_return QString(); }

private:
    bool m_ready;
};

struct MissingCase {
    const char *name;
    std::map<AppPermission, PermissionStatus> answers;
    QList<AppPermission> expected;
};

class MissingTest : public ::testing::TestWithParam<MissingCase>
{
};

// missing() must await each status before asking the next one, so the log alternates ask and
// answer and the peak stays at 1.
TEST_P(MissingTest, ListsMissingInCaseOrderAskingOneAtATime)
{
    SlowPermissions permissions;
    permissions.answers = GetParam().answers;

    const QList<AppPermission> missing = test::await(permissions.missing());

    EXPECT_EQ(missing, GetParam().expected);
    EXPECT_EQ(permissions.mostInFlight, 1);
    EXPECT_EQ(permissions.events,
              (QStringList{"ask screenRecording", "answer screenRecording", "ask localNetwork", "answer localNetwork",
                           "ask notifications", "answer notifications"}));
}

// Short aliases keep the rows of the table below readable.
constexpr auto allowed = PermissionStatus::allowed;
constexpr auto missingStatus = PermissionStatus::missing;

INSTANTIATE_TEST_SUITE_P(
    Statuses, MissingTest,
    ::testing::Values(
        MissingCase{"allAllowed", {}, {}},
        MissingCase{"onlyNotifications", {{AppPermission::notifications, missingStatus}}, {AppPermission::notifications}},
        MissingCase{"firstAndLast",
                    {{AppPermission::screenRecording, missingStatus}, {AppPermission::notifications, missingStatus}},
                    {AppPermission::screenRecording, AppPermission::notifications}},
        MissingCase{"allMissing",
                    {{AppPermission::screenRecording, missingStatus},
                     {AppPermission::localNetwork, missingStatus},
                     {AppPermission::notifications, missingStatus}},
                    {AppPermission::screenRecording, AppPermission::localNetwork, AppPermission::notifications}},
        MissingCase{"explicitAllowed",
                    {{AppPermission::screenRecording, allowed}, {AppPermission::localNetwork, missingStatus}},
                    {AppPermission::localNetwork}}),
    [](const auto &info) { return std::string(info.param.name); });

// none passes a null reader to steps; the other two pass a FixedReader with that readiness.
enum class Reader { none, notReady, ready };

// Inputs to steps and the steps it must offer, listed in the order permissions, getTextKey,
// pairing.
struct StepsCase {
    const char *name;
    bool permissionsMissing;
    Reader reader;
    bool paired;
    QList<FirstRunStep> expected;
};

class FirstRunStepsTest : public ::testing::TestWithParam<StepsCase>
{
protected:
    // Removing the file first keeps a pairing left by an earlier run out of a row that expects
    // none.
    void SetUp() override { QFile::remove(SettingsStore::fileFor(domain())); }
    void TearDown() override { QFile::remove(SettingsStore::fileFor(domain())); }
    // One file per process: ctest runs the cases of this table side by side.
    static QString domain()
    {
        // The process id in the name gives each parallel process its own file, so no process reads
        // or deletes another's file.
        return QStringLiteral("com.ostravelmund.kelvandrum.tests.firstrun-") + QString::number(QCoreApplication::applicationPid());
    }
};

TEST_P(FirstRunStepsTest, OffersTheStepsThatAreNotDone)
{
    const StepsCase &row = GetParam();
    SettingsStore settings(domain());
    // steps sees pairing only through the settings store; the identifier and the name are
    // arbitrary.
    if (row.paired)
        settings.setPairedMac(PairedMac{QStringLiteral("0F6C2B1E-5D44-4D0B-9E8A-2C7A1B3D4E5F"), QStringLiteral("Studio")});
    FixedReader notReady(false);
    FixedReader ready(true);
    // Picks a null reader, the ready fake or the not-ready fake; both fakes live on the stack for
    // the whole call.
    const TextReading *reader = row.reader == Reader::none ? nullptr : row.reader == Reader::ready ? &ready : &notReady;

    // A null reader and a reader that is not ready both bring back getTextKey, as the nothingDone
    // and readerNotReady rows show.
    EXPECT_EQ(FirstRunSetup::steps(row.permissionsMissing, settings, reader), row.expected);
}

// Each row drops the steps already done, and the remaining steps keep the same order in every row.
INSTANTIATE_TEST_SUITE_P(
    Setups, FirstRunStepsTest,
    ::testing::Values(
        StepsCase{"nothingDone", true, Reader::none, false,
                  {FirstRunStep::permissions, FirstRunStep::getTextKey, FirstRunStep::pairing}},
        StepsCase{"everythingDone", false, Reader::ready, true, {}},
        StepsCase{"readerNotReady", false, Reader::notReady, true, {FirstRunStep::getTextKey}},
        StepsCase{"onlyPermissions", true, Reader::ready, true, {FirstRunStep::permissions}},
        StepsCase{"onlyPairing", false, Reader::ready, false, {FirstRunStep::pairing}},
        StepsCase{"permissionsAndPairing", true, Reader::ready, false,
                  {FirstRunStep::permissions, FirstRunStep::pairing}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppPermissionTest, RawValuesRoundTripAndOtherTextsGiveNone)
{
    // Every case must parse back from its own raw value.
    for (const AppPermission permission : AppPermissions::allCases) {
        EXPECT_EQ(AppPermissions::fromRawValue(AppPermissions::rawValue(permission)), permission);
        EXPECT_EQ(qHash(permission, 7), qHash(AppPermissions::rawValue(permission), 7));
    }
    EXPECT_EQ(AppPermissions::fromRawValue(QStringLiteral("localNetwork")), AppPermission::localNetwork);
    // Near misses in case, spacing or name are refused.
    for (const char *other : {"LocalNetwork", "localnetwork", "", " localNetwork", "camera"})
        EXPECT_EQ(AppPermissions::fromRawValue(QString::fromLatin1(other)), std::nullopt) << other;
}

TEST(UpdateInstallResultTest, CaseNames)
{
    // caseName gives each result's enumerator name as a C string.
    EXPECT_STREQ(caseName(UpdateInstallResult::installed), "installed");
    EXPECT_STREQ(caseName(UpdateInstallResult::cancelled), "cancelled");
    EXPECT_STREQ(caseName(UpdateInstallResult::refused), "refused");
    EXPECT_STREQ(caseName(UpdateInstallResult::failed), "failed");
}

} // namespace
