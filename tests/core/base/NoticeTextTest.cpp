/*
 * Checks NoticeText. Its builders spell the title and body of each notice about sending, reading
 * text and taking screenshots. preview turns each run of white space into one space, trims both
 * ends and keeps at most 100 grapheme clusters, adding an ellipsis when it cuts. serviceMessage
 * keeps at most 120 clusters and otherwise drops trailing dots. The helpers build long inputs and
 * count clusters on their own with QTextBoundaryFinder, so the expected lengths do not depend on
 * the code under test.
 */
#include "base/NoticeText.h"

#include "QtPrinters.h"
#include "RowName.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

using namespace kelvandrum;

namespace {

// U+2026, the single character added at a cut.
const QString ellipsis(QChar(0x2026));

QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Each step to the next grapheme boundary ends one cluster, so "e" plus a combining accent counts
// 1. The loop stops when toNextBoundary returns -1 after the end.
int graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// actual is built when the table is set up; expected gives the title and text it must have.
struct BuilderCase {
    const char *name;
    Notice actual;
    Notice expected;
};

class NoticeBuilderTest : public ::testing::TestWithParam<BuilderCase>
{
};

TEST_P(NoticeBuilderTest, SpellsTheNotice)
{
    EXPECT_EQ(GetParam().actual.title, GetParam().expected.title);
    EXPECT_EQ(GetParam().actual.text, GetParam().expected.text);
}

// One place name shared by every builder row, so each expected text shows where the name goes.
const QString studio = QStringLiteral("Anna's Studio");

// textCopied runs its text through preview: "  Hello\n\tworld " becomes "Hello world". serviceSaid
// drops the message's trailing dots before adding its own, so "..." leaves only "said: .".
INSTANTIATE_TEST_SUITE_P(
    Texts, NoticeBuilderTest,
    ::testing::Values(
        BuilderCase{"arrivedScreenshot", NoticeText::arrived(studio, SentKind::screenshot),
                    {"Screenshot from Anna's Studio", "It's on your clipboard."}},
        BuilderCase{"arrivedText", NoticeText::arrived(studio, SentKind::text),
                    {"Text from Anna's Studio", "It's on your clipboard."}},
        BuilderCase{"notAnsweringScreenshot", NoticeText::notAnswering(studio, SentKind::screenshot),
                    {"Couldn't send", "Anna's Studio isn't answering. Your screenshot is saved on this computer."}},
        BuilderCase{"notAnsweringText", NoticeText::notAnswering(studio, SentKind::text),
                    {"Couldn't send", "Anna's Studio isn't answering. The text is on this computer's clipboard."}},
        BuilderCase{"refusedScreenshot", NoticeText::refused(studio, SentKind::screenshot),
                    {"Couldn't send", "Anna's Studio refused the screenshot. It is saved on this computer."}},
        BuilderCase{"refusedText", NoticeText::refused(studio, SentKind::text),
                    {"Couldn't send", "Anna's Studio refused the text. It is on this computer's clipboard."}},
        BuilderCase{"notAnsweringNotSaved", NoticeText::notAnsweringNotSaved(studio),
                    {"Couldn't send", "Anna's Studio isn't answering. The screenshot is on this computer's clipboard."}},
        BuilderCase{"refusedNotSaved", NoticeText::refusedNotSaved(studio),
                    {"Couldn't send", "Anna's Studio refused the screenshot. It is on this computer's clipboard."}},
        BuilderCase{"toolFailed", NoticeText::toolFailed(), {"Couldn't take the screenshot", "Try again."}},
        BuilderCase{"textCopied", NoticeText::textCopied(QStringLiteral("  Hello\n\tworld ")),
                    {"Text copied", "Hello world"}},
        BuilderCase{"noText", NoticeText::noText(),
                    {"No text found", "The screenshot is on your clipboard instead."}},
        BuilderCase{"keyNotAccepted", NoticeText::keyNotAccepted(),
                    {"API key not accepted", "Check it in Get text settings. The screenshot is on your clipboard."}},
        BuilderCase{"noAnswer", NoticeText::noAnswer(QStringLiteral("OpenAI")),
                    {"Couldn't get the text", "OpenAI didn't answer. The screenshot is on your clipboard."}},
        BuilderCase{"serviceSaidOneDot", NoticeText::serviceSaid(QStringLiteral("OpenAI"), QStringLiteral("Rate limit reached.")),
                    {"Couldn't get the text", "OpenAI said: Rate limit reached. The screenshot is on your clipboard."}},
        BuilderCase{"serviceSaidOnlyDots", NoticeText::serviceSaid(QStringLiteral("OpenAI"), QStringLiteral("...")),
                    {"Couldn't get the text", "OpenAI said: . The screenshot is on your clipboard."}},
        BuilderCase{"unreadableReply", NoticeText::unreadableReply(QStringLiteral("OpenAI")),
                    {"Couldn't get the text",
                     "OpenAI sent a reply Kelvandrum couldn't read. The screenshot is on your clipboard."}},
        BuilderCase{"tooBig", NoticeText::tooBig(),
                    {"Couldn't get the text", "The screenshot is too big to read. It is on your clipboard."}}),
    RowName());

// Shared by the preview and serviceMessage tables: an input and the exact result.
struct ShortenCase {
    const char *name;
    QString input;
    QString expected;
};

class PreviewTest : public ::testing::TestWithParam<ShortenCase>
{
};

TEST_P(PreviewTest, CollapsesWhiteSpaceAndCuts)
{
    EXPECT_EQ(NoticeText::preview(GetParam().input), GetParam().expected);
}

// An emoji family (one character made of seven code points), a flag and a letter with a combining
// accent each count as one character.
const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");
// A flag, built from UTF-8 bytes, that counts as one cluster.
const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
// Two QChars that make one cluster.
const QString accented = QStringLiteral("e") + QChar(0x0301);
// A Devanagari letter followed by an emoji taken from UTF-8 bytes.
const QString devanagariThenEmoji = QString(QChar(0x0915)) + QString::fromUtf8("\xF0\x9F\x98\x80");

// 100 characters come back whole and 101 are cut to 100 plus the ellipsis, so the ellipsis appears
// only when something was dropped. "100AfterCollapsing" shrinks to 33 × "ab " (99) plus "a" = 100,
// so counting happens after collapsing. "cutInsideWords" is 150 characters, and its cut keeps
// exactly 20 × "abcd ", trailing space included. The family, flag and accent rows count clusters,
// not UTF-16 units.
INSTANTIATE_TEST_SUITE_P(
    Texts, PreviewTest,
    ::testing::Values(
        ShortenCase{"collapsesRuns", QStringLiteral("\n  one \t\t two\r\n\r\nthree  \n"), QStringLiteral("one two three")},
        ShortenCase{"onlyWhiteSpace", QStringLiteral(" \t\r\n ") + QChar(0x2028) + QChar(0x00A0), QString()},
        ShortenCase{"empty", QString(), QString()},
        ShortenCase{"exactly100", repeated(QStringLiteral("a"), 100), repeated(QStringLiteral("a"), 100)},
        ShortenCase{"exactly101", repeated(QStringLiteral("a"), 101), repeated(QStringLiteral("a"), 100) + ellipsis},
        ShortenCase{"100AfterCollapsing", QStringLiteral("  ") + repeated(QStringLiteral("ab \t "), 33) + QStringLiteral("a \n "),
                    repeated(QStringLiteral("ab "), 33) + QStringLiteral("a")},
        ShortenCase{"family100", repeated(family, 100), repeated(family, 100)},
        ShortenCase{"family101", repeated(family, 101), repeated(family, 100) + ellipsis},
        ShortenCase{"flags101", repeated(flag, 101), repeated(flag, 100) + ellipsis},
        ShortenCase{"accents101", repeated(accented, 101), repeated(accented, 100) + ellipsis},
        ShortenCase{"cutInsideWords", repeated(QStringLiteral("abcd "), 30), repeated(QStringLiteral("abcd "), 20) + ellipsis},
        // Qt finds a boundary inside the emoji's surrogate pair here; the cut must not fall there.
        ShortenCase{"emojiAfterDevanagari", repeated(QStringLiteral("a"), 98) + devanagariThenEmoji + repeated(QStringLiteral("b"), 10),
                    repeated(QStringLiteral("a"), 98) + devanagariThenEmoji + ellipsis}),
    RowName());

class ServiceMessageTest : public ::testing::TestWithParam<ShortenCase>
{
};

// Unlike preview, serviceMessage leaves white space as it is.
TEST_P(ServiceMessageTest, CutsThenDropsTrailingDots)
{
    EXPECT_EQ(NoticeText::serviceMessage(GetParam().input), GetParam().expected);
}

// "Busy. " ends in a space, so its dot stays. The 120-character message is not cut and loses only
// its final dot (119 left). The longer "a." row keeps 120 characters ending in a dot and then adds
// the ellipsis, so dots are dropped only from a message that was not cut.
INSTANTIATE_TEST_SUITE_P(
    Texts, ServiceMessageTest,
    ::testing::Values(
        ShortenCase{"threeDots", QStringLiteral("Try later..."), QStringLiteral("Try later")},
        ShortenCase{"onlyDots", QStringLiteral("...."), QString()},
        ShortenCase{"dotThenSpaceKept", QStringLiteral("Busy. "), QStringLiteral("Busy. ")},
        ShortenCase{"whiteSpaceUntouched", QStringLiteral("  two\n lines "), QStringLiteral("  two\n lines ")},
        ShortenCase{"exactly120EndingInDot", repeated(QStringLiteral("a"), 119) + QStringLiteral("."), repeated(QStringLiteral("a"), 119)},
        ShortenCase{"121EndingInDot", repeated(QStringLiteral("a."), 60) + QStringLiteral("b."),
                    repeated(QStringLiteral("a."), 60) + ellipsis},
        ShortenCase{"family121", repeated(family, 121), repeated(family, 120) + ellipsis}),
    RowName());

// separator is placed twice between two words; splits says whether preview must turn the pair into
// one space.
struct SpaceCase {
    const char *name;
    char16_t separator;
    bool splits;
};

class WhiteSpaceSetTest : public ::testing::TestWithParam<SpaceCase>
{
};

TEST_P(WhiteSpaceSetTest, SplitsExactlyAtWhiteSpace)
{
    const QString text = QStringLiteral("left") + QChar(GetParam().separator) + QChar(GetParam().separator) + QStringLiteral("right");
    // When the character is not white space, the text must come back unchanged with both
    // characters still in place.
    const QString expected = GetParam().splits ? QStringLiteral("left right") : text;
    EXPECT_EQ(NoticeText::preview(text), expected);
}

// The splitting rows cover Unicode white space from ASCII controls to the ideographic space. Zero
// width space, the byte order mark and U+001F must not split.
INSTANTIATE_TEST_SUITE_P(
    Characters, WhiteSpaceSetTest,
    ::testing::Values(SpaceCase{"tab", 0x0009, true}, SpaceCase{"lineFeed", 0x000A, true},
                      SpaceCase{"verticalTab", 0x000B, true}, SpaceCase{"formFeed", 0x000C, true},
                      SpaceCase{"carriageReturn", 0x000D, true}, SpaceCase{"space", 0x0020, true},
                      SpaceCase{"nextLine", 0x0085, true}, SpaceCase{"noBreakSpace", 0x00A0, true},
                      SpaceCase{"oghamSpace", 0x1680, true}, SpaceCase{"enQuad", 0x2000, true},
                      SpaceCase{"emSpace", 0x2003, true}, SpaceCase{"hairSpace", 0x200A, true},
                      SpaceCase{"lineSeparator", 0x2028, true}, SpaceCase{"paragraphSeparator", 0x2029, true},
                      SpaceCase{"narrowNoBreakSpace", 0x202F, true}, SpaceCase{"mathSpace", 0x205F, true},
                      SpaceCase{"ideographicSpace", 0x3000, true}, SpaceCase{"zeroWidthSpace", 0x200B, false},
                      SpaceCase{"byteOrderMark", 0xFEFF, false}, SpaceCase{"informationSeparator", 0x001F, false}),
    RowName());

TEST(NoticeTextTest, CutTextsCountOneHundredAndOneCharacters)
{
    // Each repetition is family, accented, flag, "x" and a space, which is 5 clusters. 40
    // repetitions make 200, with nothing to collapse except the trailing space, which is trimmed.
    const QString mixed = repeated(family + accented + flag + QStringLiteral("x "), 40);
    const QString cut = NoticeText::preview(mixed);
    // 100 kept clusters plus the ellipsis make 101.
    EXPECT_EQ(graphemes(cut), 101);
    EXPECT_TRUE(cut.endsWith(ellipsis));
    // With the ellipsis removed, the rest must be an exact prefix of the input, so no cluster was
    // split at the cut.
    EXPECT_TRUE(mixed.startsWith(cut.chopped(1)));
}

} // namespace
