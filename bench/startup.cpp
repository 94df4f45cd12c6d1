// Starts the real program in a private desktop session (its own Xvfb, session bus, Secret Service,
// throwaway home and trayer as the tray host) and prints, beside their goals: the time from starting
// the program to its tray item shown (its window docked in trayer's panel and mapped), the resident
// memory after 10 s idle, and the wake-ups per second while idle (voluntary and involuntary context
// switches of all its threads over 30 s). The start is timed over several fresh runs; the last run
// is then left idle for the other two figures.
// Wall times swing with the machine's load: each run also starts a bare Qt program that only shows a
// tray icon (bench_bare_tray), the same way, in turn with the real one, and the CPU time each spent
// until its item was shown is read too. The goal is the real program's median at most 1.15 times
// the bare one's, in wall and in CPU time.
// Usage: bench_startup [program, default: the kelvandrum beside the bench folder]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int startRuns = 21;
constexpr double startGoalMs = 300;
constexpr double memoryGoalMb = 40;
constexpr double wakeupGoalPerSecond = 1;
constexpr double bareRatioGoal = 1.15;
constexpr int settleSeconds = 10;
constexpr int wakeupSeconds = 30;
// Guards only: the waits below end on what they wait for.
constexpr qint64 guardMs = 60'000;

struct Session
{
    QTemporaryDir folder;
    QProcess xvfb;
    QProcess bus;
    QProcess keyring;
    QProcess trayer;
    QProcessEnvironment environment;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;

    ~Session()
    {
        for (QProcess *process : {&trayer, &keyring, &bus, &xvfb}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished(5000);
            }
        }
        if (connection)
            xcb_disconnect(connection);
    }
};

// Reads one line a starting helper prints once it is ready (Xvfb's display number, the bus address).
QByteArray firstLine(QProcess &process)
{
    QElapsedTimer waited;
    waited.start();
    while (!process.canReadLine() && waited.elapsed() < guardMs) {
        if (process.state() == QProcess::NotRunning)
            return {};
        process.waitForReadyRead(1000);
    }
    return process.readLine().trimmed();
}

// The instance part of a window's WM_CLASS ("panel" for trayer's panel, the program's name for its
// windows).
QByteArray instanceOf(xcb_connection_t *c, xcb_window_t window)
{
    const auto cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                         &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) <= 0)
        return {};
    const char *value = static_cast<const char *>(xcb_get_property_value(reply.get()));
    return QByteArray(value, qstrnlen(value, size_t(xcb_get_property_value_length(reply.get()))));
}

QByteArray classOf(xcb_connection_t *c, xcb_window_t window)
{
    const auto cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                         &std::free);
    if (!reply)
        return {};
    const QByteArray both(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    const QList<QByteArray> parts = both.split('\0');
    return parts.size() > 1 ? parts.at(1) : QByteArray();
}

