#pragma once

#include <QString>

// Every text of the pairing window. Each "…" is the one character U+2026.
namespace kelvandrum::PairText {

QString windowTitle();
QString showTab();
QString enterTab();
QString typeThis();
QString waiting();
QString cancel();
QString ranOut();
QString tooManyWrong();
QString showNewCode();
QString done();
QString enterHelp();
QString placeholder();
QString pair();
QString pairing();
QString wrongCode();
QString noMacShowingCode();
QString couldNotShow();
QString couldNotPair();
QString cannotSave();
// "Paired with " + the name + "."
QString paired(const QString &name);
// What a screen reader says for a shown code: "Pairing code " and the digits one by one.
QString codeAccessibleName(const QString &code);

} // namespace kelvandrum::PairText
