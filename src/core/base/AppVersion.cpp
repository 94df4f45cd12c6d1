/*
 * Parses a dotted text of up to four digit groups into an AppVersion that keeps the original text
 * beside its numeric parts. Versions are hashed by their parts alone, so hashing agrees with
 * equality.
 */
#include "base/AppVersion.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QList>

namespace kelvandrum {

AppVersion::AppVersion(QString text, std::array<std::int64_t, 4> parts)
    : m_text(std::move(text))
    , m_parts(parts)
{
}

std::optional<AppVersion> AppVersion::parse(const QString &text)
{
    // Every UTF-16 unit is at least one UTF-8 byte, so a long text is refused before it is converted.
    if (text.isEmpty() || text.size() > maxCharacters)
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty() || utf8.size() > maxCharacters)
        return std::nullopt;

    const QList<QByteArray> pieces = utf8.split('.');
    if (pieces.size() > maxParts)
        return std::nullopt;

    // Parts the text leaves out stay zero, so "1.2" holds {1, 2, 0, 0} and equals "1.2.0".
    std::array<std::int64_t, 4> parts{};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QByteArray &piece = pieces.at(i);
        // Six digits at most keep each value below one million, so the running value cannot
        // overflow. An empty piece refuses texts such as "1..2" or "1.".
        if (piece.isEmpty() || piece.size() > maxDigitsPerPart)
            return std::nullopt;
        std::int64_t value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        parts[static_cast<size_t>(i)] = value;
    }
    return AppVersion(text, parts);
}

size_t qHash(const AppVersion &version, size_t seed)
{
    const auto &p = version.parts();
    return qHashMulti(seed, p.size(), p[0], p[1], p[2], p[3]);
}

} // namespace kelvandrum
