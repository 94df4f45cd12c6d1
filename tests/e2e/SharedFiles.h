#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The two sides of a namespace test talk through files in a folder both can see.
namespace kelvandrum::e2e {

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kelvandrum::e2e
