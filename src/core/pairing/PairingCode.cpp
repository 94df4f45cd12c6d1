/*
 * Makes, shows and parses the six-digit pairing code: make() zero-pads a uniform draw, display()
 * groups it, and read() strips spaces and checks digits.
 */
#include "pairing/PairingCode.h"

#include <QRandomGenerator>

namespace kelvandrum::PairingCode {

QString make()
{
    // QRandomGenerator::system() draws from the kernel's secure source; bounded() is uniform.
    const quint32 draw = QRandomGenerator::system()->bounded(1000000u);
    // Zero-pads to width six in base ten, so a draw of 4217 gives "004217".
    return QStringLiteral("%1").arg(draw, 6, 10, QLatin1Char('0'));
}

QString display(const QString &code)
{
    if (code.size() != 6)
        return code;
    return code.left(3) + QLatin1Char(' ') + code.right(3);
}

std::optional<QString> read(const QString &text)
{
    QString code = text;
    code.remove(QLatin1Char(' '));
    if (code.size() != 6)
        return std::nullopt;
    for (const QChar c : code) {
        // Compares UTF-16 units against ASCII '0' to '9', so other Unicode digits are refused.
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return std::nullopt;
    }
    return code;
}

} // namespace kelvandrum::PairingCode
