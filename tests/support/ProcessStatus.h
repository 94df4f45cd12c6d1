#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>

// Memory figures of a process, from /proc; the benches use them too.
namespace kelvandrum::test {

// One "Vm…:" line of /proc/<pid>/status (the field with its colon, e.g. "VmHWM:"), in bytes; this
// process's without a pid; -1 when it cannot be read.
inline std::int64_t statusBytes(const char *field, qint64 pid = 0)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace kelvandrum::test
