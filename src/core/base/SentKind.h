#pragma once

#include "base/EnumText.h"

#include <QString>

#include <optional>

namespace kelvandrum {

// What one transfer carries; the raw values are the wire's "kind".
enum class SentKind { screenshot, text };
namespace SentKinds {
inline constexpr EnumText<SentKind> texts[] = {{SentKind::screenshot, "screenshot"}, {SentKind::text, "text"}};
inline QString rawValue(SentKind kind) { return QString::fromLatin1(textOf(texts, kind)); }
inline std::optional<SentKind> fromRawValue(const QString &raw) { return valueOf(texts, raw); }
} // namespace SentKinds

} // namespace kelvandrum
