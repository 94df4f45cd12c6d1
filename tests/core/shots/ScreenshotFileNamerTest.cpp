/*
 * Tests the screenshot file namer. fileName turns a moment and a time zone into a name, and asks a
 * callback whether each candidate is already taken. The tests check the date in the given zone,
 * independence from the default locale, and numbering while a name is taken. isScreenshotName must
 * accept exactly the names of this form.
 */
#include "shots/ScreenshotFileNamer.h"
#include "RowName.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace kelvandrum;

namespace {

// Reports every name as free, so fileName gives the plain, unnumbered name.
const auto nothingTaken = [](const QString &) { return false; };

} // namespace

// zone is a time-zone id as bytes, turned into a QTimeZone by the test.
struct NameRow {
    const char *name;
    QDateTime date;
    QByteArray zone;
    QString expected;
};

class NamerDateTest : public ::testing::TestWithParam<NameRow> {};

TEST_P(NamerDateTest, writesTheDateInTheGivenZone)
{
    const NameRow &row = GetParam();
    const QTimeZone zone(row.zone);
    // A zone that fails to load stops the row here, so a missing zone database is not reported as
    // a wrong name.
    ASSERT_TRUE(zone.isValid()) << row.zone.constData();
    EXPECT_EQ(ScreenshotFileNamer::fileName(row.date, zone, nothingTaken), row.expected);
}

// Worked cases. 20:45 UTC plus 5:30 in Kolkata is 02:15 on the next day. 03:00:59 UTC on 1 January
// 2025, minus 5 hours in New York, is 22:00:59 on 31 December 2024. Berlin in July is UTC+2, so
// 11:30:05 becomes 13:30:05.
INSTANTIATE_TEST_SUITE_P(
    ScreenshotFileNamer, NamerDateTest,
    ::testing::Values(
        NameRow{"utc", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc()), "UTC",
                QStringLiteral("Screenshot 2024-03-05 at 14.07.09.png")},
        NameRow{"halfHourZoneCrossesMidnight", QDateTime(QDate(2024, 3, 5), QTime(20, 45, 0), QTimeZone::utc()),
                "Asia/Kolkata", QStringLiteral("Screenshot 2024-03-06 at 02.15.00.png")},
        NameRow{"westOfUtcGoesBackAYear", QDateTime(QDate(2025, 1, 1), QTime(3, 0, 59), QTimeZone::utc()),
                "America/New_York", QStringLiteral("Screenshot 2024-12-31 at 22.00.59.png")},
        NameRow{"summerTime", QDateTime(QDate(2024, 7, 1), QTime(11, 30, 5), QTimeZone::utc()), "Europe/Berlin",
                QStringLiteral("Screenshot 2024-07-01 at 13.30.05.png")}),
    RowName());

// The default locale is switched to Arabic, Egypt, whose formats differ from the expected ASCII
// name. It is restored before the check, so a failing check does not leave the locale changed.
TEST(ScreenshotFileNamer, ignoresTheUsersLocaleAndCalendar)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QString name = ScreenshotFileNamer::fileName(
        QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc()), QTimeZone::utc(), nothingTaken);
    QLocale::setDefault(before);
    EXPECT_EQ(name, QStringLiteral("Screenshot 2024-03-05 at 14.07.09.png"));
}

// Each given name is added to taken, so the next call finds it in use. The second name gets " 2",
// then " 3" and " 4", and " 1" is never given.
TEST(ScreenshotFileNamer, numbersFromTwoWhileTheNameIsTaken)
{
    const QDateTime date(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc());
    QSet<QString> taken;
    QStringList given;
    for (int i = 0; i < 4; ++i) {
        const QString name =
            ScreenshotFileNamer::fileName(date, QTimeZone::utc(), [&](const QString &n) { return taken.contains(n); });
        taken.insert(name);
        given.append(name);
    }
    EXPECT_EQ(given, (QStringList{QStringLiteral("Screenshot 2024-03-05 at 14.07.09.png"),
                                  QStringLiteral("Screenshot 2024-03-05 at 14.07.09 2.png"),
                                  QStringLiteral("Screenshot 2024-03-05 at 14.07.09 3.png"),
                                  QStringLiteral("Screenshot 2024-03-05 at 14.07.09 4.png")}));
}

struct OwnNameRow {
    const char *name;
    QString fileName;
    bool own;
};

class NamerOwnNameTest : public ::testing::TestWithParam<OwnNameRow> {};

TEST_P(NamerOwnNameTest, recognisesOnlyItsOwnNames)
{
    EXPECT_EQ(ScreenshotFileNamer::isScreenshotName(GetParam().fileName), GetParam().own)
        << GetParam().fileName.toStdString();
}

// Accepted: any positive number without a leading zero (1 included, though fileName never produces
// it) and an uppercase extension. Rejected: 0, a leading zero, a lowercase word, another
// extension, a leading dot, an extra suffix, non-ASCII digits and a path part.
INSTANTIATE_TEST_SUITE_P(
    ScreenshotFileNamer, NamerOwnNameTest,
    ::testing::Values(
        OwnNameRow{"plain", QStringLiteral("Screenshot 2024-03-05 at 14.07.09.png"), true},
        OwnNameRow{"numbered", QStringLiteral("Screenshot 2024-03-05 at 14.07.09 12.png"), true},
        OwnNameRow{"upperCaseExtension", QStringLiteral("Screenshot 2024-03-05 at 14.07.09.PNG"), true},
        OwnNameRow{"numberOne", QStringLiteral("Screenshot 2024-03-05 at 14.07.09 1.png"), true},
        OwnNameRow{"numberZero", QStringLiteral("Screenshot 2024-03-05 at 14.07.09 0.png"), false},
        OwnNameRow{"leadingZeroNumber", QStringLiteral("Screenshot 2024-03-05 at 14.07.09 02.png"), false},
        OwnNameRow{"lowerCaseWord", QStringLiteral("screenshot 2024-03-05 at 14.07.09.png"), false},
        OwnNameRow{"otherExtension", QStringLiteral("Screenshot 2024-03-05 at 14.07.09.jpg"), false},
        OwnNameRow{"hidden", QStringLiteral(".Screenshot 2024-03-05 at 14.07.09.png"), false},
        OwnNameRow{"extraSuffix", QStringLiteral("Screenshot 2024-03-05 at 14.07.09.png.txt"), false},
        OwnNameRow{"userPicture", QStringLiteral("holiday.png"), false},
        OwnNameRow{"otherDigits", QStringLiteral("Screenshot \u0662\u0660\u0662\u0664-03-05 at 14.07.09.png"), false},
        OwnNameRow{"pathSeparator", QStringLiteral("x/Screenshot 2024-03-05 at 14.07.09.png"), false}),
    RowName());
