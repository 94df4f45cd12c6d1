/*
 * Checks that PermissionChecking::missing asks about each permission in turn and lists the missing
 * ones in case order. It also checks that permission raw values round-trip. A slow fake records
 * every question and answer and counts how many are pending, so questions asked in parallel or out
 * of order would show up in its log.
 */
#include "base/AppPermissions.h"

#include "QtPrinters.h"
#include "TestAsync.h"
#include "RowName.h"

#include <QCoro/QCoroTimer>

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
    // Statuses to give per permission; any permission not in the map is answered as allowed.
    std::map<AppPermission, PermissionStatus> answers;
    QStringList events;
    // Questions started but not yet answered; mostInFlight keeps the highest count seen, which
    // stays 1 only if each answer is awaited before the next question.
    int inFlight = 0;
    int mostInFlight = 0;

    QCoro::Task<PermissionStatus> status(AppPermission permission) override
    {
        events.append(QStringLiteral("ask ") + AppPermissions::rawValue(permission));
        ++inFlight;
        mostInFlight = std::max(mostInFlight, inFlight);
        // The pause gives a second question time to start before this one ends, if the caller does
        // not await each answer first.
        co_await QCoro::sleepFor(5ms);
        --inFlight;
        events.append(QStringLiteral("answer ") + AppPermissions::rawValue(permission));
        const auto found = answers.find(permission);
        co_return found == answers.end() ? PermissionStatus::allowed : found->second;
    }
    // Requests are not exercised here, so this does nothing.
    void request(AppPermission) override {}
};

struct MissingCase {
    const char *name;
    std::map<AppPermission, PermissionStatus> answers;
    QList<AppPermission> expected;
};

class MissingTest : public ::testing::TestWithParam<MissingCase>
{
};

TEST_P(MissingTest, ListsMissingInCaseOrderAskingOneAtATime)
{
    SlowPermissions permissions;
    permissions.answers = GetParam().answers;

    const QList<AppPermission> missing = test::await(permissions.missing());

    EXPECT_EQ(missing, GetParam().expected);
    EXPECT_EQ(permissions.mostInFlight, 1);
    // Every permission is asked even after an earlier one is found missing, always in the order
    // screenRecording, localNetwork, notifications.
    EXPECT_EQ(permissions.events,
              (QStringList{"ask screenRecording", "answer screenRecording", "ask localNetwork", "answer localNetwork",
                           "ask notifications", "answer notifications"}));
}

constexpr auto allowed = PermissionStatus::allowed;
constexpr auto missingStatus = PermissionStatus::missing;

// The empty map in allAllowed relies on the allowed default, while explicitAllowed shows that an
// explicit allowed entry is left out the same way.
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
    RowName());

TEST(AppPermissionTest, RawValuesRoundTripAndOtherTextsGiveNone)
{
    for (const AppPermission permission : AppPermissions::allCases) {
        EXPECT_EQ(AppPermissions::fromRawValue(AppPermissions::rawValue(permission)), permission);
        // Hashing a permission must give the same value as hashing its raw text with the same
        // seed, here 7.
        EXPECT_EQ(qHash(permission, 7), qHash(AppPermissions::rawValue(permission), 7));
    }
    EXPECT_EQ(AppPermissions::fromRawValue(QStringLiteral("localNetwork")), AppPermission::localNetwork);
    // Matching is exact and case-sensitive: other casings, a leading space, empty text and unknown
    // names give nullopt.
    for (const char *other : {"LocalNetwork", "localnetwork", "", " localNetwork", "camera"})
        EXPECT_EQ(AppPermissions::fromRawValue(QString::fromLatin1(other)), std::nullopt) << other;
}

} // namespace
