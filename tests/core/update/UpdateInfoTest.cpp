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
    EXPECT_STREQ(UpdateDownloadFailure(UpdateDownloadFailure::Case::noAnswer).what(), "noAnswer");
    EXPECT_STREQ(UpdateDownloadFailure(UpdateDownloadFailure::Case::notAsPromised).what(), "notAsPromised");
}

} // namespace
