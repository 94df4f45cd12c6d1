/*
 * Checks the Shortcut value type and the ShortcutActions helpers through table-driven gtest cases.
 * Validity rows build a Shortcut from a key code and raw modifier bits, then compare validity,
 * isValid and display text. Key-name rows probe Shortcut::keyName directly. Two sweeps over all
 * 65536 codes check how many names the table holds and that concurrent lookups agree. The
 * remaining tests cover equality and hashing, bit-set operations on Modifiers, and the string
 * round trip and fixed order of actions.
 */
#include "base/Shortcut.h"
#include "RowName.h"

#include <QFuture>
#include <QSet>
#include <QStringList>
#include <QtConcurrent/QtConcurrent>

#include <gtest/gtest.h>

using namespace kelvandrum;

namespace {
// Short aliases for the four named modifier bits, so rows can combine them with | into the raw
// int64 that Modifiers wraps.
constexpr std::int64_t ctrl = Shortcut::Modifiers::control;
constexpr std::int64_t opt = Shortcut::Modifiers::option;
constexpr std::int64_t shift = Shortcut::Modifiers::shift;
constexpr std::int64_t cmd = Shortcut::Modifiers::command;
} // namespace

// One validity case: a key code and raw modifier bits go in, and the expected Validity and display
// text come out.
struct ValidityRow {
    const char *name;
    std::uint16_t keyCode;
    std::int64_t modifiers;
    Shortcut::Validity validity;
    QString displayText;
};

class ShortcutValidityTest : public ::testing::TestWithParam<ValidityRow> {};

TEST_P(ShortcutValidityTest, decidesAndShows)
{
    const ValidityRow &row = GetParam();
    // Modifiers is built from the raw bits alone, so unknown or negative values reach Shortcut
    // unchanged.
    const Shortcut shortcut{row.keyCode, {row.modifiers}};
    EXPECT_EQ(shortcut.validity(), row.validity);
    // isValid must be true exactly when validity() reports valid, and false for every other
    // outcome.
    EXPECT_EQ(shortcut.isValid(), row.validity == Shortcut::Validity::valid);
    EXPECT_EQ(shortcut.displayText(), row.displayText);
}

// The rows pin down the order of checks. Code 58 with no modifier is notAKey rather than
// needsModifier, and code 53 with no modifier is reserved, so the key tests run before the
// modifier test. Display order is always Ctrl, Alt, Shift, Super, whatever order the bits were
// or-ed in. Shift alone does not count as a modifier. Bit 16 names nothing and is dropped from
// both text and validity. -1 sets every bit, so it shows all four.
INSTANTIATE_TEST_SUITE_P(
    Shortcut, ShortcutValidityTest,
    ::testing::Values(
        ValidityRow{"commandA", 0, cmd, Shortcut::Validity::valid, QStringLiteral("Super+A")},
        ValidityRow{"shiftAloneNeedsModifier", 0, shift, Shortcut::Validity::needsModifier, QStringLiteral("Shift+A")},
        ValidityRow{"noModifier", 0, 0, Shortcut::Validity::needsModifier, QStringLiteral("A")},
        ValidityRow{"allFourInFixedOrder", 0, cmd | shift | opt | ctrl, Shortcut::Validity::valid,
                    QStringLiteral("Ctrl+Alt+Shift+Super+A")},
        ValidityRow{"controlShift", 0, ctrl | shift, Shortcut::Validity::valid, QStringLiteral("Ctrl+Shift+A")},
        ValidityRow{"optionAlone", 49, opt, Shortcut::Validity::valid, QStringLiteral("Alt+Space")},
        ValidityRow{"escapeReserved", 53, cmd, Shortcut::Validity::reserved, QStringLiteral("Super+Key 53")},
        ValidityRow{"escapeWithoutModifierIsReserved", 53, 0, Shortcut::Validity::reserved, QStringLiteral("Key 53")},
        ValidityRow{"firstModifierKey", 54, cmd, Shortcut::Validity::notAKey, QStringLiteral("Super+Key 54")},
        ValidityRow{"lastModifierKey", 63, cmd, Shortcut::Validity::notAKey, QStringLiteral("Super+Key 63")},
        ValidityRow{"keyTestBeforeModifierTest", 58, 0, Shortcut::Validity::notAKey, QStringLiteral("Key 58")},
        ValidityRow{"f17JustAboveTheRange", 64, ctrl, Shortcut::Validity::valid, QStringLiteral("Ctrl+F17")},
        ValidityRow{"unknownBitAloneIsNothing", 0, 16, Shortcut::Validity::needsModifier, QStringLiteral("A")},
        ValidityRow{"unknownBitIgnored", 0, 24, Shortcut::Validity::valid, QStringLiteral("Super+A")},
        ValidityRow{"unnamedKey", 200, cmd, Shortcut::Validity::valid, QStringLiteral("Super+Key 200")},
        ValidityRow{"negativeRawValue", 0, -1, Shortcut::Validity::valid, QStringLiteral("Ctrl+Alt+Shift+Super+A")}),
    RowName());

