#include "StandInTools.h"

#include <QDir>
#include <QFile>

namespace kelvandrum::test {

StandInTools::StandInTools() = default;

QString StandInTools::path(const QString &name) const
{
    return QDir(m_folder.path()).filePath(name);
}

QString StandInTools::add(const QString &name, const QString &body)
{
    const QString file = path(name);
    QFile script(file);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // Each call: its argument count, then the arguments, each ended by a NUL byte, so any value
    // (quotes, spaces, line ends) comes back as it was.
    script.write("#!/bin/sh\n");
    script.write("printf '%s\\0' \"$#\" \"$@\" >> \"$0.calls\"\n");
    script.write(body.toUtf8());
    script.write("\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return file;
}

QList<QStringList> StandInTools::calls(const QString &name) const
{
    QFile record(path(name) + QStringLiteral(".calls"));
    QList<QStringList> result;
    if (!record.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> items = record.readAll().split('\0');
    for (qsizetype i = 0; i + 1 < items.size();) {
        const int count = items.at(i).toInt();
        QStringList arguments;
        for (int k = 1; k <= count && i + k < items.size(); ++k)
            arguments.append(QString::fromUtf8(items.at(i + k)));
        result.append(arguments);
        i += count + 1;
    }
    return result;
}

} // namespace kelvandrum::test