std::vector<xcb_window_t> childrenOf(xcb_connection_t *c, xcb_window_t window)
{
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

bool viewable(xcb_connection_t *c, xcb_window_t window)
{
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<xcb_window_t> trayerPanel(Session &session)
{
    for (const xcb_window_t top : childrenOf(session.connection, session.root)) {
        if (classOf(session.connection, top) == "trayer" && viewable(session.connection, top))
            return top;
    }
    return std::nullopt;
}

// Whether a window of the program (by its WM_CLASS instance) sits, mapped, anywhere inside the panel.
bool docked(xcb_connection_t *c, xcb_window_t panel, const QByteArray &instance)
{
    std::vector<xcb_window_t> pending = childrenOf(c, panel);
    while (!pending.empty()) {
        const xcb_window_t window = pending.back();
        pending.pop_back();
        if (instanceOf(c, window) == instance && viewable(c, window))
            return true;
        const std::vector<xcb_window_t> more = childrenOf(c, window);
        pending.insert(pending.end(), more.begin(), more.end());
    }
    return false;
}

bool startSession(Session &session)
{
    if (!session.folder.isValid())
        return false;
    const QString base = session.folder.path();
    for (const char *sub : {"home", "data", "config", "cache", "run"})
        QDir(base).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(base + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // -displayfd 1: the server takes the first free display number and prints it once it takes clients.
    session.xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    session.xvfb.setStandardErrorFile(QProcess::nullDevice());
    session.xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("800x600x24"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    const QByteArray display = firstLine(session.xvfb);
    if (display.isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return false;
    }
    session.bus.setStandardErrorFile(QProcess::nullDevice());
    session.bus.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    const QByteArray address = firstLine(session.bus);
    if (address.isEmpty()) {
        std::fprintf(stderr, "the session bus did not start\n");
        return false;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
                             "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK", "SESSION_MANAGER"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(address));
    environment.insert(QStringLiteral("HOME"), base + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), base + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), base + QStringLiteral("/run"));
    session.environment = environment;

    // A Secret Service as a desktop has one: the login keyring, made and unlocked with a throwaway password.
    session.keyring.setProcessEnvironment(environment);
    session.keyring.setStandardOutputFile(QProcess::nullDevice());
    session.keyring.setStandardErrorFile(QProcess::nullDevice());
    session.keyring.start(QStringLiteral("gnome-keyring-daemon"),
                          {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (session.keyring.waitForStarted()) {
        session.keyring.write("throwaway-bench-password");
        session.keyring.closeWriteChannel();
    }

    session.connection = xcb_connect(QByteArray(':' + display).constData(), nullptr);
    if (xcb_connection_has_error(session.connection)) {
        std::fprintf(stderr, "could not reach Xvfb\n");
        return false;
    }
    session.root = xcb_setup_roots_iterator(xcb_get_setup(session.connection)).data->root;

    session.trayer.setProcessEnvironment(environment);
    session.trayer.setStandardOutputFile(QProcess::nullDevice());
    session.trayer.setStandardErrorFile(QProcess::nullDevice());
    session.trayer.start(QStringLiteral("trayer"),
                         {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                          QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                          QStringLiteral("24"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                          QStringLiteral("--transparent"), QStringLiteral("false")});
    QElapsedTimer waited;
    waited.start();
    while (!trayerPanel(session)) {
        if (waited.elapsed() > guardMs || session.trayer.state() == QProcess::NotRunning) {
            std::fprintf(stderr, "trayer's panel did not appear\n");
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

// The voluntary and involuntary context switches of each thread of the process, by thread id.
QHash<QString, qint64> contextSwitches(qint64 pid)
{
    QHash<QString, qint64> switches;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches[task] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return switches;
}

// The switches between two readings, thread by thread: a thread that ended in between (a pool
// thread expiring) takes its count with it, so totals alone could even fall. A thread that ended
// counts one switch; one that started counts all of its own.
qint64 switchesBetween(const QHash<QString, qint64> &before, const QHash<QString, qint64> &after)
{
    qint64 total = 0;
    for (auto thread = after.cbegin(); thread != after.cend(); ++thread)
        total += thread.value() - before.value(thread.key(), 0);
    for (auto thread = before.cbegin(); thread != before.cend(); ++thread)
        total += after.contains(thread.key()) ? 0 : 1;
    return total;
}

// A field of /proc/PID/status, in kB, or -1.
qint64 statusKb(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

int threadCount(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The CPU time all threads of the process have run, in milliseconds (the scheduler's own count).
double cpuMs(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            total += double(schedstat.readAll().split(' ').constFirst().toLongLong()) / 1e6;
    }
    return total;
}

struct Start {
    double wallMs = 0;
    double cpuMs = 0;
};

// Starts the program and gives the time until its item is docked and mapped, and the CPU time it
// spent until then; none when the item never showed.
std::optional<Start> startAndWaitForItem(Session &session, xcb_window_t panel, QProcess &app, const QString &program)
{
    const QByteArray instance = QFileInfo(program).fileName().toLocal8Bit();
    app.setProcessEnvironment(session.environment);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    app.start(program, {});
    if (!app.waitForStarted(guardMs))
        return std::nullopt;
    // The tree is read straight from the server every 2 ms: cheap, and fine-grained enough.
    while (!docked(session.connection, panel, instance)) {
        if (clock.elapsed() > guardMs || app.state() == QProcess::NotRunning)
            return std::nullopt;
        QThread::usleep(2000);
    }
    const double wall = double(clock.nsecsElapsed()) / 1e6;
    return Start{wall, cpuMs(app.processId())};
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool quit(QProcess &app)
{
    app.terminate();
    return app.waitForFinished(guardMs) && app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication bench(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QCoreApplication::applicationDirPath() + QStringLiteral("/../kelvandrum");
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "no program at %s\n", qPrintable(program));
        return 1;
    }

    Session session;
    if (!startSession(session))
        return 1;
    const xcb_window_t panel = *trayerPanel(session);

    const QString bare = QStringLiteral(KELVANDRUM_BARE_TRAY);
    std::vector<double> starts, cpu, bareStarts, bareCpu;
    for (int run = 1; run <= startRuns; ++run) {
        // The bare program goes first in odd runs and second in even ones.
        const auto runBare = [&]() -> bool {
            QProcess other;
            const std::optional<Start> measured = startAndWaitForItem(session, panel, other, bare);
            if (!measured) {
                std::fprintf(stderr, "run %d: the bare program's tray item did not appear\n", run);
                return false;
            }
            bareStarts.push_back(measured->wallMs);
            bareCpu.push_back(measured->cpuMs);
            quit(other);
            // Its item must be gone before the next start is timed.
            QElapsedTimer gone;
            gone.start();
            while (docked(session.connection, panel, QFileInfo(bare).fileName().toLocal8Bit()) && gone.elapsed() < guardMs)
                QThread::msleep(5);
            return true;
        };
        if (run % 2 == 1 && !runBare())
            return 1;
        QProcess app;
        const std::optional<Start> measured = startAndWaitForItem(session, panel, app, program);
        if (!measured) {
            std::fprintf(stderr, "run %d: the tray item did not appear\n", run);
            return 1;
        }
        starts.push_back(measured->wallMs);
        cpu.push_back(measured->cpuMs);
        if (run < startRuns && !quit(app)) {
            std::fprintf(stderr, "run %d: the program did not quit cleanly on SIGTERM\n", run);
            return 1;
        }
        if (run % 2 == 0 && !runBare())
            return 1;
        std::printf("run %d: tray item shown after %.1f ms (%.1f ms CPU); bare Qt tray icon %.1f ms (%.1f ms CPU)\n",
                    run, measured->wallMs, measured->cpuMs, bareStarts.back(), bareCpu.back());
        if (run < startRuns)
            continue;

        const qint64 pid = app.processId();
        QThread::sleep(settleSeconds);
        const qint64 rssKb = statusKb(pid, "VmRSS");
        const QHash<QString, qint64> before = contextSwitches(pid);
        QThread::sleep(wakeupSeconds);
        const qint64 switches = switchesBetween(before, contextSwitches(pid));
        const int threads = threadCount(pid);
        const bool quitCleanly = quit(app);

        const double median = medianOf(starts);
        const double bestStart = *std::min_element(starts.begin(), starts.end());
        const double bareMedian = medianOf(bareStarts);
        const double cpuMedian = medianOf(cpu);
        const double bareCpuMedian = medianOf(bareCpu);
        const double wallRatio = median / bareMedian;
        const double cpuRatio = cpuMedian / bareCpuMedian;
        const double rssMb = double(rssKb) / 1024.0;
        const double wakeups = double(switches) / wakeupSeconds;
        std::printf("start to tray item shown: median of %d runs %.1f ms, best %.1f ms (goal: under %.0f ms) %s\n",
                    startRuns, median, bestStart, startGoalMs, verdict(median < startGoalMs));
        std::printf("  bare Qt tray icon, same runs: median %.1f ms; ratio %.2f (goal: at most %.2f) %s\n", bareMedian,
                    wallRatio, bareRatioGoal, verdict(wallRatio <= bareRatioGoal));
        std::printf("CPU time to tray item shown: median %.1f ms; bare Qt tray icon %.1f ms; ratio %.2f "
                    "(goal: at most %.2f) %s\n",
                    cpuMedian, bareCpuMedian, cpuRatio, bareRatioGoal, verdict(cpuRatio <= bareRatioGoal));
        std::printf("resident memory after %d s idle: %.1f MB (goal: under %.0f MB) %s\n", settleSeconds, rssMb,
                    memoryGoalMb, verdict(rssMb < memoryGoalMb));
        std::printf("wake-ups while idle: %lld context switches of %d threads over %d s, %.2f a second "
                    "(goal: under %.0f) %s\n",
                    static_cast<long long>(switches), threads, wakeupSeconds, wakeups, wakeupGoalPerSecond,
                    verdict(wakeups < wakeupGoalPerSecond));
        if (!quitCleanly) {
            std::fprintf(stderr, "the program did not quit cleanly on SIGTERM\n");
            return 1;
        }
    }
    return 0;
}
