/*
 * Checks three pieces of the link code against tables of rows: foundMacs, which turns browse
 * entries (an endpoint plus TXT keys) into one FoundMac per id other than the caller's own;
 * txtRecord, which turns raw TXT strings into a key map; and Endpoint::text, which names an
 * endpoint for the log. The helpers at, linkLocal and entry build both the inputs and the expected
 * values, and each row's name is what PrintTo and RowName show for that case.
 */
#include "link/FoundMacs.h"

#include "RowName.h"

#include <gtest/gtest.h>

using namespace kelvandrum;

namespace {

// ownID is passed as the caller's own id in every foundMacs row; otherID and thirdID stand for two
// other computers.
constexpr char ownID[] = "0E8F4C2A-7D61-4B0E-9A35-1C2D3E4F5A6B";
constexpr char otherID[] = "5B1F0A9C-3E2D-4C7B-8A61-0F9E8D7C6B5A";
constexpr char thirdID[] = "C9D8E7F6-A5B4-4C3D-9E2F-1A0B9C8D7E6F";

// Every endpoint gets the same port unless a row gives one, so rows using the default differ only
// by address, and expected values built here compare equal to the inputs.
Endpoint at(const char *host, quint16 port = 50123)
{
    return Endpoint{QHostAddress(QString::fromLatin1(host)), port};
}

// The scope id is part of what makes two link-local endpoints differ, so fe80::1 on veth0 and
// fe80::1 on veth1 are kept as two endpoints.
Endpoint linkLocal(const char *host, const char *interface)
{
    Endpoint endpoint = at(host);
    endpoint.host.setScopeId(QString::fromLatin1(interface));
    return endpoint;
}

BrowseEntry entry(Endpoint endpoint, QMap<QString, QString> txt)
{
    return BrowseEntry{std::move(endpoint), std::move(txt)};
}

// ---- From browse results to Macs -------------------------------------------------------------

struct FoundRow {
    const char *name;
    QList<BrowseEntry> entries;
    // One FoundMac per id, in order of first appearance, each with its endpoints deduplicated.
    QList<FoundMac> expected;
};

// Without this overload, gtest would print the row's bytes on failure; the name alone is enough to
// find the case.
void PrintTo(const FoundRow &row, std::ostream *os)
{
    *os << row.name;
}

class FoundMacsTest : public ::testing::TestWithParam<FoundRow>
{
};

TEST_P(FoundMacsTest, keepsOtherMacsOncePerIdWithEveryEndpoint)
{
    const FoundRow &row = GetParam();
    // The own id is compared exactly, so a lower-cased copy of it counts as another computer.
    EXPECT_EQ(foundMacs(row.entries, QString::fromLatin1(ownID)), row.expected);
}

// Keys of the TXT maps in both the browse rows and the TXT rows.
const QString id = QStringLiteral("id");
const QString name = QStringLiteral("name");

INSTANTIATE_TEST_SUITE_P(
    Rows, FoundMacsTest,
    ::testing::Values(
        FoundRow{"ownIdEmptyIdAndMissingIdAreLeftOut",
                 {entry(at("10.0.0.1"), {{id, ownID}, {name, "Self"}}),
                  entry(at("10.0.0.2"), {{id, ""}, {name, "Blank"}}),
                  entry(at("10.0.0.3"), {{name, "Nameless"}}),
                  entry(at("10.0.0.4"), {{id, otherID}, {name, "Desk"}})},
                 {FoundMac{otherID, "Desk", {at("10.0.0.4")}}}},
        FoundRow{"ownIdComparedExactly",
                 {entry(at("10.0.0.5"), {{id, QString::fromLatin1(ownID).toLower()}})},
                 {FoundMac{QString::fromLatin1(ownID).toLower(), "Mac", {at("10.0.0.5")}}}},
        FoundRow{"missingNameIsMacButEmptyNameStays",
                 {entry(at("10.0.0.6"), {{id, otherID}}), entry(at("10.0.0.7"), {{id, thirdID}, {name, ""}})},
                 {FoundMac{otherID, "Mac", {at("10.0.0.6")}}, FoundMac{thirdID, "", {at("10.0.0.7")}}}},
        FoundRow{"orderOfFirstAppearanceIsKept",
                 {entry(at("10.0.0.8"), {{id, thirdID}, {name, "Third"}}),
                  entry(at("10.0.0.9"), {{id, otherID}, {name, "Other"}}),
                  entry(at("10.0.0.8"), {{id, thirdID}, {name, "Third"}})},
                 {FoundMac{thirdID, "Third", {at("10.0.0.8")}}, FoundMac{otherID, "Other", {at("10.0.0.9")}}}},
        FoundRow{"sameMacOverSeveralInterfacesAndProtocolsKeepsEveryAddressIPv4First",
                 {entry(linkLocal("fe80::1", "veth0"), {{id, otherID}, {name, "Desk"}}),
                  entry(at("fd00::7"), {{id, otherID}, {name, "Desk"}}),
                  entry(at("10.213.0.2"), {{id, otherID}, {name, "Desk"}}),
                  entry(at("192.168.1.2"), {{id, otherID}, {name, "Desk"}})},
                 {FoundMac{otherID, "Desk",
                           {at("10.213.0.2"), at("192.168.1.2"), at("fd00::7"), linkLocal("fe80::1", "veth0")}}}},
        // A record published by someone else under the paired computer's id hides nothing: both
        // endpoints stay, in the order seen, and the handshake tells them apart.
        FoundRow{"recordUnderTheSameIdFromElsewhereKeepsBoth",
                 {entry(at("10.0.0.66", 4444), {{id, otherID}, {name, "Desk"}}),
                  entry(at("10.0.0.4"), {{id, otherID}, {name, "Desk"}})},
                 {FoundMac{otherID, "Desk", {at("10.0.0.66", 4444), at("10.0.0.4")}}}},
        FoundRow{"samePortOnAnotherAddressAndAnotherPortAreBothKept",
                 {entry(at("10.0.0.4", 1), {{id, otherID}}), entry(at("10.0.0.4", 2), {{id, otherID}}),
                  entry(at("10.0.0.4", 1), {{id, otherID}})},
                 {FoundMac{otherID, "Mac", {at("10.0.0.4", 1), at("10.0.0.4", 2)}}}},
        FoundRow{"routableIPv6BeforeLinkLocal",
                 {entry(linkLocal("fe80::1", "veth0"), {{id, otherID}}), entry(at("fd00::7"), {{id, otherID}})},
                 {FoundMac{otherID, "Mac", {at("fd00::7"), linkLocal("fe80::1", "veth0")}}}},
        FoundRow{"linkLocalOnTwoInterfacesIsTwoEndpoints",
                 {entry(linkLocal("fe80::1", "veth0"), {{id, otherID}}),
                  entry(linkLocal("fe80::1", "veth1"), {{id, otherID}})},
                 {FoundMac{otherID, "Mac", {linkLocal("fe80::1", "veth0"), linkLocal("fe80::1", "veth1")}}}},
        FoundRow{"nothingGivesNothing", {}, {}}),
    RowName());

TEST(FoundMacsScope, linkLocalEndpointsOnDifferentInterfacesDiffer)
{
    // Equality of found Macs (and so presence changes) must see the interface of a link-local address.
    EXPECT_NE(linkLocal("fe80::1", "veth0"), linkLocal("fe80::1", "veth1"));
}

// ---- TXT record strings ----------------------------------------------------------------------

struct TxtRow {
    const char *name;
    // Each string is one raw TXT entry as bytes, before any key or value is split out.
    QList<QByteArray> strings;
    // Keys here are lower case, since the parser matches keys without regard to case.
    QMap<QString, QString> expected;
};

void PrintTo(const TxtRow &row, std::ostream *os)
{
    *os << row.name;
}

class TxtRecordTest : public ::testing::TestWithParam<TxtRow>
{
};

TEST_P(TxtRecordTest, parses)
{
    EXPECT_EQ(txtRecord(GetParam().strings), GetParam().expected);
}

// A string with no '=' gives its key with an empty value. The value is everything after the first
// '=', so name=a=b gives a=b. Strings with an empty key, the empty string included, are skipped.
// When a key repeats in any case, the first value wins. Values are read as UTF-8, and a NUL inside
// one is kept: the 8-byte name=a\0b gives a 3-character value.
INSTANTIATE_TEST_SUITE_P(
    Rows, TxtRecordTest,
    ::testing::Values(
        TxtRow{"keyValuePairs", {"id=ABC", "name=Desk"}, {{id, "ABC"}, {name, "Desk"}}},
        TxtRow{"keyWithoutEqualsIsPresentAndEmpty", {"id=ABC", "name"}, {{id, "ABC"}, {name, ""}}},
        TxtRow{"emptyValue", {"name="}, {{name, ""}}},
        TxtRow{"valueKeepsLaterEquals", {"name=a=b"}, {{name, "a=b"}}},
        TxtRow{"emptyKeysAreSkipped", {"=orphan", "", "id=X"}, {{id, "X"}}},
        TxtRow{"firstOfRepeatedKeysWins", {"id=first", "ID=second"}, {{id, "first"}}},
        TxtRow{"keysAreCaseInsensitive", {"Name=Desk"}, {{name, "Desk"}}},
        TxtRow{"valuesAreUtf8", {QByteArray("name=Zo\xc3\xab's Mac")}, {{name, QString::fromUtf8("Zo\xc3\xab's Mac")}}},
        TxtRow{"valueWithNulKeepsEverything", {QByteArray("name=a\0b", 8)}, {{name, QString::fromUtf8("a\0b", 3)}}}),
    RowName());

// An endpoint as the log names it: an IPv6 address in brackets, with its interface when it has one.
struct EndpointTextRow {
    const char *name;
    const char *address;
    // Empty for an address with no interface; it is set as the scope id before text() is called.
    const char *scope;
    const char *text;
};

class EndpointTextTest : public ::testing::TestWithParam<EndpointTextRow>
{
};

TEST_P(EndpointTextTest, namesAddressAndPort)
{
    QHostAddress address(QString::fromLatin1(GetParam().address));
    address.setScopeId(QString::fromLatin1(GetParam().scope));
    // The port is fixed, so each row varies only the address and its scope: IPv4 stays bare, IPv6
    // goes in brackets, and %scope follows only when a scope was set.
    EXPECT_EQ((Endpoint{address, 45283}.text()), QByteArray(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndpointTextTest,
    ::testing::Values(EndpointTextRow{"ipv4", "192.168.77.20", "", "192.168.77.20:45283"},
                      EndpointTextRow{"linkLocal", "fe80::1", "eth0", "[fe80::1%eth0]:45283"},
                      EndpointTextRow{"routableIpv6", "fd12:3456::7", "", "[fd12:3456::7]:45283"}),
    RowName());

} // namespace
