#pragma once

#include "TestAsync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace kelvandrum::test {

// Asks the notification server of the private session (dunst) what it shows and has shown,
// through its own control tool. Keeps the event loop running while the tool runs.
inline QByteArray dunstctl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("dunstctl"), arguments);
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10)))
        process.kill();
    process.waitForFinished(1000);
    return process.readAllStandardOutput();
}

inline int displayedNotices()
{
    return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).trimmed().toInt();
}

// One shown notification as the server kept it: its fields' values by name ("summary", "body",
// "message", "appname", ...). Closes everything first, so every shown notification is in it.
inline QList<QVariantMap> shownNotices()
{
    dunstctl({QStringLiteral("close-all")});
    const QJsonObject reply = QJsonDocument::fromJson(dunstctl({QStringLiteral("history")})).object();
    QList<QVariantMap> notices;
    for (const QJsonValue &entry : reply.value(QStringLiteral("data")).toArray().at(0).toArray()) {
        QVariantMap fields;
        const QJsonObject object = entry.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            fields.insert(it.key(), it.value().toObject().value(QStringLiteral("data")).toVariant());
        notices.append(fields);
    }
    return notices;
}

} // namespace kelvandrum::test
