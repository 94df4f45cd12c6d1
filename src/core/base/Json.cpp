#include "base/Json.h"

namespace kelvandrum {

namespace Json {

std::optional<std::int64_t> wholeNumber(const QJsonValue &value)
{
    // isDouble is false for Booleans, strings and null; Qt reports every JSON number as Double.
    if (!value.isDouble())
        return std::nullopt;
    // toInteger gives the default for a fraction, an infinity or a value outside 64 bits, so two
    // different defaults tell "not whole" from a real result.
    // Qt keeps a number written without fraction or exponent exactly when it fits in 64 bits, so
    // every such count reaches its limit check as sent (a count over the limit is refused as too
    // big, not as unreadable).
    const std::int64_t n = value.toInteger(0);
    if (n != value.toInteger(1))
        return std::nullopt;
    return n;
}

} // namespace Json

} // namespace kelvandrum
