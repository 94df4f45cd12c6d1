#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>

// Memory figures of the bench's own process, from /proc.
namespace kelvandrum::bench {

// One "Vm…:" line of /proc/self/status (the field with its colon, e.g. "VmHWM:"), in bytes; -1 when
// it cannot be read.
inline std::int64_t statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Sets the peak resident size back to the current one (Linux 4.0 and later); where that is not
// allowed the peak counts from the start of the process.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace kelvandrum::bench
