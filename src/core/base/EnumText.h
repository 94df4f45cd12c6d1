#pragma once

#include <QLatin1String>
#include <QStringView>

#include <cstddef>
#include <optional>

namespace kelvandrum {

// One row of an enumeration's text table: a value and its text (a case name, a wire code or a
// settings value). Each enumeration writes its table once; both directions read it.
template<typename E>
struct EnumText {
    E value;
    const char *text;
};

// The value's text. Tables list every value; a value missing from one gives "".
template<typename E, std::size_t N>
constexpr const char *textOf(const EnumText<E> (&table)[N], E value)
{
    for (const EnumText<E> &row : table) {
        if (row.value == value)
            return row.text;
    }
    return "";
}

// The value whose text is exactly `text` (case-sensitive), or none.
template<typename E, std::size_t N>
std::optional<E> valueOf(const EnumText<E> (&table)[N], QStringView text)
{
    for (const EnumText<E> &row : table) {
        if (text.compare(QLatin1String(row.text)) == 0)
            return row.value;
    }
    return std::nullopt;
}

} // namespace kelvandrum
