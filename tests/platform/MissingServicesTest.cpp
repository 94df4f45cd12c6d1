/*
 * Tests MissingServices against two private dbus-daemon processes that stand in for the system and
 * session buses, so the result depends only on what each row puts there. For each row, one
 * connection on each bus registers the names that count as running. Service files list the names
 * the bus could start. The check then runs from fresh connections, and its lines are matched by
 * prefix in order. Where dbus-daemon is absent or fails to start, the bus stays down and the test
 * is skipped.
 */
#include "platform/MissingServices.h"

#include "DesktopSkip.h"
#include "LogCapture.h"
#include "TestAsync.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

using namespace kelvandrum;
using kelvandrum::test::await;
using kelvandrum::test::LogCapture;
using kelvandrum::test::spinUntil;

namespace {

// A bus of this test's own (a real dbus-daemon with the policy of a session bus), whose only services are the ones a row puts
// there: names owned by another connection, and names the bus could start (a service file whose
// program is never run here).
class PrivateBus
{
public:
    explicit PrivateBus(const QStringList &startable)
    {
        // An early return leaves m_address empty, so isUp() is false and the caller skips instead
        // of failing.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() || !m_folder.isValid())
            return;
        const QString services = m_folder.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        for (const QString &name : startable) {
            QFile file(services + QLatin1Char('/') + name + QStringLiteral(".service"));
            if (!file.open(QIODevice::WriteOnly))
                return;
            // Exec=/bin/false only makes the name activatable. Nothing here asks the bus to start
            // it, so the name is listed as startable but never owned.
            file.write("[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=/bin/false\n");
        }
        QFile config(m_folder.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write("<busconfig><type>session</type><auth>EXTERNAL</auth><listen>unix:dir=" + QFile::encodeName(m_folder.path())
                     + "</listen><servicedir>" + QFile::encodeName(services)
                     + "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        config.close();
        // PR_SET_PDEATHSIG kills the daemon if the test binary dies, so a crashed run leaves no
        // bus behind.
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address")});
        QByteArray address;
        // With --print-address the daemon writes its address followed by a newline. The output may
        // arrive in pieces, so it is accumulated until the newline shows up.
        spinUntil([&] { return (address += m_daemon.readAllStandardOutput()).contains('\n'); });
        m_address = QString::fromUtf8(address.trimmed());
    }
    ~PrivateBus()
    {
        // The named connections are closed before the daemon is killed.
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
    bool isUp() const { return !m_address.isEmpty(); }
    QDBusConnection connect()
    {
        // The counter keeps names apart within one bus, and the folder path keeps them apart
        // between the two buses. QDBusConnection hands back an already open connection when a name
        // repeats.
        const QString name = QStringLiteral("private-%1").arg(m_connections.size()) + m_folder.path();
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace

// One clear line for each service that is missing, and none for one that runs or that the bus
// starts on demand.
TEST(MissingServices, eachMissingServiceGetsOneLineNamingWhatToInstallOrStart)
{
    const QString avahi = QStringLiteral("org.freedesktop.Avahi");
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    const QString notifications = QStringLiteral("org.freedesktop.Notifications");
    struct Row {
        const char *name;
        QStringList onSystemBus, onSessionBus, startable;
        // The lines are compared by index, so their order is part of what is checked.
        QStringList wanted; // the start of each line, in order
    };
    const Row rows[] = {
        {"nothing there", {}, {}, {},
         {QStringLiteral("avahi-daemon is not running: "), QStringLiteral("no Secret Service on the session bus: "),
          QStringLiteral("no notification server on the session bus: ")}},
        {"everything running", {avahi}, {secrets, notifications}, {}, {}},
        {"started on demand", {avahi}, {}, {secrets, notifications}, {}},
        // Started on demand is not enough for the mDNS daemon: its client never starts it.
        {"mDNS daemon only startable", {}, {secrets}, {avahi, notifications},
         {QStringLiteral("avahi-daemon is not running: ")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both buses get the same startable list; the owned names in the row decide which bus
        // actually runs each service.
        PrivateBus system(row.startable), session(row.startable);
        if (!system.isUp() || !session.isUp())
            KELVANDRUM_SKIP_WITHOUT_DESKTOP("dbus-daemon did not start");
        // The owning connections stay open until the end of the iteration, so the names are still
        // owned while the check runs.
        QDBusConnection systemOwner = system.connect(), sessionOwner = session.connect();
        for (const QString &name : row.onSystemBus)
            ASSERT_TRUE(systemOwner.registerService(name));
        for (const QString &name : row.onSessionBus)
            ASSERT_TRUE(sessionOwner.registerService(name));

        // The check gets connections of its own, separate from the ones that own the names.
        const QStringList lines = await(MissingServices::check(system.connect(), session.connect()));
        // On a count mismatch, every line is printed joined by '|' so the extra or missing one is
        // visible.
        ASSERT_EQ(lines.size(), row.wanted.size()) << lines.join(u'|').toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(row.wanted[i])) << lines[i].toStdString();
    }
}

// The lines name the package or the service to start, and reach the log.
TEST(MissingServices, theLinesReachTheLogAndNameWhatToDo)
{
    PrivateBus system({}), session({});
    if (!system.isUp() || !session.isUp())
        KELVANDRUM_SKIP_WITHOUT_DESKTOP("dbus-daemon did not start");
    LogCapture log;
    MissingServices::logAtStart(system.connect(), session.connect());
    // Both buses are empty, so all three services are missing and three lines are expected in the
    // "app" category.
    ASSERT_TRUE(spinUntil([&] { return log.messages(QStringLiteral("app")).size() == 3; }))
        << log.messages(QStringLiteral("app")).join(u'|').toStdString();
    const QStringList lines = log.messages(QStringLiteral("app"));
    // The indexes rely on the order avahi, secrets, notifications, as in the first row of the
    // previous test.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("install the avahi-daemon package and start its service")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("install the gnome-keyring package")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("start the desktop's notification service")));
}