struct KeyNameRow {
    const char *name;
    std::uint16_t keyCode;
    QString keyName;
};

class ShortcutKeyNameTest : public ::testing::TestWithParam<KeyNameRow> {};

TEST_P(ShortcutKeyNameTest, names)
{
    EXPECT_EQ(Shortcut::keyName(GetParam().keyCode), GetParam().keyName);
}

// Codes without a table entry, including reserved 53 and the largest code 65535, fall back to
// "Key" followed by the decimal code.
INSTANTIATE_TEST_SUITE_P(
    Shortcut, ShortcutKeyNameTest,
    ::testing::Values(KeyNameRow{"letterZ", 6, QStringLiteral("Z")}, KeyNameRow{"digitZero", 29, QStringLiteral("0")},
                      KeyNameRow{"grave", 50, QStringLiteral("`")}, KeyNameRow{"backslash", 42, QStringLiteral("\\")},
                      KeyNameRow{"apostrophe", 39, QStringLiteral("'")}, KeyNameRow{"space", 49, QStringLiteral("Space")},
                      KeyNameRow{"return", 36, QStringLiteral("Return")},
                      KeyNameRow{"forwardDelete", 117, QStringLiteral("Del")},
                      KeyNameRow{"upArrow", 126, QStringLiteral("Up")},
                      KeyNameRow{"pageDown", 121, QStringLiteral("PgDown")}, KeyNameRow{"f1", 122, QStringLiteral("F1")},
                      KeyNameRow{"f20", 90, QStringLiteral("F20")}, KeyNameRow{"escape", 53, QStringLiteral("Key 53")},
                      KeyNameRow{"keypad", 82, QStringLiteral("Key 82")},
                      KeyNameRow{"unnamed10", 10, QStringLiteral("Key 10")},
                      KeyNameRow{"largest", 65535, QStringLiteral("Key 65535")}),
    RowName());

namespace {
// Returns keyName for every 16-bit code, so list position equals the code. The counter is an int
// because a uint16_t counter could never exceed 0xffff, and the loop would not end.
QStringList allKeyNames()
{
    QStringList names;
    for (int code = 0; code <= 0xffff; ++code)
        names.append(Shortcut::keyName(static_cast<std::uint16_t>(code)));
    return names;
}
} // namespace

TEST(Shortcut, tableNamesEightyDistinctKeys)
{
    QSet<QString> named;
    const QStringList names = allKeyNames();
    // Because position is the code, the fallback text is rebuilt from the index to decide whether
    // a code has a real name.
    for (int code = 0; code < names.size(); ++code)
        if (names.at(code) != QStringLiteral("Key %1").arg(code))
            named.insert(names.at(code));
    // Distinct names for distinct codes: a duplicated code in the table would show as fewer.
    EXPECT_EQ(named.size(), 80);
}

