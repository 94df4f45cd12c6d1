#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Readable GoogleTest output for Qt strings; found by argument-dependent lookup, so they sit in the
// global namespace beside the Qt types.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << bytes.size() << " bytes";
    if (bytes.size() <= 64)
        *os << " \"" << bytes.toHex().toStdString() << '"';
}
