#pragma once

#include <QString>

#include <optional>

// The six-digit code one computer shows and the other types. Pure functions, any thread.
namespace kelvandrum::PairingCode {

// A new code from the system's secure random source, "000000" to "999999".
QString make();
// Six characters as two groups of three ("123 456"); any other text unchanged.
QString display(const QString &code);
// The code in a typed text: every U+0020 space removed, then exactly six ASCII digits; else none.
std::optional<QString> read(const QString &text);

} // namespace kelvandrum::PairingCode
