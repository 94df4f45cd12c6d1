#include "update/UpdateInfo.h"

#include "QtPrinters.h"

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

TEST(UpdateInfoTest, EqualityComparesVersionsByTheirParts)
{
    EXPECT_EQ(offer("1.2"), offer("1.2.0"));
    EXPECT_NE(offer("1.2"), offer("1.2.1"));
    UpdateInfo otherSize = offer("1.2");
    otherSize.size = 2049;
    EXPECT_NE(offer("1.2"), otherSize);
}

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

} // namespace
