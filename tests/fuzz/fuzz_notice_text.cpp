#include "base/AppInfo.h"
#include "base/NoticeText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace kelvandrum;

namespace {

const QChar ellipsis(0x2026);

// A text cut to `limit` user-perceived characters: unchanged when it has no more than that, else
// a start of it with at most `limit` of them, followed by "…".
void checkCut(const QString &original, const QString &cut, qint64 limit)
{
    if (NoticeText::characterCount(original) <= limit) {
        if (cut != original)
            std::abort();
        return;
    }
    if (!cut.endsWith(ellipsis))
        std::abort();
    const QString kept = cut.chopped(1);
    if (!original.startsWith(kept))
        std::abort();
    // The cut never falls between the halves of a surrogate pair, and the kept part is at most the
    // limit in user-perceived characters.
    if (!kept.isEmpty() && kept.back().isHighSurrogate() && original.at(kept.size()).isLowSurrogate())
        std::abort();
    if (NoticeText::characterCount(kept) > limit)
        std::abort();
}

} // namespace

// The first byte chooses how the rest is read: UTF-8 (with invalid sequences replaced) or raw
// UTF-16, which also gives unpaired surrogates as a JSON reply's escapes can.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    QString text;
    if (data[0] & 1) {
        text = QString::fromUtf8(rest, qsizetype(size - 1));
    } else {
        text.resize(qsizetype((size - 1) / 2));
        std::memcpy(text.data(), rest, std::size_t(text.size()) * 2); // the input need not be aligned
    }

    // The preview: white space collapsed and trimmed, then cut.
    const QString preview = NoticeText::preview(text);
    checkCut(text.simplified(), preview, AppInfo::textPreviewCharacters);
    if (NoticeText::textCopied(text).text != preview)
        std::abort();

    // A service's message: cut, then no full stop left at the end.
    const QString message = NoticeText::serviceMessage(text);
    if (message.endsWith(QLatin1Char('.')))
        std::abort();
    QString expectedUncut = text;
    while (expectedUncut.endsWith(QLatin1Char('.')))
        expectedUncut.chop(1);
    if (NoticeText::characterCount(text) <= AppInfo::serviceMessageCharacters) {
        if (message != expectedUncut)
            std::abort();
    } else {
        checkCut(text, message, AppInfo::serviceMessageCharacters);
    }
    return 0;
}
