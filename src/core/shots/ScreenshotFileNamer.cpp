#include "shots/ScreenshotFileNamer.h"

#include <QRegularExpression>

namespace kelvandrum::ScreenshotFileNamer {

QString fileName(const QDateTime &date, const QTimeZone &timeZone, const std::function<bool(const QString &)> &isTaken)
{
    // QDateTime::toString with a format uses the C locale and the Gregorian calendar.
    const QString base = QStringLiteral("Screenshot ")
                         + date.toTimeZone(timeZone).toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    QString name = base + QStringLiteral(".png");
    for (qint64 n = 2; isTaken(name); ++n)
        name = base + QLatin1Char(' ') + QString::number(n) + QStringLiteral(".png");
    return name;
}

bool isScreenshotName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^Screenshot \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}(?: [1-9]\d*)?\.[pP][nN][gG]$)"));
    // \d would also take other scripts' digits; our names only ever hold ASCII.
    for (const QChar c : name) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return pattern.match(name).hasMatch();
}

} // namespace kelvandrum::ScreenshotFileNamer