// Six pool threads and the main thread each sweep all codes at about the same time. Every list
// must match the main thread's, so simultaneous first lookups must see one and the same table.
TEST(Shortcut, concurrentFirstUsesSeeOneTable)
{
    QList<QFuture<QStringList>> runs;
    for (int i = 0; i < 6; ++i)
        runs.append(QtConcurrent::run(&allKeyNames));
    const QStringList expected = allKeyNames();
    for (auto &run : runs)
        EXPECT_EQ(run.result(), expected);
}

TEST(Shortcut, equalityAndHashUseBothFields)
{
    const Shortcut a{0, {cmd}};
    EXPECT_EQ(a, (Shortcut{0, {cmd}}));
    EXPECT_NE(a, (Shortcut{1, {cmd}}));
    EXPECT_NE(a, (Shortcut{0, {cmd | shift}}));
    // Both hashes use the same seed 3, so equal shortcuts must hash alike under a given seed.
    EXPECT_EQ(qHash(a, 3), qHash(Shortcut{0, {cmd}}, 3));
    // Three inserts, two of them equal, so the set ends with 2 elements.
    EXPECT_EQ((QSet<Shortcut>{a, Shortcut{0, {cmd}}, Shortcut{0, {ctrl}}}.size()), 2);
}

TEST(Shortcut, modifierSetOperationsKeepUnknownBits)
{
    Shortcut::Modifiers m{16 | cmd};
    m.insert(shift);
    EXPECT_TRUE(m.contains(shift));
    // Given several bits, contains is true only when every one of them is present.
    EXPECT_TRUE(m.contains(cmd | shift));
    EXPECT_FALSE(m.contains(ctrl));
    // Trace: 16|cmd plus shift, minus cmd, leaves 16|shift with the unknown 16 kept. Uniting adds
    // ctrl beside it. Intersecting with shift|opt keeps only shift, since neither 16 nor opt is
    // shared.
    m.remove(cmd);
    EXPECT_EQ(m.rawValue, 16 | shift);
    EXPECT_EQ(m.united({ctrl}).rawValue, 16 | shift | ctrl);
    EXPECT_EQ(m.intersected({shift | opt}).rawValue, shift);
}

struct ActionRow {
    const char *name;
    QString raw;
    std::optional<ShortcutAction> action;
};

class ShortcutActionTest : public ::testing::TestWithParam<ActionRow> {};

TEST_P(ShortcutActionTest, fromRawValue)
{
    EXPECT_EQ(ShortcutActions::fromRawValue(GetParam().raw), GetParam().action);
    // The reverse mapping is checked only for rows that parse, because rawValue takes an action,
    // not a string.
    if (GetParam().action) {
        EXPECT_EQ(ShortcutActions::rawValue(*GetParam().action), GetParam().raw);
    }
}

// Parsing is exact. A capitalised name, a prefixed settings-style key and the empty string all
// give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Shortcut, ShortcutActionTest,
    ::testing::Values(ActionRow{"takeScreenshot", QStringLiteral("takeScreenshot"), ShortcutAction::takeScreenshot},
                      ActionRow{"getText", QStringLiteral("getText"), ShortcutAction::getText},
                      ActionRow{"capitalFirstLetter", QStringLiteral("GetText"), std::nullopt},
                      ActionRow{"settingsKey", QStringLiteral("shortcut.getText"), std::nullopt},
                      ActionRow{"empty", QString(), std::nullopt}),
    RowName());

TEST(Shortcut, actionsInFixedOrder)
{
    // ASSERT stops the test before indexing if the count differs, so the two reads never go past
    // the array.
    ASSERT_EQ(std::size(ShortcutActions::allCases), 2u);
    EXPECT_EQ(ShortcutActions::allCases[0], ShortcutAction::takeScreenshot);
    EXPECT_EQ(ShortcutActions::allCases[1], ShortcutAction::getText);
}
