/*
 * Tests the update value types: UpdateInfo's installer name, equality and feed parsing,
 * UpdateDownloadFailure's case names, and equality of the result variants. Versions compare by
 * their parts, so 1.2 and 1.2.0 are equal wherever an AppVersion is compared, while text fields
 * such as the running version in ManualCheckResults::UpToDate compare as text. The FeedReader rows
 * mark what fromFeed accepts: a JSON object holding a version string of up to four parts, a
 * 64-character digest with no upper case, and a whole size from 1 to 104857600.
 */
#include "update/UpdateInfo.h"

#include "QtPrinters.h"
#include "RowName.h"

#include <gtest/gtest.h>

using namespace kelvandrum;

namespace {

UpdateInfo offer(const char *version)
{
    return UpdateInfo{*AppVersion::parse(QString::fromLatin1(version)), QString(64, QLatin1Char('a')), 2048};
}

TEST(UpdateInfoTest, InstallerNameKeepsTheFeedsVersionText)
{
    EXPECT_EQ(offer("1.3").installerName(), QStringLiteral("Kelvandrum-1.3.pkg"));
    EXPECT_EQ(offer("2.1").installerName(), QStringLiteral("Kelvandrum-2.1.pkg"));
    EXPECT_EQ(offer("2.1.0.0").installerName(), QStringLiteral("Kelvandrum-2.1.0.0.pkg"));
}

// The size takes part in equality alongside the version parts.
TEST(UpdateInfoTest, EqualityComparesVersionsByTheirParts)
{
    EXPECT_EQ(offer("1.2"), offer("1.2.0"));
    EXPECT_NE(offer("1.2"), offer("1.2.1"));
    UpdateInfo otherSize = offer("1.2");
    otherSize.size = 2049;
    EXPECT_NE(offer("1.2"), otherSize);
}

// Every entry in caseNames is checked: kind, caseName, what and describe must all agree with the
// name paired with that case.
TEST(UpdateDownloadFailureTest, DescribesItselfByCaseName)
{
    for (const auto &[c, name] : UpdateDownloadFailure::caseNames) {
        const UpdateDownloadFailure failure(c);
        EXPECT_EQ(failure.kind(), c);
        EXPECT_STREQ(failure.caseName(), name);
        EXPECT_STREQ(failure.what(), name);
        EXPECT_EQ(failure.describe(), QLatin1String(name));
    }
    EXPECT_EQ(UpdateDownloadFailure(UpdateDownloadFailure::Case::noAnswer),
              UpdateDownloadFailure(UpdateDownloadFailure::Case::noAnswer));
    EXPECT_NE(UpdateDownloadFailure(UpdateDownloadFailure::Case::noAnswer),
              UpdateDownloadFailure(UpdateDownloadFailure::Case::notAsPromised));
}

// Results compare their case first and then the payload that case carries, nothing else.
TEST(UpdateResultsTest, EqualityComparesTheCaseAndItsPayload)
{
    EXPECT_EQ(UpdateCheckResult(UpdateCheckResults::Available{offer("1.2")}),
              UpdateCheckResult(UpdateCheckResults::Available{offer("1.2.0")}));
    EXPECT_NE(UpdateCheckResult(UpdateCheckResults::Available{offer("1.2")}),
              UpdateCheckResult(UpdateCheckResults::Available{offer("1.3")}));
    EXPECT_NE(UpdateCheckResult(UpdateCheckResults::Failed{UpdateCheckFailure::noAnswer}),
              UpdateCheckResult(UpdateCheckResults::Failed{UpdateCheckFailure::unreadable}));
    EXPECT_NE(UpdateCheckResult(UpdateCheckResults::UpToDate{}),
              UpdateCheckResult(UpdateCheckResults::Failed{UpdateCheckFailure::noAnswer}));

    EXPECT_EQ(UpdateStep(UpdateSteps::Downloading{0.5}), UpdateStep(UpdateSteps::Downloading{0.5}));
    EXPECT_NE(UpdateStep(UpdateSteps::Downloading{0.5}), UpdateStep(UpdateSteps::Downloading{0.75}));
    EXPECT_NE(UpdateStep(UpdateSteps::Checking{}), UpdateStep(UpdateSteps::Installing{}));

    EXPECT_EQ(UpdateResult(UpdateResults::Failed{UpdateFailureKind::install}),
              UpdateResult(UpdateResults::Failed{UpdateFailureKind::install}));
    EXPECT_NE(UpdateResult(UpdateResults::Failed{UpdateFailureKind::install}),
              UpdateResult(UpdateResults::Failed{UpdateFailureKind::download}));
    EXPECT_NE(UpdateResult(UpdateResults::Cancelled{}), UpdateResult(UpdateResults::Busy{}));

    EXPECT_EQ(ManualCheckResult(ManualCheckResults::UpToDate{QStringLiteral("1.2")}),
              ManualCheckResult(ManualCheckResults::UpToDate{QStringLiteral("1.2")}));
    // The running version is shown as text, so "1.2" and "1.2.0" differ here.
    EXPECT_NE(ManualCheckResult(ManualCheckResults::UpToDate{QStringLiteral("1.2")}),
              ManualCheckResult(ManualCheckResults::UpToDate{QStringLiteral("1.2.0")}));
    EXPECT_NE(ManualCheckResult(ManualCheckResults::Available{offer("1.2")}),
              ManualCheckResult(ManualCheckResults::CouldNotCheck{}));
}

struct FeedRow {
    const char *name;
    QByteArray json;
    // The record read, as version text and size; none when the feed is refused.
    std::optional<std::pair<const char *, std::int64_t>> expected;
};

// Every accepted row carries this digest, and the reader checks that it comes back unchanged.
const QByteArray digest(64, 'a');

// Joins raw JSON fragments, so callers write their own quotes and can pass values that are not
// strings; extra goes before the closing brace and must start with a comma.
QByteArray feed(const QByteArray &version, const QByteArray &sha256, const QByteArray &size, const QByteArray &extra = {})
{
    return "{\"version\": " + version + ", \"sha256\": " + sha256 + ", \"size\": " + size + extra + "}";
}

class FeedReader : public ::testing::TestWithParam<FeedRow>
{
};

// A refused feed must give no record at all; for an accepted one, the version text, size and
// digest are all compared.
TEST_P(FeedReader, readsOnlyAcceptableFeeds)
{
    const FeedRow &row = GetParam();
    const std::optional<UpdateInfo> info = UpdateInfo::fromFeed(row.json);
    ASSERT_EQ(info.has_value(), row.expected.has_value());
    if (info) {
        EXPECT_EQ(info->version.text(), QLatin1String(row.expected->first));
        EXPECT_EQ(info->size, row.expected->second);
        EXPECT_EQ(info->sha256, QLatin1String(digest));
    }
}

const QByteArray quotedDigest = '"' + digest + '"';

// The size must be a JSON number with a whole value: 2048.0 reads as 2048, while 2048.5, true and
// "2048" fail. 104857600 passes, and 0, -5 and 104857601 fail. The version must be a non-empty
// string of at most four parts. An array at the top level, empty input and cut-off JSON all give
// none.
INSTANTIATE_TEST_SUITE_P(
    UpdateInfoTest, FeedReader,
    ::testing::Values(
        FeedRow{"plain", feed("\"1.3\"", quotedDigest, "2048"), {{"1.3", 2048}}},
        FeedRow{"extraKeysIgnored", feed("\"1.3\"", quotedDigest, "2048", ", \"url\": \"https://x\", \"notes\": [1]"),
                {{"1.3", 2048}}},
        FeedRow{"wholeDouble", feed("\"1.3\"", quotedDigest, "2048.0"), {{"1.3", 2048}}},
        FeedRow{"theCap", feed("\"1.3\"", quotedDigest, "104857600"), {{"1.3", 104857600}}},
        FeedRow{"fraction", feed("\"1.3\"", quotedDigest, "2048.5"), std::nullopt},
        FeedRow{"boolean", feed("\"1.3\"", quotedDigest, "true"), std::nullopt},
        FeedRow{"digitsInAString", feed("\"1.3\"", quotedDigest, "\"2048\""), std::nullopt},
        FeedRow{"zero", feed("\"1.3\"", quotedDigest, "0"), std::nullopt},
        FeedRow{"negative", feed("\"1.3\"", quotedDigest, "-5"), std::nullopt},
        FeedRow{"overTheCap", feed("\"1.3\"", quotedDigest, "104857601"), std::nullopt},
        FeedRow{"sizeMissing", "{\"version\": \"1.3\", \"sha256\": " + quotedDigest + "}", std::nullopt},
        FeedRow{"upperCaseDigest", feed("\"1.3\"", '"' + QByteArray(63, 'a') + "A\"", "2048"), std::nullopt},
        FeedRow{"digestOf63", feed("\"1.3\"", '"' + QByteArray(63, 'a') + '"', "2048"), std::nullopt},
        FeedRow{"digestOf65", feed("\"1.3\"", '"' + QByteArray(65, 'a') + '"', "2048"), std::nullopt},
        FeedRow{"versionANumber", feed("3", quotedDigest, "2048"), std::nullopt},
        FeedRow{"versionEmpty", feed("\"\"", quotedDigest, "2048"), std::nullopt},
        FeedRow{"versionOfFiveParts", feed("\"1.2.3.4.5\"", quotedDigest, "2048"), std::nullopt},
        FeedRow{"array", "[" + feed("\"1.3\"", quotedDigest, "2048") + "]", std::nullopt},
        FeedRow{"empty", "", std::nullopt},
        FeedRow{"badJson", "{\"version\": \"1.3\",", std::nullopt}),
    RowName());

} // namespace
