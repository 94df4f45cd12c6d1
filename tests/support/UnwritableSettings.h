#pragma once

#include "base/SettingsStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kelvandrum::test {

// A settings domain whose file can be read but never written, by any user, root included (where
// permission bits stop nothing): its file name is as long as a name may be, so the lock file and
// the temporary copy that every write makes beside it get names too long to exist. The file's
// text is put there directly; removed at the end.
class UnwritableSettings final
{
public:
    explicit UnwritableSettings(const QByteArray &iniText = {})
    {
        const QString folder = SettingsStore::preferencesFolder();
        QDir().mkpath(folder);
        const long nameMax = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
        const QString prefix = QStringLiteral("com.ostravelmund.kelvandrum.tests.")
                               + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('.');
        // "<domain>.ini" takes the whole name; "<domain>.ini.lock" does not fit.
        domain = prefix + QString(qsizetype(nameMax) - 4 - prefix.size(), QLatin1Char('x'));
        file = SettingsStore::fileFor(domain);
        EXPECT_EQ(QFileInfo(file).fileName().size(), nameMax);
        if (!iniText.isEmpty()) {
            QFile out(file);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly)) << qPrintable(out.errorString());
            out.write(iniText);
        }
    }
    ~UnwritableSettings() { QFile::remove(file); }
    UnwritableSettings(const UnwritableSettings &) = delete;
    UnwritableSettings &operator=(const UnwritableSettings &) = delete;

    QByteArray bytes() const
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    QString domain;
    QString file;
};

} // namespace kelvandrum::test
