#include "base/Json.h"

namespace kelvandrum {

namespace Json {

// Below 2^53 every whole number has its own double, so a value that passed through a double on
// either side is still the value that was written. Qt keeps integer literals as 64-bit integers,
// so a larger literal would be exact too, but a peer's double of that size may already be rounded;
// one bound for both keeps the rule simple. No count of this system comes near it.
inline constexpr std::int64_t maxExactWhole = (std::int64_t(1) << 53) - 1;

std::optional<std::int64_t> wholeNumber(const QJsonValue &value)
{
    // isDouble is false for Booleans, strings and null; Qt reports every JSON number as Double.
    if (!value.isDouble())
        return std::nullopt;
    // toInteger gives the default for a fraction, an infinity or a value outside 64 bits, so two
    // different defaults tell "not whole" from a real result.
    const std::int64_t n = value.toInteger(0);
    if (n != value.toInteger(1))
        return std::nullopt;
    if (n > maxExactWhole || n < -maxExactWhole)
        return std::nullopt;
    return n;
}

} // namespace Json

} // namespace kelvandrum
