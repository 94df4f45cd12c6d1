/*
 * Checks PropertyList::bundleString against one bundle folder per row, built in a temporary home,
 * reading one key's string from the Info.plist under its Contents folder. Each PlistRow gives the
 * file text, the key and the expected answer. Its Place field decides whether a plist is written,
 * no file is written, or a plain file stands where the bundle folder belongs. A row expects a
 * value only when the key sits in the top dictionary and the element right after it is a string.
 * Malformed, foreign, binary, oversized and missing cases all expect nullopt.
 */
#include "base/PropertyList.h"

#include "QtPrinters.h"
#include "RowName.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace kelvandrum;

namespace {

// Wraps the given key and value elements in an XML declaration, a doctype and one top-level dict,
// so a row spells out only its entries.
QByteArray plist(const QByteArray &entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
        + entries + "\n</dict>\n</plist>\n";
}

// Two entries many rows reuse, so either key can be checked against the same file.
const QByteArray ownEntries = "<key>CFBundleIdentifier</key><string>com.ostravelmund.kelvandrum</string>\n"
                              "<key>CFBundleShortVersionString</key>\n<string>2.0</string>";

// What stands at the bundle path.
enum class Place { infoPlist, noFile, fileInsteadOfFolder };

struct PlistRow {
    const char *name;
    QByteArray content;
    const char *key;
    // nullopt when bundleString must answer nothing for the row.
    std::optional<const char *> expected;
    Place place = Place::infoPlist;
};

class PropertyListRead : public ::testing::TestWithParam<PlistRow>
{
};

TEST_P(PropertyListRead, givesOnlyAStringOfTheTopDictionary)
{
    const PlistRow &row = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString bundle = home.filePath(QStringLiteral("Kelvandrum.app"));
    // For fileInsteadOfFolder the bundle path becomes an empty file and no Contents folder is
    // made. Every other place gets the Contents folder, and only infoPlist also gets the
    // Info.plist.
    if (row.place == Place::fileInsteadOfFolder) {
        QFile file(bundle);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    } else {
        ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents")));
    }
    if (row.place == Place::infoPlist) {
        QFile file(bundle + QStringLiteral("/Contents/Info.plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(row.content), row.content.size());
    }
    // Turns the row's char pointer into an optional QString so EXPECT_EQ compares like types;
    // nullopt passes through.
    const std::optional<QString> expected =
        row.expected ? std::optional<QString>(QString::fromLatin1(*row.expected)) : std::nullopt;
    EXPECT_EQ(PropertyList::bundleString(bundle, QString::fromLatin1(row.key)), expected);
}

// The padding alone holds maxBytes characters, so the whole file is larger than maxBytes even
// though the identifier in it is well formed; the tooLarge row expects nothing for it.
const QByteArray oversized = plist(ownEntries + "<key>Padding</key><string>"
                                   + QByteArray(PropertyList::maxBytes, 'x') + "</string>");

// firstOfTwo expects the first of a repeated key, and valueNotRightAfterItsKey expects nothing
// when another key stands between the key and its string. brokenAfterTheValue and
// cutAfterTheDictionary keep a valid value before the damage and still expect nothing.
INSTANTIATE_TEST_SUITE_P(
    PropertyList, PropertyListRead,
    ::testing::Values(
        PlistRow{"version", plist(ownEntries), "CFBundleShortVersionString", "2.0"},
        PlistRow{"identifier", plist(ownEntries), "CFBundleIdentifier", "com.ostravelmund.kelvandrum"},
        PlistRow{"withoutDoctype",
                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                 "<string>com.ostravelmund.kelvandrum</string></dict></plist>",
                 "CFBundleIdentifier", "com.ostravelmund.kelvandrum"},
        PlistRow{"firstOfTwo",
                 plist("<key>CFBundleIdentifier</key><string>first</string><key>CFBundleIdentifier</key>"
                       "<string>second</string>"),
                 "CFBundleIdentifier", "first"},
        PlistRow{"notAString", plist("<key>CFBundleShortVersionString</key><integer>2</integer>"),
                 "CFBundleShortVersionString", std::nullopt},
        PlistRow{"valueNotRightAfterItsKey",
                 plist("<key>CFBundleIdentifier</key><key>Other</key><string>com.ostravelmund.kelvandrum</string>"),
                 "CFBundleIdentifier", std::nullopt},
        PlistRow{"keyOnlyInANestedDictionary",
                 plist("<key>Other</key><dict><key>CFBundleShortVersionString</key><string>9.9</string></dict>"),
                 "CFBundleShortVersionString", std::nullopt},
        PlistRow{"keyMissing", plist("<key>CFBundleVersion</key><string>200</string>"), "CFBundleShortVersionString",
                 std::nullopt},
        PlistRow{"rootIsNoPropertyList",
                 "<?xml version=\"1.0\"?><html><dict><key>CFBundleIdentifier</key>"
                 "<string>com.ostravelmund.kelvandrum</string></dict></html>",
                 "CFBundleIdentifier", std::nullopt},
        PlistRow{"brokenAfterTheValue", plist(ownEntries + "<string>").replace("</plist>", ""),
                 "CFBundleIdentifier", std::nullopt},
        PlistRow{"cutAfterTheDictionary", plist(ownEntries).replace("</plist>\n", ""), "CFBundleIdentifier",
                 std::nullopt},
        PlistRow{"binaryList", QByteArray("bplist00\xd1\x01\x02", 11), "CFBundleShortVersionString", std::nullopt},
        PlistRow{"tooLarge", oversized, "CFBundleIdentifier", std::nullopt},
        PlistRow{"noFile", {}, "CFBundleShortVersionString", std::nullopt, Place::noFile},
        PlistRow{"bundleIsAFile", {}, "CFBundleIdentifier", std::nullopt, Place::fileInsteadOfFolder}),
    RowName());

} // namespace
