#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <memory>

namespace kelvandrum {

// The time texts of the history rows: "Today 14:05", "Yesterday 9:41 AM", "Mar 3, 14:05",
// "Dec 31, 2025, 14:05". The patterns come from the locale's data for the skeletons "jmm", "MMMd"
// and "MMMdy" (ICU's pattern generator); days and years are counted in the given time zone.
// Narrow and ordinary no-break spaces in the result become plain spaces. Main thread (one object
// per model; its formatters are not shared).
class HistoryTimeText final
{
public:
    HistoryTimeText(QLocale locale, QTimeZone zone);
    ~HistoryTimeText();
    HistoryTimeText(const HistoryTimeText &) = delete;
    HistoryTimeText &operator=(const HistoryTimeText &) = delete;

    QString text(const QDateTime &date, const QDateTime &now) const;
    // The date in the pattern of one skeleton.
    QString format(const char *skeleton, const QDateTime &date) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelvandrum
