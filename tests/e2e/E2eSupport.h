#pragma once

#include "base/SettingsStore.h"

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>

#include <ctime>

// Helpers of the programs that play the computers of the namespace tests. The two sides talk
// through files in a folder both can see.
namespace kelvandrum::e2e {

// Gives the settings domain a fixed device id before any store reads it (one would be made at the
// first read otherwise).
inline void presetDeviceID(const QString &domain, const QString &id)
{
    QSettings preset(SettingsStore::fileFor(domain), QSettings::IniFormat);
    preset.setValue(QStringLiteral("deviceID"), id);
}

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

// Nanoseconds of the monotonic clock, which both namespaces share.
inline long long monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

} // namespace kelvandrum::e2e
