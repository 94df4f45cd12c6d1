#pragma once

#include <QJsonValue>

#include <cstdint>
#include <optional>

namespace kelvandrum {

namespace Json {
// A JSON number that is a whole number of at most 2^53 - 1 in magnitude (so it was read exactly:
// no fraction dropped, no wrap, no rounding) and not a Boolean; none otherwise. Guards every count
// that a peer or server sends.
std::optional<std::int64_t> wholeNumber(const QJsonValue &value);
} // namespace Json

} // namespace kelvandrum
