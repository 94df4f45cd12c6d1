/*
 * Returns each fixed English text of the pairing window as a new QString. Only paired and
 * codeAccessibleName build their text from their argument.
 */
#include "pairing/PairText.h"

#include <QStringList>

namespace kelvandrum::PairText {

QString windowTitle() { return QStringLiteral("Pair with a computer"); }
QString showTab() { return QStringLiteral("Show a code"); }
QString enterTab() { return QStringLiteral("Enter a code"); }
QString typeThis() { return QStringLiteral("Type this on your other computer."); }
QString waiting() { return QStringLiteral("Waiting\u2026"); }
QString cancel() { return QStringLiteral("Cancel"); }
QString ranOut() { return QStringLiteral("This code ran out."); }
QString tooManyWrong() { return QStringLiteral("Too many wrong codes."); }
QString showNewCode() { return QStringLiteral("Show a new code"); }
QString done() { return QStringLiteral("Done"); }
QString enterHelp() { return QStringLiteral("On your other computer, choose Pair with a computer\u2026, then Show a code."); }
QString placeholder() { return QStringLiteral("6-digit code"); }
QString pair() { return QStringLiteral("Pair"); }
QString pairing() { return QStringLiteral("Pairing\u2026"); }
QString wrongCode() { return QStringLiteral("That code didn't match. Check it and try again."); }
QString noMacShowingCode()
{
    return QStringLiteral("No computer is showing a code. On your other computer, choose Pair with a computer\u2026, "
                          "then Show a code.");
}
QString couldNotShow() { return QStringLiteral("Couldn't show a code."); }
QString couldNotPair() { return QStringLiteral("Couldn't pair. Try again."); }
QString cannotSave()
{
    return QStringLiteral("This computer can't save a pairing. Check that its settings folder can be written and its "
                          "keyring is running.");
}
// The name is appended exactly as given: "Office" yields "Paired with Office.".
QString paired(const QString &name) { return QStringLiteral("Paired with ") + name + QLatin1Char('.'); }

// Makes one QString per QChar and joins them with spaces, so a screen reader reads each digit on
// its own. For example, "123456" becomes "Pairing code 1 2 3 4 5 6".
QString codeAccessibleName(const QString &code)
{
    // With no code there is no accessible name at all, rather than the bare "Pairing code "
    // prefix.
    if (code.isEmpty())
        return {};
    QStringList digits;
    for (const QChar c : code)
        digits.append(QString(c));
    return QStringLiteral("Pairing code ") + digits.join(QLatin1Char(' '));
}

} // namespace kelvandrum::PairText
