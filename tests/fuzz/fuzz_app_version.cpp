#include "base/AppVersion.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvandrum;

namespace {

// Checks one parse and hands back its result.
std::optional<AppVersion> parsed(const QString &text)
{
    const std::optional<AppVersion> version = AppVersion::parse(text);
    if (!version)
        return version;
    // What was read is the text itself, and only digits and dots within the bounds.
    if (version->text() != text || text.toUtf8().size() > AppVersion::maxCharacters)
        std::abort();
    for (const QChar c : text) {
        if (c != QLatin1Char('.') && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            std::abort();
    }
    // It prints and reads back to itself: its own text, and its parts written plainly.
    const std::optional<AppVersion> again = AppVersion::parse(version->text());
    if (!again || !(*again == *version) || again->parts() != version->parts())
        std::abort();
    QStringList plain;
    const qsizetype partCount = text.count(QLatin1Char('.')) + 1;
    if (partCount > AppVersion::maxParts)
        std::abort();
    for (qsizetype i = 0; i < partCount; ++i) {
        const std::int64_t part = version->parts()[std::size_t(i)];
        if (part < 0 || part > 999'999)
            std::abort();
        plain.append(QString::number(part));
    }
    const std::optional<AppVersion> printed = AppVersion::parse(plain.join(QLatin1Char('.')));
    if (!printed || !(*printed == *version))
        std::abort();
    return version;
}

} // namespace

// Two texts, split at the first zero byte: each is checked alone, then the pair's order is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype zero = bytes.indexOf('\0');
    const QString first = QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
    const QString second = zero < 0 ? QString() : QString::fromUtf8(bytes.mid(zero + 1));
    const std::optional<AppVersion> a = parsed(first);
    const std::optional<AppVersion> b = parsed(second);
    if (a && b) {
        const bool same = *a == *b;
        if (same != ((*a <=> *b) == 0) || same != ((*b <=> *a) == 0))
            std::abort();
        if ((*a < *b) != (*b > *a))
            std::abort();
        if (same && qHash(*a) != qHash(*b))
            std::abort();
    }
    return 0;
}
