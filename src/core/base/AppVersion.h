#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace kelvandrum {

// A dotted version of at most four small numbers. Texts come from the network, downloaded files and
// the installed app, so parsing is strict and bounded.
class AppVersion final
{
public:
    static constexpr int maxCharacters = 32; // UTF-8 bytes
    static constexpr int maxParts = 4;
    static constexpr int maxDigitsPerPart = 6;

    // None when the text is not a version.
    static std::optional<AppVersion> parse(const QString &text);

    const QString &text() const { return m_text; }
    const std::array<std::int64_t, 4> &parts() const { return m_parts; }

    // Equality and order use the parts only; the text is what windows and logs show.
    friend bool operator==(const AppVersion &a, const AppVersion &b) { return a.m_parts == b.m_parts; }
    friend auto operator<=>(const AppVersion &a, const AppVersion &b) { return a.m_parts <=> b.m_parts; }

private:
    AppVersion(QString text, std::array<std::int64_t, 4> parts);
    QString m_text;
    std::array<std::int64_t, 4> m_parts{};
};

size_t qHash(const AppVersion &version, size_t seed = 0);

} // namespace kelvandrum
