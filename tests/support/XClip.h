#pragma once

#include "TestAsync.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <chrono>

namespace kelvandrum::test {

// Reads the X clipboard as another program does, in the given target ("TARGETS", "image/png").
// The event loop keeps running meanwhile: this process may own the selection and must answer
// xclip's request. Empty when xclip fails or finds nothing.
inline QByteArray xclipOut(const QString &target)
{
    QProcess process;
    process.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                            QStringLiteral("-target"), target, QStringLiteral("-out")});
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10)))
        process.kill();
    process.waitForFinished(1000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? process.readAllStandardOutput()
                                                                                   : QByteArray();
}

} // namespace kelvandrum::test
