/*
 * Checks the app's test of whether a name is its own, and pins the fixed texts that other parts
 * depend on.
 */
#include "base/AppInfo.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvandrum;

struct OwnNameRow {
    const char *name;
    QString text;
    bool own;
};

class OwnNameTest : public ::testing::TestWithParam<OwnNameRow> {};

TEST_P(OwnNameTest, decides)
{
    EXPECT_EQ(AppInfo::isOwnName(GetParam().text), GetParam().own) << GetParam().text.toStdString();
}

// Case matters. After the tests prefix, the suffix must be one non-empty part made of ASCII
// letters, digits or hyphens; a dot, underscore, space, non-ASCII letter or nothing at all is
// refused.
INSTANTIATE_TEST_SUITE_P(
    AppInfo, OwnNameTest,
    ::testing::Values(
        OwnNameRow{"bundle", QStringLiteral("com.ostravelmund.kelvandrum"), true},
        OwnNameRow{"testSuffix", QStringLiteral("com.ostravelmund.kelvandrum.tests.Run-42"), true},
        OwnNameRow{"emptySuffix", QStringLiteral("com.ostravelmund.kelvandrum.tests."), false},
        OwnNameRow{"dotInSuffix", QStringLiteral("com.ostravelmund.kelvandrum.tests.a.b"), false},
        OwnNameRow{"underscore", QStringLiteral("com.ostravelmund.kelvandrum.tests.a_b"), false},
        OwnNameRow{"space", QStringLiteral("com.ostravelmund.kelvandrum.tests.a b"), false},
        OwnNameRow{"nonAscii", QStringLiteral("com.ostravelmund.kelvandrum.tests.\u00e9"), false},
        OwnNameRow{"package", QStringLiteral("com.ostravelmund.kelvandrum.pkg"), false},
        OwnNameRow{"aiService", QStringLiteral("com.ostravelmund.kelvandrum.ai"), false},
        OwnNameRow{"appended", QStringLiteral("com.ostravelmund.kelvandrumx"), false},
        OwnNameRow{"upperCase", QStringLiteral("COM.OSTRAVELMUND.KELVANDRUM"), false},
        OwnNameRow{"empty", QString(), false}),
    RowName());

TEST(AppInfo, linkLabelsHaveTheirFixedWidths)
{
    // Each length is pinned so that a change to any of these texts fails at once; the pairing key
    // prefix must end with '|' at index 17.
    EXPECT_EQ(std::strlen(AppInfo::tlsPSKIdentity), 13u);
    EXPECT_EQ(std::strlen(AppInfo::pairingPSKMessage), 18u);
    EXPECT_EQ(std::strlen(AppInfo::pairingKeyInfoPrefix), 18u);
    EXPECT_EQ(AppInfo::pairingKeyInfoPrefix[17], '|');
    // The log subsystem and the bundle identifier must hold the same text, compared by content
    // rather than by pointer.
    EXPECT_STREQ(AppInfo::bundleID, AppInfo::logSubsystem);
    // Only the scheme and the last path part are checked, so the host can change without breaking
    // this test.
    EXPECT_TRUE(QByteArray(AppInfo::updateFolderURL).startsWith("https://"));
    EXPECT_TRUE(QByteArray(AppInfo::updateFolderURL).endsWith("/projects/kelvandrum/"));
}
