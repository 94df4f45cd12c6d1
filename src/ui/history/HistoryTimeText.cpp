/*
 * Formats screenshot times for the history rows through ICU. Impl holds the locale, the zone and
 * the locale's ICU ID, and builds one UDateFormat per skeleton on first use. format renders a date
 * with that formatter and falls back to QLocale's short format when ICU yields nothing. text picks
 * Today, Yesterday, or a day with or without the year by comparing calendar days in the held zone.
 */
#include "history/HistoryTimeText.h"

#include <QByteArray>

#include <map>
#include <string>

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

namespace kelvandrum {

namespace {

// Lets unique_ptr close ICU formatters, so the map's entries release them when Impl is destroyed.
struct FormatCloser {
    void operator()(UDateFormat *format) const { udat_close(format); }
};
using FormatHandle = std::unique_ptr<UDateFormat, FormatCloser>;

// QString stores UTF-16, the same unit as ICU's UChar, so its buffer is passed as is; the pointer
// is valid only while that QString lives.
const UChar *utf16(const QString &text)
{
    return reinterpret_cast<const UChar *>(text.utf16());
}

} // namespace

struct HistoryTimeText::Impl {
    QLocale locale;
    QTimeZone zone;
    QByteArray localeID;
    // One formatter per skeleton, made on first use.
    mutable std::map<std::string, FormatHandle> formats;

    UDateFormat *formatFor(const char *skeleton) const
    {
        // A null handle is cached too, so a skeleton whose pattern couldn't be made is not
        // retried, and format falls back on every call.
        const auto found = formats.find(skeleton);
        if (found != formats.end())
            return found->second.get();
        UErrorCode status = U_ZERO_ERROR;
        UDateTimePatternGenerator *generator = udatpg_open(localeID.constData(), &status);
        FormatHandle format;
        if (U_SUCCESS(status)) {
            const QString skeletonText = QString::fromLatin1(skeleton);
            UChar pattern[128];
            const int32_t length = udatpg_getBestPattern(generator, utf16(skeletonText), int32_t(skeletonText.size()),
                                                         pattern, 128, &status);
            const QString zoneID = QString::fromLatin1(zone.id());
            // A pattern of exactly 128 units fills the buffer with no terminator, which ICU
            // reports as a warning that U_SUCCESS accepts; the length test turns that case away as
            // well.
            if (U_SUCCESS(status) && length < 128)
                format.reset(udat_open(UDAT_PATTERN, UDAT_PATTERN, localeID.constData(), utf16(zoneID),
                                       int32_t(zoneID.size()), pattern, length, &status));
            if (U_FAILURE(status))
                format.reset();
        }
        if (generator)
            udatpg_close(generator);
        return formats.emplace(skeleton, std::move(format)).first->second.get();
    }
};

HistoryTimeText::HistoryTimeText(QLocale locale, QTimeZone zone) : d(std::make_unique<Impl>())
{
    d->locale = std::move(locale);
    // An invalid zone falls back to the system's, so formatters and day comparisons share one
    // zone.
    d->zone = zone.isValid() ? std::move(zone) : QTimeZone::systemTimeZone();
    d->localeID = d->locale.name().toLatin1();
}

HistoryTimeText::~HistoryTimeText() = default;

QString HistoryTimeText::format(const char *skeleton, const QDateTime &date) const
{
    QString text;
    if (UDateFormat *format = d->formatFor(skeleton)) {
        UChar out[256];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = udat_format(format, UDate(date.toMSecsSinceEpoch()), out, 256, nullptr, &status);
        if (U_SUCCESS(status) && length <= 256)
            text = QString::fromUtf16(reinterpret_cast<const char16_t *>(out), length);
    }
    if (text.isEmpty())
        text = d->locale.toString(date.toTimeZone(d->zone), QLocale::ShortFormat);
    text.replace(QChar(0x202F), QLatin1Char(' '));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

QString HistoryTimeText::text(const QDateTime &date, const QDateTime &now) const
{
    const QDateTime local = date.toTimeZone(d->zone);
    const QDateTime localNow = now.toTimeZone(d->zone);
    const QString time = format("jmm", date);
    if (local.date() == localNow.date())
        return QStringLiteral("Today ") + time;
    if (local.date() == localNow.date().addDays(-1))
        return QStringLiteral("Yesterday ") + time;
    // The year is shown only when the date's local year differs from now's, so an entry from late
    // last year shows its year even a few days later.
    const QString day = format(local.date().year() == localNow.date().year() ? "MMMd" : "MMMdy", date);
    return day + QStringLiteral(", ") + time;
}

} // namespace kelvandrum
