/*
 * Builds the title and body of each user notice about transfers and text recognition, and shortens
 * previews and service messages by user-perceived characters. Shortening walks grapheme boundaries
 * with QTextBoundaryFinder, skips any boundary that falls inside a surrogate pair, and appends an
 * ellipsis after the cut. preview first collapses every run of white space to one space and then
 * shortens. serviceMessage shortens and then drops trailing full stops, so the message can sit
 * before the notice's own period.
 */
#include "base/NoticeText.h"

#include "base/AppInfo.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <utility>

namespace kelvandrum::NoticeText {

namespace {

// A single UTF-16 unit, so a cut text grows by just one unit.
const QChar ellipsis(0x2026);

QString kindWord(SentKind kind)
{
    return kind == SentKind::screenshot ? QStringLiteral("screenshot") : QStringLiteral("text");
}

// The next end of a user-perceived character after the finder's position, or -1. Qt's grapheme
// rules can put a boundary between the two halves of a surrogate pair (an emoji after a Devanagari
// letter, say); such a boundary is no character's end.
qsizetype nextCharacterEnd(QTextBoundaryFinder &finder, const QString &text)
{
    qsizetype position;
    // Position 0 is skipped along with split pairs, so every position returned ends at least one
    // character.
    while ((position = finder.toNextBoundary()) != -1) {
        const bool splitsPair = position > 0 && position < text.size() && text.at(position).isLowSurrogate() &&
                                text.at(position - 1).isHighSurrogate();
        if (position > 0 && !splitsPair)
            return position;
    }
    return -1;
}

// Code-unit position just after the first `limit` user-perceived characters, or -1 when the text
// has no more than `limit` of them.
qsizetype cutPosition(const QString &text, qint64 limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    qsizetype position = 0;
    while ((position = nextCharacterEnd(finder, text)) != -1) {
        ++count;
        // Reaching the limit exactly at the text's end cuts nothing. For example, limit 3 on "abc"
        // reaches count 3 at position 3, which equals the size, so the result is -1.
        if (count == limit)
            return position < text.size() ? position : -1;
    }
    return -1;
}

QString shortened(const QString &text, qint64 limit)
{
    // A zero or negative limit leaves only the ellipsis, except for an empty text, which stays
    // empty.
    if (limit <= 0)
        return text.isEmpty() ? text : QString(ellipsis);
    const qsizetype cut = cutPosition(text, limit);
    if (cut < 0)
        return text;
    // For example, limit 2 on "abcd" cuts at position 2 and gives "ab…".
    return text.left(cut) + ellipsis;
}

} // namespace

Notice arrived(const QString &from, SentKind kind)
{
    const QString what = kind == SentKind::screenshot ? QStringLiteral("Screenshot") : QStringLiteral("Text");
    return {what + QStringLiteral(" from ") + from, QStringLiteral("It's on your clipboard.")};
}

Notice notAnswering(const QString &name, SentKind kind)
{
    const QString where = kind == SentKind::screenshot ? QStringLiteral("Your screenshot is saved on this computer.")
                                                       : QStringLiteral("The text is on this computer's clipboard.");
    return {QStringLiteral("Couldn't send"), name + QStringLiteral(" isn't answering. ") + where};
}

Notice refused(const QString &name, SentKind kind)
{
    const QString where = kind == SentKind::screenshot ? QStringLiteral("It is saved on this computer.")
                                                       : QStringLiteral("It is on this computer's clipboard.");
    return {QStringLiteral("Couldn't send"),
            name + QStringLiteral(" refused the ") + kindWord(kind) + QStringLiteral(". ") + where};
}

Notice notAnsweringNotSaved(const QString &name)
{
    return {QStringLiteral("Couldn't send"),
            name + QStringLiteral(" isn't answering. The screenshot is on this computer's clipboard.")};
}

Notice refusedNotSaved(const QString &name)
{
    return {QStringLiteral("Couldn't send"),
            name + QStringLiteral(" refused the screenshot. It is on this computer's clipboard.")};
}

Notice toolFailed()
{
    return {QStringLiteral("Couldn't take the screenshot"), QStringLiteral("Try again.")};
}

Notice textCopied(const QString &text)
{
    return {QStringLiteral("Text copied"), preview(text)};
}

Notice noText()
{
    return {QStringLiteral("No text found"), QStringLiteral("The screenshot is on your clipboard instead.")};
}

Notice keyNotAccepted()
{
    return {QStringLiteral("API key not accepted"),
            QStringLiteral("Check it in Get text settings. The screenshot is on your clipboard.")};
}

Notice noAnswer(const QString &service)
{
    return {QStringLiteral("Couldn't get the text"),
            service + QStringLiteral(" didn't answer. The screenshot is on your clipboard.")};
}

Notice serviceSaid(const QString &service, const QString &message)
{
    // The service's message loses its trailing dots before ". The screenshot…" is appended, so the
    // body never shows two periods in a row.
    return {QStringLiteral("Couldn't get the text"), service + QStringLiteral(" said: ") + serviceMessage(message)
                                                         + QStringLiteral(". The screenshot is on your clipboard.")};
}

Notice unreadableReply(const QString &service)
{
    return {QStringLiteral("Couldn't get the text"),
            service + QStringLiteral(" sent a reply ") + QString::fromLatin1(AppInfo::appName)
                + QStringLiteral(" couldn't read. The screenshot is on your clipboard.")};
}

Notice tooBig()
{
    return {QStringLiteral("Couldn't get the text"),
            QStringLiteral("The screenshot is too big to read. It is on your clipboard.")};
}

qint64 characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    // Counts the same characters that shortening cuts by, so a text whose count is at or below a
    // limit is never shortened to that limit.
    while (nextCharacterEnd(finder, text) != -1)
        ++count;
    return count;
}

QString preview(const QString &text)
{
    // Every white-space character is a single UTF-16 unit, and QChar::isSpace covers the whole
    // Unicode white-space set (spaces of every kind, tab, the line breaks, NEL, LS, PS).
    QStringList words;
    QString word;
    // Splits the text into words, so "  a\tb\n" becomes "a b", with no space at either end.
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return shortened(words.join(QLatin1Char(' ')), AppInfo::textPreviewCharacters);
}

QString serviceMessage(const QString &message)
{
    QString result = shortened(message, AppInfo::serviceMessageCharacters);
    // Dots are removed only after shortening, so a cut text ends in the ellipsis and keeps it.
    // Only a text that was not cut can lose its closing dots, as "Bad key.." becomes "Bad key".
    while (result.endsWith(QLatin1Char('.')))
        result.chop(1);
    return result;
}

} // namespace kelvandrum::NoticeText
