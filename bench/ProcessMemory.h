#pragma once

#include "ProcessStatus.h"

#include <QFile>

// Memory figures of the bench's own process, from /proc.
namespace kelvandrum::bench {

// One "Vm…:" line of /proc/self/status, in bytes (tests/support has the reader).
using test::statusBytes;

// Sets the peak resident size back to the current one (Linux 4.0 and later); where that is not
// allowed the peak counts from the start of the process.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace kelvandrum::bench
