#pragma once

#include <QDBusConnection>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace kelvandrum::MissingServices {

// What the app needs of the desktop and the system, looked for on their buses at start: the mDNS
// daemon (running, on the system bus), a Secret Service and a notification server (running or
// started on demand, on the session bus). Gives one log line for each one missing, saying what it
// costs and which package or service to start.
QCoro::Task<QStringList> check(QDBusConnection systemBus, QDBusConnection sessionBus, int callTimeoutMs = 5000);

// Runs the check on its own and logs its lines under "app" once known; nothing waits for it.
void logAtStart(QDBusConnection systemBus = QDBusConnection::systemBus(),
                QDBusConnection sessionBus = QDBusConnection::sessionBus());

} // namespace kelvandrum::MissingServices
