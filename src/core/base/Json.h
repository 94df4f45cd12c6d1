#pragma once

#include <QJsonValue>

#include <cstdint>
#include <optional>

namespace kelvandrum {

namespace Json {
// A JSON number that is a whole number within 64 bits (no fraction dropped, no wrap) and not a
// Boolean; none otherwise. Guards every count that a peer or server sends.
std::optional<std::int64_t> wholeNumber(const QJsonValue &value);
} // namespace Json

} // namespace kelvandrum
