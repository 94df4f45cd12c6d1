/*
 * Checks the names and texts from UninstallReport: caseName for every UninstallItem, and for each
 * kind of UninstallError its path, case name, describe() text and what() text, which must agree
 * with describe(). The error rows run as a parameterised suite, and RowName names each row after
 * its name field. Equality of errors compares both the case and the path.
 */
#include "uninstall/UninstallReport.h"

#include "QtPrinters.h"
#include "RowName.h"

#include <gtest/gtest.h>

using namespace kelvandrum;

namespace {

TEST(UninstallItemTest, CaseNamesAreTheLogNames)
{
    // Each item paired with the name expected in log lines.
    const std::pair<UninstallItem, const char *> names[] = {
        {UninstallItem::loginItem, "loginItem"},     {UninstallItem::permissions, "permissions"},
        {UninstallItem::keys, "keys"},               {UninstallItem::leftovers, "leftovers"},
        {UninstallItem::screenshots, "screenshots"}, {UninstallItem::app, "app"},
        {UninstallItem::settings, "settings"}};
    for (const auto &[item, name] : names)
        EXPECT_STREQ(caseName(item), name);
    // The size check makes a new item without a row here fail, since caseNames and the table must
    // have the same length.
    EXPECT_EQ(std::size(UninstallItems::caseNames), std::size(names));
}

struct ErrorCase {
    const char *name;
    UninstallError error;
    // nullopt for the kinds of error that carry no path, such as failed and notNeeded.
    std::optional<QString> path;
    const char *caseName;
    QString description;
};

class UninstallErrorTest : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(UninstallErrorTest, PathAndDescription)
{
    const ErrorCase &row = GetParam();
    EXPECT_EQ(row.error.path(), row.path);
    EXPECT_STREQ(row.error.caseName(), row.caseName);
    EXPECT_EQ(row.error.describe(), row.description);
    // what() is decoded as UTF-8, so the row with ë checks that the text is encoded that way; a
    // single Latin-1 byte for ë would not decode back to the same string.
    EXPECT_EQ(QString::fromUtf8(row.error.what()), row.description);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallErrorTest,
    ::testing::Values(
        ErrorCase{"couldNotRemove", UninstallError::couldNotRemove(QStringLiteral("~/Pictures/Kelvandrum")),
                  QStringLiteral("~/Pictures/Kelvandrum"), "couldNotRemove",
                  QStringLiteral("couldNotRemove(~/Pictures/Kelvandrum)")},
        ErrorCase{"refused", UninstallError::refused(QStringLiteral("/home/anna/Library")),
                  QStringLiteral("/home/anna/Library"), "refused", QStringLiteral("refused(/home/anna/Library)")},
        ErrorCase{"failed", UninstallError::failed(), std::nullopt, "failed", QStringLiteral("failed")},
        ErrorCase{"notNeeded", UninstallError::notNeeded(), std::nullopt, "notNeeded", QStringLiteral("notNeeded")},
        ErrorCase{"pathNotLatin1", UninstallError::couldNotRemove(QStringLiteral("/home/zoë/Bilder")),
                  QStringLiteral("/home/zoë/Bilder"), "couldNotRemove", QStringLiteral("couldNotRemove(/home/zoë/Bilder)")}),
    RowName());

// Same case with a different path, and a different case with the same path, must both be unequal.
TEST(UninstallErrorEqualityTest, ComparesCaseAndPath)
{
    EXPECT_EQ(UninstallError::refused(QStringLiteral("/a")), UninstallError::refused(QStringLiteral("/a")));
    EXPECT_FALSE(UninstallError::refused(QStringLiteral("/a")) == UninstallError::refused(QStringLiteral("/b")));
    EXPECT_FALSE(UninstallError::refused(QStringLiteral("/a")) == UninstallError::couldNotRemove(QStringLiteral("/a")));
}

} // namespace
