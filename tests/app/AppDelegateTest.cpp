#include "AppDelegate.h"
#include "DailyJobsController.h"
#include "PairingController.h"

#include "base/AIService.h"
#include "base/AppInfo.h"
#include "base/AppPermissions.h"
#include "base/BlockingCalls.h"
#include "base/KeyAccessWatch.h"
#include "base/KeyStore.h"
#include "base/Log.h"
#include "base/SettingsStore.h"
#include "pairing/PairViewModel.h"
#include "pairing/PairingError.h"
#include "pairing/PairingHost.h"
#include "pairing/PairingJoiner.h"
#include "platform/SystemLoginItem.h"
#include "shell/MenuModel.h"
#include "shell/StatusItemController.h"
#include "shots/HistoryStore.h"
#include "shots/ReceivedStore.h"
#include "transfer/ScreenshotReceiver.h"
#include "uninstall/UninstallSystem.h"
#include "uninstall/UninstallView.h"

#include "FakeDiscovery.h"
#include "FakePorts.h"
#include "HeldKeyStore.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "ScreenshotFolderTools.h"
#include "TestAsync.h"

#include <QHideEvent>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace kelvandrum;
using namespace kelvandrum::test;
using Window = WindowCoordinator::Window;

namespace {

// What the fakes did, in order, across ports. A test may set `state` to have each entry show what
// held at that moment.
struct Journal {
    QStringList entries;
    std::function<QString()> state;

    void note(const QString &entry)
    {
        // With state set, each entry carries a snapshot, for example "shortcuts applied 0
        // (uninstalled 1, listening 0, timer 0)".
        entries.append(state ? entry + QStringLiteral(" (") + state() + QLatin1Char(')') : entry);
    }
};

// A shortcut registrar that notes each apply together with the map's size. It refuses whichever
// wanted actions appear in its refusing list.
class FakeShortcuts final : public ShortcutRegistering
{
public:
    FakeShortcuts(Journal &journal, QList<ShortcutAction> refusing) : m_journal(journal), m_refusing(refusing) {}

    // Each call records the whole wanted map and recomputes the refusals from scratch, so
    // refused() reflects only the latest apply. An empty map notes "shortcuts applied 0".
    QList<ShortcutAction> apply(const ShortcutMap &wanted) override
    {
        m_journal.note(QStringLiteral("shortcuts applied %1").arg(wanted.size()));
        applied.append(wanted);
        m_refused.clear();
        for (const ShortcutAction action : m_refusing)
            if (wanted.contains(action))
                m_refused.append(action);
        return m_refused;
    }
    void pause() override {}
    void resume() override {}
    QList<ShortcutAction> refused() const override { return m_refused; }

    QList<ShortcutMap> applied;

private:
    Journal &m_journal;
    QList<ShortcutAction> m_refusing;
    QList<ShortcutAction> m_refused;
};

class FakeLoginItem final : public LoginItemPort
{
public:
    explicit FakeLoginItem(Journal &journal) : m_journal(journal) {}

    bool isOn() const override { return on; }
    // Always notes the request, but changes on only when succeeds is true. The return value tells
    // the delegate whether the change took.
    bool setOn(bool value) override
    {
        m_journal.note(value ? QStringLiteral("login item on") : QStringLiteral("login item off"));
        if (succeeds)
            on = value;
        return succeeds;
    }

    bool on = false;
    bool succeeds = true;

private:
    Journal &m_journal;
};

// Answers after its gate opens, so a test can set up the windows before the first-run steps come.
class FakePermissionChecking final : public PermissionChecking
{
public:
    // Counts the call before awaiting the gate, so checks already shows a request the gate still
    // holds. Once the gate passes, any permission in missingOnes reads as missing and the rest as
    // allowed.
    QCoro::Task<PermissionStatus> status(AppPermission permission) override
    {
        ++checks;
        co_await gate.pass();
        co_return missingOnes.contains(permission) ? PermissionStatus::missing : PermissionStatus::allowed;
    }
    void request(AppPermission) override {}

    QList<AppPermission> missingOnes;
    Gate gate;
    int checks = 0;
};

class JournalWatch final : public MacWatch
{
public:
    JournalWatch(std::unique_ptr<MacWatch> inner, Journal &journal) : m_inner(std::move(inner)), m_journal(journal) {}
    // The inner watch is destroyed first and only then is "watch stopped" noted, so the entry
    // follows the real stop.
    ~JournalWatch() override
    {
        m_inner.reset();
        m_journal.note(QStringLiteral("watch stopped"));
    }

private:
    std::unique_ptr<MacWatch> m_inner;
    Journal &m_journal;
};

// The screenshot service's network, noting each watch started and stopped.
class JournalFinder final : public MacFinding
{
public:
    explicit JournalFinder(Journal &journal) : m_journal(journal) {}

    // find and findAll pass straight to the changing finder. Only watch is journaled.
    QCoro::Task<std::optional<FoundMac>> find(QString id, double timeoutSeconds) override
    {
        return network.find(std::move(id), timeoutSeconds);
    }
    QCoro::Task<QList<FoundMac>> findAll(double timeoutSeconds, double settleSeconds) override
    {
        return network.findAll(timeoutSeconds, settleSeconds);
    }
    // Notes "watch <id>" before the watch starts. The returned wrapper notes its stop when it is
    // destroyed.
    std::unique_ptr<MacWatch> watch(QString id, std::function<void(bool)> onChange) override
    {
        m_journal.note(QStringLiteral("watch ") + id);
        return std::make_unique<JournalWatch>(network.watch(std::move(id), std::move(onChange)), m_journal);
    }

    ChangingMacFinding network;

private:
    Journal &m_journal;
};

// Stands in for a window of the coordinator; notes when it goes off the screen.
class StandIn final : public QWidget
{
public:
    StandIn(Journal &journal, QString name) : m_journal(journal), m_name(std::move(name)) { resize(200, 120); }

protected:
    // A close of a shown widget also hides it, so this notes a window whether the coordinator
    // closes it or only hides it.
    void hideEvent(QHideEvent *event) override
    {
        m_journal.note(QStringLiteral("closing ") + m_name);
        QWidget::hideEvent(event);
    }

private:
    Journal &m_journal;
    QString m_name;
};

// The pairing keys, in a keyring that may be locked: a read then fails, as the Secret Service's
// does while its keyring is locked.
class LockableKeys final : public KeyStore
{
public:
    void save(const QByteArray &key, const QString &account) override { m_keys.save(key, account); }
    // While locked is set, every read throws readFailed, but saves and removals still reach the
    // memory store. locked is atomic because work on the pools reads the keys too.
    std::optional<QByteArray> key(const QString &account) override
    {
        if (locked)
            throw KeyStoreError(KeyStoreError::Case::readFailed, 2);
        return m_keys.key(account);
    }
    void remove(const QString &account) override { m_keys.remove(account); }

    std::atomic<bool> locked = false;

private:
    MemoryKeyStore m_keys;
};

const QString oldName = QStringLiteral("Screenshot 2024-01-20 at 09.15.00.png");
const QString recentName = QStringLiteral("Screenshot 2024-01-21 at 10.00.00.png");
// Two paired-computer ids, used both as watch ids and as key accounts.
const QString macA = QStringLiteral("6A1F3C52-0E54-4B8A-9C38-2D1F0B7E9A11");
const QString macB = QStringLiteral("B2C9D7E4-55A1-4F0C-8E2B-7A3D9C6F1E22");

class AppDelegateFixture : public ::testing::Test
{
protected:
    ~AppDelegateFixture() override
    {
        // The delegate goes before the waits below. The members it used are destroyed only after
        // this body, so its pool work and deferred deletions end while those members still exist.
        delegate.reset();
        // Calls the delegate's work left on the pools still use the stores and key stores below.
        EXPECT_TRUE(BlockingCalls::waitForEveryPool(QDeadlineTimer(10'000)).isEmpty());
        // Their ends are told through the event loop: the coroutines that await them finish there.
        QCoreApplication::sendPostedEvents();
        // The plain call above does not deliver deferred deletions, so objects queued with
        // deleteLater are deleted here explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AppServices services()
    {
        // Positional, so the order must follow AppServices' fields, as withPairingKeys does. The
        // empty lambda after capturer is the icon-click note, which one test replaces. The lambdas
        // capture this, so these services are valid only as long as the fixture.
        AppServices ports{
            settings,
            keys,
            aiKeys,
            store,
            history,
            clipboard,
            notices,
            [this] { journal.note(QStringLiteral("notice permission asked")); },
            loginItem,
            capturer,
            [] {},
            screenPermission,
            permissions,
            finder,
            pairingFinder,
            &advertising,
            [this](std::function<void(ShortcutAction)> onPress) -> std::unique_ptr<ShortcutRegistering> {
                // Keeps the delegate's press handler so tests can fire shortcuts themselves. Also
                // keeps a raw pointer to the registrar the delegate now owns.
                press = std::move(onPress);
                auto made = std::make_unique<FakeShortcuts>(journal, refusing);
                shortcuts = made.get();
                return made;
            },
            &network,
            runsFromAppBundle,
            QStringLiteral("1.4.0"),
            [this](const QUrl &url) {
                openedUrls.append(url);
                return true;
            },
            [this] { ++terminations; },
            dailyInterval,
            receiverAddress,
            &keyAccess,
        };
        // Set after construction because openFolder is not among the positional fields. The fake
        // records the folder and answers foldersOpen through done at once.
        ports.openFolder = [this](const QUrl &folder, std::function<void(bool)> done) {
            openedUrls.append(folder);
            done(foldersOpen);
        };
        return ports;
    }

    void launch()
    {
        // Tests that must change a service before the delegate exists build it themselves from
        // services() instead.
        delegate = std::make_unique<AppDelegate>(services());
        delegate->applicationDidFinishLaunching();
    }

    void pair(const QString &id, bool withKey)
    {
        // Every pairing saves the name "Studio", whichever id it uses. The key, when saved, is 32
        // bytes under the computer's id.
        settings.setPairedMac(PairedMac{id, QStringLiteral("Studio")});
        if (withKey)
            keys.save(QByteArray(32, 'k'), id);
    }

    // Gives every window kind of the coordinator a stand-in that notes its opening.
    void standInWindows()
    {
        WindowCoordinator *windows = delegate->windows();
        const std::pair<Window, QString> kinds[] = {
            {Window::permissions, QStringLiteral("permissions")}, {Window::clipboardImage, QStringLiteral("clipboard")},
            {Window::history, QStringLiteral("history")},         {Window::pairing, QStringLiteral("pairing")},
            {Window::update, QStringLiteral("update")},           {Window::uninstall, QStringLiteral("uninstall")}};
        for (const auto &[kind, name] : kinds) {
            windows->setFactory(kind, WindowFactory{[this, name](const WindowRequest &) {
                                                        opened.append(name);
                                                        return new StandIn(journal, name);
                                                    },
                                                    {},
                                                    {}});
        }
        // The first callback records which tab settings opened on. The second runs when the window
        // is already open and records a switch of tab.
        windows->setFactory(
            Window::settings,
            WindowFactory{[this](const WindowRequest &request) {
                              opened.append(request.tab == SettingsTab::getText ? QStringLiteral("settings getText")
                                                                                : QStringLiteral("settings shortcuts"));
                              return new StandIn(journal, QStringLiteral("settings"));
                          },
                          [this](QWidget *, const WindowRequest &request) {
                              opened.append(request.tab == SettingsTab::getText
                                                ? QStringLiteral("switched to getText")
                                                : QStringLiteral("switched to shortcuts"));
                          },
                          {}});
    }

    // Listening means the receiver has a bound port.
    bool listening() const { return delegate->receiver()->listeningPort().has_value(); }

    bool dailyTimerRuns() const { return delegate->dailyJobs()->timerRuns(); }

    // Old and recent pictures of our own in the received folder and the history.
    void putPictures()
    {
        // Each folder gets one picture 40 days old and one 2 days old. The tests expect the
        // clean-up to remove the old one and keep the recent one.
        for (const QString &folder : {store.folder(), history.folder()}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(writeFile(folder + "/" + oldName, makePng(2, 2)));
            ASSERT_TRUE(setModified(folder + "/" + oldName, QDateTime::currentDateTime().addDays(-40)));
            ASSERT_TRUE(writeFile(folder + "/" + recentName, makePng(2, 2)));
            ASSERT_TRUE(setModified(folder + "/" + recentName, QDateTime::currentDateTime().addDays(-2)));
        }
    }

    QTemporaryDir dir;
    LogCapture log;
    Journal journal;
    // A fresh settings domain for each test, so no test reads another's settings.
    SettingsStore settings{QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    LockableKeys keys;
    LockableKeys aiKeys;
    KeyAccessWatch keyAccess;
    // Both stores live under the temporary directory, with the history nested inside the received
    // folder.
    ReceivedStore store{dir.path() + QStringLiteral("/Kelvandrum"), ReceivedStore::systemClock,
                        AppInfo::maxScreenshotBytes, lcReceive};
    HistoryStore history{dir.path() + QStringLiteral("/Kelvandrum/Taken"), ReceivedStore::systemClock,
                         [](const QString &) {}};
    FakeClipboard clipboard;
    FakeNotices notices;
    FakeLoginItem loginItem{journal};
    FakeCapturer capturer;
    FakeScreenPermission screenPermission;
    FakePermissionChecking permissions;
    JournalFinder finder{journal};
    ChangingMacFinding pairingFinder;
    FakeAdvertising advertising;
    QNetworkAccessManager network;
    QList<ShortcutAction> refusing;
    FakeShortcuts *shortcuts = nullptr;
    std::function<void(ShortcutAction)> press;
    QList<QUrl> openedUrls;
    // What the folder opener answers.
    bool foldersOpen = true;
    int terminations = 0;
    bool runsFromAppBundle = false;
    // In seconds: one day by default. The daily-jobs test shortens it to 0.05 so the timer fires
    // within the test.
    double dailyInterval = 86'400.0;
    // Binding to localhost keeps the receiver off the network. One test swaps in an address that
    // no interface has.
    QHostAddress receiverAddress = QHostAddress::LocalHost;
    QStringList opened;
    std::unique_ptr<AppDelegate> delegate;
};

// --- Start-up ---

struct StartUpRow {
    const char *name;
    bool paired;
    bool withKey;
    bool didSetLoginItem;
    bool loginItemSucceeds;
    QStringList journal;
    bool didSetLoginItemAfter;
};

class StartUpTest : public AppDelegateFixture, public ::testing::WithParamInterface<StartUpRow>
{
};

TEST_P(StartUpTest, startsTheBackgroundWorkInOrder)
{
    // Each row sets the pairing, the key and the login item, then compares the launch's journal.
    // Shortcuts come first, then the watch when paired, then the login item only when not yet set,
    // and the notice permission last.
    const StartUpRow &row = GetParam();
    if (row.paired)
        pair(macA, row.withKey);
    settings.setDidSetLoginItem(row.didSetLoginItem);
    loginItem.succeeds = row.loginItemSucceeds;

    launch();

    EXPECT_EQ(journal.entries, row.journal);
    // Ends true when the login item was already set or setOn succeeded. A failed setOn leaves it
    // false.
    EXPECT_EQ(settings.didSetLoginItem(), row.didSetLoginItemAfter);
    EXPECT_EQ(log.messages("app").value(0), "launched");
    // The icon is up from the first moment, paired or not, and the receiver exists either way.
    EXPECT_TRUE(delegate->statusController()->trayIcon()->isVisible());
    EXPECT_FALSE(delegate->statusController()->trayIcon()->icon().isNull());
    ASSERT_NE(delegate->receiver(), nullptr);

    if (!row.paired) {
        // Not even asked to start: a started receiver would say why it does not listen.
        QCoreApplication::processEvents();
        EXPECT_FALSE(log.containsPrefix("receive", "not listening"));
        EXPECT_FALSE(listening());
        EXPECT_EQ(finder.network.liveWatches(), 0);
    } else if (!row.withKey) {
        // Paired without a key: the receiver is started and logs why it does not listen.
        EXPECT_TRUE(spinUntil([&] { return log.contains("receive", "not listening: no key for the paired Mac"); }));
    } else {
        EXPECT_TRUE(spinUntil([&] { return listening(); }));
        EXPECT_EQ(advertising.live(), 1);
    }
}

// Only the first two rows have didSetLoginItem false, so only they journal "login item on". The
// second row's failed setOn leaves the flag false afterwards.
INSTANTIATE_TEST_SUITE_P(
    AppDelegate, StartUpTest,
    ::testing::Values(
        StartUpRow{"unpairedFirstLaunch", false, false, false, true,
                   {"shortcuts applied 0", "login item on", "notice permission asked"}, true},
        StartUpRow{"pairedWithoutKeyLoginItemFails", true, false, false, false,
                   {"shortcuts applied 0", "watch " + macA, "login item on", "notice permission asked"}, false},
        StartUpRow{"pairedLaterLaunch", true, true, true, true,
                   {"shortcuts applied 0", "watch " + macA, "notice permission asked"}, true}),
    RowName());

// The entry point shows the icon before it makes the services: the delegate takes that item over
// and answers it, and a click that came before the delegate did nothing.
TEST_F(AppDelegateFixture, theStatusItemShownBeforeTheDelegateIsTheOneItAnswers)
{
    auto early = std::make_unique<StatusItemController>();
    early->show(IconState::unpaired);
    StatusItemController *item = early.get();
    emit item->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(item->openMenuForTesting(), nullptr);

    // The services take the already shown item, along with a click counter that proves the
    // delegate now answers clicks.
    AppServices s = services();
    int clicks = 0;
    s.noteIconClicked = [&clicks] { ++clicks; };
    s.statusItem = std::move(early);
    delegate = std::make_unique<AppDelegate>(std::move(s));
    delegate->applicationDidFinishLaunching();

    ASSERT_EQ(delegate->statusController(), item);
    EXPECT_TRUE(item->trayIcon()->isVisible());
    emit item->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(clicks, 1);
    ASSERT_NE(item->openMenuForTesting(), nullptr);
    // An unpaired app's menu opens on its unpaired status line.
    EXPECT_EQ(item->openMenuForTesting()->actions().value(0)->text(), QStringLiteral("Not paired yet"));
    item->openMenuForTesting()->hide();
}

TEST_F(AppDelegateFixture, savedShortcutsAreAppliedAndRefusalsCounted)
{
    // The two shortcuts share their modifiers and differ only in key code. The fake refuses
    // getText, so the log should count one refusal.
    Shortcut take;
    take.keyCode = 0; // A
    take.modifiers.rawValue = Shortcut::Modifiers::control | Shortcut::Modifiers::shift;
    Shortcut text = take;
    text.keyCode = 17; // T
    settings.setShortcut(take, ShortcutAction::takeScreenshot);
    settings.setShortcut(text, ShortcutAction::getText);
    refusing = {ShortcutAction::getText};

    launch();

    ASSERT_NE(shortcuts, nullptr);
    // The whole saved map goes over in a single apply, the refused entry included.
    ASSERT_EQ(shortcuts->applied.size(), 1);
    EXPECT_EQ(shortcuts->applied[0].value(ShortcutAction::takeScreenshot), take);
    EXPECT_EQ(shortcuts->applied[0].value(ShortcutAction::getText), text);
    EXPECT_TRUE(log.contains("app", "1 saved shortcut(s) refused by macOS at launch"));
}

TEST_F(AppDelegateFixture, aReceiverThatCannotListenIsReportedOnce)
{
    pair(macA, true);
    // An address of no interface here: binding fails without a packet sent.
    receiverAddress = QHostAddress(QStringLiteral("192.0.2.1"));

    launch();

    // The wait ends on the first report, and the count then shows that no second report came while
    // the loop ran.
    ASSERT_TRUE(spinUntil([&] { return log.containsPrefix("app", "could not start listening: "); }));
    EXPECT_EQ(log.messages("app").filter("could not start listening: ").size(), 1);
    EXPECT_FALSE(listening());
}

// A keyring still locked at start (an autostart before the login unlocked it): the menu's status
// line says the app waits for it, and the receiver listens as soon as the key can be read, told by
// the key-access watch, without a restart.
TEST_F(AppDelegateFixture, aLockedKeyringIsShownAndTheReceiverListensOnceItCanReadTheKey)
{
    pair(macA, true);
    keys.locked = true;
    // The menu's first line carries the receiver's status.
    const auto statusLine = [this] { return delegate->currentMenuLines().value(0).text; };
    launch();

    ASSERT_TRUE(spinUntil([&] { return statusLine().endsWith(QStringLiteral("waiting for the keyring")); }))
        << statusLine().toStdString();
    EXPECT_TRUE(log.contains("receive", "not listening: the key could not be read"));
    EXPECT_FALSE(listening());

    // Told too early: still locked, still waiting.
    Q_EMIT keyAccess.mayBeReadable();
    // Each mayBeReadable signal leads to one more read attempt, so a second failure in the log
    // shows the early signal was acted on.
    ASSERT_TRUE(spinUntil([&] { return log.messages("receive").count("not listening: the key could not be read") == 2; }));
    EXPECT_TRUE(statusLine().endsWith(QStringLiteral("waiting for the keyring")));

    keys.locked = false;
    Q_EMIT keyAccess.mayBeReadable();
    ASSERT_TRUE(spinUntil([&] { return listening(); }));
    // Once the key is read, the status line names the paired computer and its search state.
    EXPECT_EQ(statusLine(), QStringLiteral("\u25CB Studio \u2014 not found"));
}

// --- Daily jobs ---

struct DailyRow {
    const char *name;
    bool runsFromAppBundle;
};

class DailyJobsTest : public AppDelegateFixture, public ::testing::WithParamInterface<DailyRow>
{
};

TEST_P(DailyJobsTest, cleansTheReceivedFolderAndOnlyTheInstalledCopysHistory)
{
    runsFromAppBundle = GetParam().runsFromAppBundle;
    // A short interval lets the timer start a second clean-up within the test.
    dailyInterval = 0.05;
    putPictures();
    const QString receivedOld = store.folder() + "/" + oldName;
    const QString historyOld = history.folder() + "/" + oldName;

    launch();
    ASSERT_TRUE(spinUntil([&] { return !itemAt(receivedOld); }));
    // The history's clean-up may end after the received folder's. Waiting for the pool lets it
    // finish before the check.
    QThreadPool::globalInstance()->waitForDone(10'000);

    // Kept exactly when this is not the installed copy: only the installed copy cleans its
    // history.
    EXPECT_EQ(itemAt(historyOld), !runsFromAppBundle);
    EXPECT_TRUE(itemAt(store.folder() + "/" + recentName));
    EXPECT_TRUE(itemAt(history.folder() + "/" + recentName));

    // The timer runs the clean-up again.
    putPictures();
    EXPECT_TRUE(spinUntil([&] { return !itemAt(receivedOld); }));
    QThreadPool::globalInstance()->waitForDone(10'000);
    EXPECT_EQ(itemAt(historyOld), !runsFromAppBundle);
    EXPECT_TRUE(dailyTimerRuns());
}

INSTANTIATE_TEST_SUITE_P(AppDelegate, DailyJobsTest,
                         ::testing::Values(DailyRow{"installedCopy", true}, DailyRow{"otherCopy", false}), RowName());

// A receive cut off by a crash, a kill or a quit left its hidden scratch file: the start removes it,
// however new, and nothing else.
TEST_F(AppDelegateFixture, theStartRemovesScratchFilesAnEarlierRunLeft)
{
    ASSERT_TRUE(QDir().mkpath(store.folder()));
    // Matches the scratch-file pattern and is removed whatever its age. The second file shares the
    // prefix but not the pattern, so it stays.
    const QString leftover = store.folder() + "/.incoming-AbC123.part";
    const QString notOurs = store.folder() + "/.incoming-notes.txt";
    ASSERT_TRUE(writeFile(leftover, QByteArray(1000, 'p')));
    ASSERT_TRUE(writeFile(notOurs, "kept"));

    launch();
    EXPECT_TRUE(spinUntil([&] { return !itemAt(leftover); }));
    QThreadPool::globalInstance()->waitForDone(10'000);
    EXPECT_TRUE(itemAt(notOurs));
}

// A clean-up works on copies of the stores' values: it runs to its end without the delegate.
TEST_F(AppDelegateFixture, aCleanUpUnderWayGoesOnWithoutTheDelegate)
{
    runsFromAppBundle = true;
    putPictures();

    launch();
    // Destroyed right after launch. The pooled clean-up must still delete both old pictures.
    delegate.reset();
    QThreadPool::globalInstance()->waitForDone(10'000);

    EXPECT_FALSE(itemAt(store.folder() + "/" + oldName));
    EXPECT_FALSE(itemAt(history.folder() + "/" + oldName));
}

// --- First run ---

struct FirstRunRow {
    const char *name;
    bool runsFromAppBundle;
    QList<AppPermission> missing;
    bool aiKeySaved;
    bool paired;
    QStringList windows; // in the order they open, each after the one before closed
    QString setupLine;   // empty: no setup at all
};

class FirstRunTest : public AppDelegateFixture, public ::testing::WithParamInterface<FirstRunRow>
{
};

TEST_P(FirstRunTest, offersEachStepAsThePreviousWindowCloses)
{
    const FirstRunRow &row = GetParam();
    runsFromAppBundle = row.runsFromAppBundle;
    permissions.missingOnes = row.missing;
    permissions.gate.close();
    if (row.aiKeySaved)
        AIServices::saveKey(QStringLiteral("sk-test"), aiKeys);
    if (row.paired)
        pair(macA, false);

    launch();
    standInWindows();
    permissions.gate.open();

    // An empty setup line means the first run is skipped altogether: not even a permission is
    // checked.
    if (row.setupLine.isEmpty()) {
        QCoreApplication::processEvents();
        EXPECT_EQ(permissions.checks, 0);
        EXPECT_FALSE(log.containsPrefix("app", "setup: "));
        EXPECT_TRUE(opened.isEmpty());
        return;
    }
    ASSERT_TRUE(spinUntil([&] { return log.containsPrefix("app", "setup: "); }));
    EXPECT_TRUE(log.contains("app", row.setupLine));

    for (qsizetype i = 0; i < row.windows.size(); ++i) {
        ASSERT_TRUE(spinUntil([&] { return opened.size() == i + 1; })) << "waiting for " << qPrintable(row.windows[i]);
        EXPECT_EQ(opened[i], row.windows[i]);
        const Window kind = opened[i] == "permissions" ? Window::permissions
            : opened[i] == "pairing"                   ? Window::pairing
                                                       : Window::settings;
        delegate->windows()->window(kind)->close();
        // The next step opens within the close handling, so nothing later can still come.
        ASSERT_TRUE(spinUntil([&] { return !delegate->windows()->isOpen(kind); }));
    }
    EXPECT_EQ(opened, row.windows);
}

const QList<AppPermission> allMissing{AppPermission::screenRecording, AppPermission::localNetwork,
                                      AppPermission::notifications};

// Steps run in a fixed order: permissions if any are missing, then the AI key in settings, then
// pairing. Each is skipped when already satisfied. A copy outside the app bundle offers none.
INSTANTIATE_TEST_SUITE_P(
    AppDelegate, FirstRunTest,
    ::testing::Values(
        FirstRunRow{"everythingMissing", true, allMissing, false, false,
                    {"permissions", "settings getText", "pairing"}, "setup: 3 permission(s) missing, 3 step(s) to offer"},
        FirstRunRow{"permissionMissingKeySaved", true, {AppPermission::localNetwork}, true, false,
                    {"permissions", "pairing"}, "setup: 1 permission(s) missing, 2 step(s) to offer"},
        FirstRunRow{"permissionAndKeyMissingPaired", true, {AppPermission::notifications}, false, true,
                    {"permissions", "settings getText"}, "setup: 1 permission(s) missing, 2 step(s) to offer"},
        FirstRunRow{"onlyTheKeyMissing", true, {}, false, true, {"settings getText"},
                    "setup: 0 permission(s) missing, 1 step(s) to offer"},
        FirstRunRow{"onlyThePairingMissing", true, {}, true, false, {"pairing"},
                    "setup: 0 permission(s) missing, 1 step(s) to offer"},
        FirstRunRow{"nothingMissing", true, {}, true, true, {}, "setup: 0 permission(s) missing, 0 step(s) to offer"},
        FirstRunRow{"notTheInstalledCopy", false, allMissing, false, false, {}, {}}),
    RowName());

// Started with its keyring locked, the first run does not take a key it cannot read for a missing
// one: the key's step waits for the keyring and asks only when no key is saved; the steps after it
// follow.
struct LockedKeyRow {
    const char *name;
    bool aiKeySaved;
    QStringList windowsOnceReadable;
};

class FirstRunLockedKeyTest : public AppDelegateFixture, public ::testing::WithParamInterface<LockedKeyRow>
{
};

TEST_P(FirstRunLockedKeyTest, theKeysStepWaitsForTheKeyring)
{
    const LockedKeyRow &row = GetParam();
    runsFromAppBundle = true;
    if (row.aiKeySaved)
        AIServices::saveKey(QStringLiteral("sk-test"), aiKeys);
    // Every read of the AI key now throws, so the key's step can be neither skipped nor offered
    // yet.
    aiKeys.locked = true;
    launch();
    standInWindows();

    ASSERT_TRUE(spinUntil([&] { return log.contains("app", "setup: the AI key cannot be read; waiting for the keyring"); }));
    // Two steps: the key's, still undecided, and the pairing. This fixture leaves no permission
    // missing.
    EXPECT_TRUE(log.contains("app", "setup: 0 permission(s) missing, 2 step(s) to offer"));
    EXPECT_TRUE(opened.isEmpty());

    // Told too early: still locked, still waiting.
    Q_EMIT keyAccess.mayBeReadable();
    ASSERT_TRUE(spinUntil([&] {
        return log.messages("app").count("setup: the AI key cannot be read; waiting for the keyring") == 2;
    }));
    EXPECT_TRUE(opened.isEmpty());

    aiKeys.locked = false;
    Q_EMIT keyAccess.mayBeReadable();
    // With the key readable, a saved key skips straight to pairing, and a missing one opens
    // settings on its getText tab.
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, row.windowsOnceReadable);
}

INSTANTIATE_TEST_SUITE_P(AppDelegate, FirstRunLockedKeyTest,
                         ::testing::Values(LockedKeyRow{"keySaved", true, {"pairing"}},
                                           LockedKeyRow{"noKeySaved", false, {"settings getText"}}),
                         RowName());

// Quit while a first-run window is open: the window closes, and no further step opens (the pairing
// window would listen and advertise during the quit).
TEST_F(AppDelegateFixture, quittingWhileAFirstRunStepIsOpenOpensNoOtherStep)
{
    runsFromAppBundle = true;
    // The first step may open within the launch itself (a quick key read): the stand-ins go first.
    permissions.gate.close();
    launch();
    standInWindows();
    permissions.gate.open();
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    // Nothing is missing but the AI key and the pairing, so the first step is settings on its
    // getText tab.
    ASSERT_EQ(opened, QStringList{"settings getText"});

    delegate->applicationWillTerminate();
    // A next step would open within the closing's handling.
    ASSERT_TRUE(spinUntil([&] { return !delegate->windows()->isOpen(Window::settings); }));
    EXPECT_EQ(opened, QStringList{"settings getText"});
    EXPECT_FALSE(delegate->windows()->isOpen(Window::pairing));
}

// --- Actions ---

struct ScreenshotRow {
    const char *name;
    bool allowed;
    CaptureResult capture;
    QStringList windows;
};

class TakeScreenshotTest : public AppDelegateFixture, public ::testing::WithParamInterface<ScreenshotRow>
{
};

TEST_P(TakeScreenshotTest, opensThePermissionWindowOnlyWhenThePermissionIsMissing)
{
    const ScreenshotRow &row = GetParam();
    screenPermission.allowed = row.allowed;
    capturer.script = {row.capture};
    launch();
    standInWindows();

    delegate->perform(MenuAction::takeScreenshot);

    // The wait ends on the capture call when allowed, or on the first window when not.
    // processEvents then gives any further window a chance to appear before the list is compared.
    ASSERT_TRUE(spinUntil([&] { return row.allowed ? capturer.calls == 1 : !opened.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, row.windows);
}

INSTANTIATE_TEST_SUITE_P(
    AppDelegate, TakeScreenshotTest,
    ::testing::Values(ScreenshotRow{"needsPermission", false, CaptureResults::Cancelled{}, {"permissions"}},
                      ScreenshotRow{"cancelled", true, CaptureResults::Cancelled{}, {}},
                      ScreenshotRow{"busy", true, CaptureResults::Busy{}, {}},
                      ScreenshotRow{"captureFailed", true, CaptureResults::Failed{}, {}}),
    RowName());

struct GetTextRow {
    const char *name;
    bool aiKeySaved;
    bool allowed;
    bool settingsOpen; // on its shortcuts tab
    QStringList windows;
};

class GetTextTest : public AppDelegateFixture, public ::testing::WithParamInterface<GetTextRow>
{
};

TEST_P(GetTextTest, opensTheWindowThatIsMissingSomething)
{
    const GetTextRow &row = GetParam();
    if (row.aiKeySaved)
        AIServices::saveKey(QStringLiteral("sk-test"), aiKeys);
    screenPermission.allowed = row.allowed;
    launch();
    standInWindows();
    if (row.settingsOpen)
        delegate->perform(MenuAction::openSettings);

    delegate->perform(MenuAction::getText);

    ASSERT_TRUE(spinUntil([&] { return opened.size() == row.windows.size(); }));
    EXPECT_EQ(opened, row.windows);
    // Each row lacks the key or the permission, so Get Text opens the window for what is missing
    // and never captures.
    EXPECT_EQ(capturer.calls, 0);
}

// With settings already open on its shortcuts tab, a missing key switches that tab instead of
// opening a new window.
INSTANTIATE_TEST_SUITE_P(
    AppDelegate, GetTextTest,
    ::testing::Values(GetTextRow{"noKey", false, true, false, {"settings getText"}},
                      GetTextRow{"noKeySettingsOpen", false, true, true, {"settings shortcuts", "switched to getText"}},
                      GetTextRow{"noPermission", true, false, false, {"permissions"}}),
    RowName());

// A broken capturer ends its task, not the app: the next click captures again.
TEST_F(AppDelegateFixture, aThrowingCaptureLeavesTheNextClickWorking)
{
    // The capturer throws on its first call. Clearing the failure lets the second click finish as
    // cancelled.
    capturer.failure = std::make_exception_ptr(std::runtime_error("display gone"));
    launch();
    standInWindows();

    delegate->perform(MenuAction::takeScreenshot);
    ASSERT_TRUE(spinUntil([&] { return capturer.calls == 1; }));
    QCoreApplication::processEvents();

    capturer.failure = nullptr;
    delegate->perform(MenuAction::takeScreenshot);
    EXPECT_TRUE(spinUntil([&] { return capturer.calls == 2 && log.contains("send", "click: capture cancelled"); }));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(AppDelegateFixture, theReceivedFolderIsMadeWhenMissingBeforeItOpens)
{
    launch();

    delegate->perform(MenuAction::openReceivedFolder);

    // The folder is created on the spot, so the opener is handed a directory that exists.
    EXPECT_TRUE(QFileInfo(store.folder()).isDir());
    EXPECT_EQ(openedUrls, QList<QUrl>{QUrl::fromLocalFile(store.folder())});
    EXPECT_FALSE(log.anyContains(QStringLiteral("could not open the received folder")));
}

TEST_F(AppDelegateFixture, aReceivedFolderNothingOpensIsLogged)
{
    foldersOpen = false;
    launch();

    delegate->perform(MenuAction::openReceivedFolder);

    // The opener is called once. Its false answer is only logged.
    EXPECT_EQ(openedUrls, QList<QUrl>{QUrl::fromLocalFile(store.folder())});
    EXPECT_TRUE(log.contains(QStringLiteral("app"), QStringLiteral("could not open the received folder: nothing opened it")));
}

TEST_F(AppDelegateFixture, aReceivedFolderThatCannotBeMadeOpensNothingAndSaysWhy)
{
    // A file at the folder's path makes creating the folder fail.
    ASSERT_TRUE(writeFile(store.folder(), "not a folder"));
    launch();

    delegate->perform(MenuAction::openReceivedFolder);

    EXPECT_TRUE(openedUrls.isEmpty());
    const QStringList lines = log.messages("app").filter("could not make the received folder: ");
    ASSERT_EQ(lines.size(), 1);
    // The system's reason, not the path.
    EXPECT_FALSE(lines[0].contains(store.folder()));
    EXPECT_GT(lines[0].size(), QStringLiteral("could not make the received folder: ").size());
}

// --- Uninstall and shut-down ---

TEST_F(AppDelegateFixture, stopEverythingStopsTheWorkInOrderAndLeavesTheUninstallWindow)
{
    pair(macA, true);
    launch();
    standInWindows();
    ASSERT_TRUE(spinUntil([&] { return listening(); }));
    for (const MenuAction action : {MenuAction::pair, MenuAction::openSettings, MenuAction::showHistory,
                                    MenuAction::toggleClipboardWindow, MenuAction::checkForUpdates})
        delegate->perform(action);
    delegate->windows()->show(Window::permissions);
    // Opening the uninstall window closes the update window.
    delegate->perform(MenuAction::uninstall);
    ASSERT_EQ(opened.size(), 7);
    ASSERT_TRUE(spinUntil([&] { return !delegate->windows()->isOpen(Window::update); }));
    journal.entries.clear();
    log.clear();
    // Each journal entry written during stopEverything records whether the uninstall was known and
    // whether the receiver and the timer still ran.
    journal.state = [this] {
        return QStringLiteral("uninstalled %1, listening %2, timer %3")
            .arg(int(delegate->uninstalled()))
            .arg(int(listening()))
            .arg(int(dailyTimerRuns()));
    };

    delegate->stopEverything();
    journal.state = {};

    // What matters: each window closes with the uninstall already known (its closing then starts
    // nothing), and the receiver and the timer are gone before the shortcuts are let go.
    const QStringList closings = journal.entries.filter(QStringLiteral("closing "));
    // Five closings: the seven opened windows, less the update window, already closed, and the
    // uninstall window, which stays.
    EXPECT_EQ(closings.size(), 5) << journal.entries.join('\n').toStdString();
    for (const QString &closing : closings)
        EXPECT_TRUE(closing.contains(QStringLiteral("(uninstalled 1,"))) << closing.toStdString();
    EXPECT_EQ(journal.entries.filter(QStringLiteral("watch stopped")).size(), 1);
    // The empty shortcut map is applied last, after the receiver and the timer have stopped.
    EXPECT_EQ(journal.entries.value(journal.entries.size() - 1),
              QStringLiteral("shortcuts applied 0 (uninstalled 1, listening 0, timer 0)"));
    ASSERT_TRUE(spinUntil([&] { return !delegate->windows()->isOpen(Window::settings); }));
    EXPECT_TRUE(delegate->windows()->isOpen(Window::uninstall));
    EXPECT_FALSE(log.contains("app", "pairing changed"));
    EXPECT_EQ(advertising.live(), 0);
    // After stopEverything the receiver will not start again, unlike after a quit.
    EXPECT_EQ(await(delegate->receiver()->start()), ReceiverStart::notStarted());
}

// The system side of the uninstall, recording into the journal.
class JournalUninstall final : public UninstallSystem
{
public:
    // stopWork calls back into the delegate's stop. Only wipeSettings is journaled, so the test
    // can tell when the wipe ran.
    JournalUninstall(Journal &journal, std::function<void()> stopWork) : m_journal(journal), m_stop(std::move(stopWork)) {}
    void stopWork() override { m_stop(); }
    std::optional<QString> installerReceipt() override { return std::nullopt; }
    void turnOffLoginItem() override {}
    void resetPermissions() override {}
    void deleteKeys() override {}
    void deleteLeftovers() override {}
    void trashScreenshots() override {}
    void trashApp() override {}
    void wipeSettings() override { m_journal.note(QStringLiteral("settings wiped")); }

private:
    Journal &m_journal;
    std::function<void()> m_stop;
};

TEST_F(AppDelegateFixture, theUninstallLineRunsOneUninstallThatStopsEverythingAndWipesAtQuit)
{
    runsFromAppBundle = true;
    AppServices s = services();
    int made = 0;
    // Counts how many uninstall systems the delegate makes, to show there is one uninstall per
    // run.
    s.makeUninstallSystem = [this, &made](std::function<void()> stopWork) -> std::unique_ptr<UninstallSystem> {
        ++made;
        return std::make_unique<JournalUninstall>(journal, std::move(stopWork));
    };
    s.removeDeliveredNotices = [this] { journal.note(QStringLiteral("notices withdrawn")); };
    delegate = std::make_unique<AppDelegate>(std::move(s));
    delegate->applicationDidFinishLaunching();

    delegate->perform(MenuAction::uninstall);
    auto *window = qobject_cast<UninstallView *>(delegate->windows()->window(Window::uninstall));
    ASSERT_TRUE(window);
    journal.entries.clear();
    window->model()->uninstall();
    ASSERT_TRUE(spinUntil([&] { return window->model()->isDone(); }));
    EXPECT_TRUE(delegate->uninstalled());
    EXPECT_TRUE(journal.entries.contains(QStringLiteral("notices withdrawn")));
    // The uninstall itself does not wipe the settings. The wipe waits for the terminate that
    // follows the quit.
    EXPECT_FALSE(journal.entries.contains(QStringLiteral("settings wiped")));

    window->model()->quitTapped();
    EXPECT_EQ(terminations, 1);
    delegate->applicationWillTerminate();
    // A second terminate does not wipe again.
    delegate->applicationWillTerminate();
    EXPECT_EQ(journal.entries.count(QStringLiteral("settings wiped")), 1);
    EXPECT_EQ(made, 1);
}

TEST_F(AppDelegateFixture, afterAnUninstallOnlyQuitWorks)
{
    launch();
    standInWindows();
    delegate->stopEverything();
    journal.entries.clear();

    for (const MenuAction action :
         {MenuAction::takeScreenshot, MenuAction::getText, MenuAction::openReceivedFolder,
          MenuAction::toggleClipboardWindow, MenuAction::showHistory, MenuAction::pair, MenuAction::openSettings,
          MenuAction::toggleLoginItem, MenuAction::uninstall, MenuAction::checkForUpdates, MenuAction::showUpdate})
        delegate->perform(action);
    // Shortcut presses and the pairing's save report go through the delegate's own handlers, which
    // must now do nothing.
    press(ShortcutAction::takeScreenshot);
    press(ShortcutAction::getText);
    await(delegate->pairing()->afterSave()());
    QCoreApplication::processEvents();

    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(journal.entries.isEmpty());
    EXPECT_TRUE(openedUrls.isEmpty());
    EXPECT_EQ(screenPermission.checks, 0);
    EXPECT_EQ(capturer.calls, 0);
    EXPECT_FALSE(log.contains("app", "pairing changed"));
    EXPECT_EQ(terminations, 0);

    // Quit is the one action still honoured.
    delegate->perform(MenuAction::quit);
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppDelegateFixture, quittingStopsTheWatchAndTheReceiverButNotForGood)
{
    pair(macA, true);
    launch();
    ASSERT_TRUE(spinUntil([&] { return listening(); }));
    journal.entries.clear();
    log.clear();

    delegate->applicationWillTerminate();

    EXPECT_EQ(log.messages("app"), QStringList{"quitting"});
    EXPECT_EQ(journal.entries, QStringList{"watch stopped"});
    EXPECT_FALSE(listening());
    EXPECT_EQ(advertising.live(), 0);
    // A quit stops the receiver, but unlike an uninstall it leaves it able to start again.
    EXPECT_EQ(await(delegate->receiver()->start()).kind(), ReceiverStart::Case::started);
}

// The tasks the delegate started go on by themselves once it is gone and must not touch it.
TEST_F(AppDelegateFixture, tasksStillRunningWhenTheDelegateGoesEndQuietly)
{
    runsFromAppBundle = true;
    pair(macA, true);
    permissions.gate.close();
    capturer.gate.close();
    launch();
    standInWindows();
    delegate->perform(MenuAction::takeScreenshot);
    ASSERT_TRUE(spinUntil([&] { return capturer.calls == 1 && permissions.checks == 1; }));

    // Both the first-run permission check and the capture are held at their gates while the
    // delegate is destroyed. Opening the gates lets the tasks end, and they must open no window
    // and log no setup line.
    delegate.reset();
    permissions.gate.open();
    capturer.gate.open();
    QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone(10'000);
    QCoreApplication::processEvents();

    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(log.containsPrefix("app", "setup: "));
}

// --- Pairing changes ---

// The pairing's saving reports it (the pairing window's model hands `afterSave` to its host and
// joiner): the icon, the watch and the receiver follow the saved pairing at once.
TEST_F(AppDelegateFixture, aSavedPairingRefreshesTheIconTheWatchAndTheReceiver)
{
    // Both computers are visible to the screenshot service's finder, so each watch finds its
    // computer.
    finder.network.setMacs({FoundMac{macA, QStringLiteral("Studio"), {}}, FoundMac{macB, QStringLiteral("Desk"), {}}});
    launch();
    // Taken once and called after each settings change, as the pairing window's model would call
    // it.
    const ReceiverRestart afterSave = delegate->pairing()->afterSave();
    QSystemTrayIcon *tray = delegate->statusController()->trayIcon();
    // The unpaired icon's image, kept to tell when the icon changes.
    const QImage unpaired = tray->icon().pixmap(22, 22).toImage();
    ASSERT_TRUE(journal.entries.filter("watch").isEmpty());

    pair(macA, true);
    await(afterSave());

    EXPECT_TRUE(log.contains("app", "pairing changed"));
    EXPECT_EQ(journal.entries.filter("watch"), QStringList{"watch " + macA});
    EXPECT_TRUE(listening());
    EXPECT_TRUE(spinUntil([&] { return delegate->pairing()->pairedFound(); }));
    EXPECT_TRUE(spinUntil([&] { return tray->icon().pixmap(22, 22).toImage() != unpaired; }));

    journal.entries.clear();
    pair(macB, true);
    // Started but not yet awaited, so pairedFound can be read while the switch is under way.
    QCoro::Task<void> saving = afterSave();
    // Not found until the new watch says so.
    EXPECT_FALSE(delegate->pairing()->pairedFound());
    await(std::move(saving));
    EXPECT_EQ(journal.entries, (QStringList{"watch stopped", "watch " + macB}));
    EXPECT_TRUE(spinUntil([&] { return delegate->pairing()->pairedFound(); }));
    // The log names Studio because pair() saves that name for every id.
    EXPECT_TRUE(log.contains("receive", "listening for screenshots from Studio"));

    journal.entries.clear();
    // Unpairing stops the watch and the receiver and brings the unpaired icon back.
    settings.setPairedMac(std::nullopt);
    await(afterSave());
    EXPECT_EQ(journal.entries, QStringList{"watch stopped"});
    EXPECT_FALSE(delegate->pairing()->pairedFound());
    EXPECT_FALSE(listening());
    EXPECT_TRUE(spinUntil([&] { return tray->icon().pixmap(22, 22).toImage() == unpaired; }));
}

// Closing the pairing window is no news: what was saved was reported when it was saved.
TEST_F(AppDelegateFixture, closingThePairingWindowChangesNothing)
{
    pair(macA, true);
    launch();
    standInWindows();
    ASSERT_TRUE(spinUntil([&] { return listening(); }));
    delegate->perform(MenuAction::pair);
    journal.entries.clear();
    log.clear();

    delegate->windows()->window(Window::pairing)->close();
    ASSERT_TRUE(spinUntil([&] { return !delegate->windows()->isOpen(Window::pairing); }));
    QCoreApplication::processEvents();

    EXPECT_FALSE(log.contains("app", "pairing changed"));
    EXPECT_EQ(journal.entries, QStringList{"closing pairing"});
    EXPECT_TRUE(listening());
}

// Quit right after the join's connection came up: the other computer already acts on the hello and
// saves, so the quit lets the join end within its deadline, as Cancel does. Both computers end
// paired with one key, or (the other computer's save failed) neither; nothing restarts meanwhile.
struct QuitDuringJoinRow {
    const char *name;
    bool hostSaveSucceeds;
};

class QuitDuringJoinTest : public AppDelegateFixture, public ::testing::WithParamInterface<QuitDuringJoinRow>
{
};

TEST_P(QuitDuringJoinTest, endsAsTheOtherComputersSaveDid)
{
    const QuitDuringJoinRow &row = GetParam();
    // Computer A hosts on 127.0.0.1; its keyring holds its save until the quit has begun.
    SettingsStore hostSettings{QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    HeldKeyStore hostKeys;
    FakeAdvertising hostAdvertising;
    QList<PairingHostState> hostEnded;
    PairingHost host(hostSettings, hostKeys, ReceiverRestart(), QStringLiteral("Studio"), 60.0,
                     AppInfo::wrongCodesAllowed, QString::fromLatin1(AppInfo::pairingServiceType), 20.0,
                     [&hostEnded](PairingHostState state) { hostEnded.append(state); }, &hostAdvertising,
                     QHostAddress::LocalHost);
    const QString code = await(host.start());
    // The pairing finder points the joiner at the host's port on localhost.
    pairingFinder.setMacs(
        {FoundMac{hostSettings.deviceID(), QStringLiteral("Studio"), {Endpoint{QHostAddress::LocalHost, *host.port()}}}});

    launch();
    delegate->perform(MenuAction::pair);
    auto *model = delegate->windows()->window(Window::pairing)->findChild<PairViewModel *>();
    ASSERT_TRUE(model);
    model->select(PairViewModel::Tab::enterCode);
    model->setTypedCode(code);
    QCoro::Task<void> joining = model->pair();
    // The host's save is now held, so the join is past its search and waiting on the other side.
    ASSERT_TRUE(spinUntil([&] { return hostKeys.saving.load(); }));
    log.clear();

    delegate->applicationWillTerminate();
    EXPECT_FALSE(delegate->windows()->isOpen(Window::pairing));
    // Queued to the event loop, so the held save ends only during letStoppedWorkEnd's wait.
    QTimer::singleShot(0, &host, [&hostKeys, &row] { hostKeys.letGo(row.hostSaveSucceeds); });
    EXPECT_TRUE(delegate->letStoppedWorkEnd(QDeadlineTimer(10'000)));

    // On success each side holds the other's id and both hold the same key. On failure neither
    // side is paired and the host keeps no key.
    if (row.hostSaveSucceeds) {
        EXPECT_EQ(settings.pairedMac(), (PairedMac{hostSettings.deviceID(), QStringLiteral("Studio")}));
        ASSERT_TRUE(hostSettings.pairedMac());
        EXPECT_EQ(hostSettings.pairedMac()->id, settings.deviceID());
        ASSERT_TRUE(keys.key(hostSettings.deviceID()));
        EXPECT_EQ(keys.key(hostSettings.deviceID()), hostKeys.inner.key(settings.deviceID()));
    } else {
        EXPECT_EQ(settings.pairedMac(), std::nullopt);
        EXPECT_EQ(hostSettings.pairedMac(), std::nullopt);
        EXPECT_TRUE(hostKeys.inner.keys().isEmpty());
    }
    EXPECT_FALSE(log.contains("app", "pairing changed"));
    EXPECT_FALSE(listening());
    // The join task and the host are ended, so nothing of them is left for the fixture's
    // destructor.
    await(std::move(joining));
    host.cancel();
    ASSERT_TRUE(spinUntil([&] { return !hostEnded.isEmpty(); }));
}

INSTANTIATE_TEST_SUITE_P(AppDelegate, QuitDuringJoinTest,
                         ::testing::Values(QuitDuringJoinRow{"hostSaved", true}, QuitDuringJoinRow{"hostSaveFailed", false}),
                         RowName());

// A join still searching when the quit comes has said nothing to any host: it saves nothing, and the
// quit does not wait for it.
TEST_F(AppDelegateFixture, quittingDuringAJoinsSearchDoesNotWaitForIt)
{
    launch();
    delegate->perform(MenuAction::pair);
    auto *model = delegate->windows()->window(Window::pairing)->findChild<PairViewModel *>();
    ASSERT_TRUE(model);
    model->select(PairViewModel::Tab::enterCode);
    model->setTypedCode(QStringLiteral("123456"));
    QCoro::Task<void> joining = model->pair();
    // No computer is set in the pairing finder, so the join stays in its search.
    ASSERT_TRUE(spinUntil([&] { return pairingFinder.findAllCalls == 1; }));

    delegate->applicationWillTerminate();
    EXPECT_TRUE(delegate->letStoppedWorkEnd(QDeadlineTimer(10'000)));
    EXPECT_FALSE(log.contains("app", "waiting for a pairing under way to end"));
    await(std::move(joining));
    EXPECT_EQ(settings.pairedMac(), std::nullopt);
}

// --- A pairing under way when the app stops ---

// The fixture's services with other pairing keys.
AppServices withPairingKeys(AppServices s, KeyStore &pairingKeys)
{
    // Rebuilds the services positionally, in AppServices' field order, replacing only the pairing
    // keys. The callables and the status item are moved across.
    return AppServices{s.settings,
                       pairingKeys,
                       s.aiKeys,
                       s.store,
                       s.history,
                       s.clipboard,
                       s.notices,
                       std::move(s.requestNoticePermission),
                       s.loginItem,
                       s.capturer,
                       std::move(s.noteIconClicked),
                       s.screenPermission,
                       s.permissions,
                       s.screenshotFinder,
                       s.pairingFinder,
                       s.advertising,
                       std::move(s.makeShortcuts),
                       s.network,
                       s.runsFromAppBundle,
                       std::move(s.runningVersion),
                       std::move(s.openUrl),
                       std::move(s.terminate),
                       s.dailyInterval,
                       s.receiverAddress,
                       s.keyAccess,
                       std::move(s.executablePath),
                       std::move(s.updateWorkBase),
                       std::move(s.menuClosedWithoutAction),
                       std::move(s.makeUninstallSystem),
                       std::move(s.removeDeliveredNotices),
                       std::move(s.statusItem)};
}

// Quit while this computer's pairing window hosts and its keyring holds the save of a pairing the
// other computer joined: the quit lets the host end within its deadline, its done gone out, so the
// other computer ends as this one did.
struct QuitWhileHostingRow {
    const char *name;
    bool saveSucceeds;
};

class QuitWhileHostingTest : public AppDelegateFixture, public ::testing::WithParamInterface<QuitWhileHostingRow>
{
};

TEST_P(QuitWhileHostingTest, endsAsItsSaveDid)
{
    const QuitWhileHostingRow &row = GetParam();
    HeldKeyStore heldKeys;
    delegate = std::make_unique<AppDelegate>(withPairingKeys(services(), heldKeys));
    delegate->applicationDidFinishLaunching();
    delegate->perform(MenuAction::pair);
    auto *model = delegate->windows()->window(Window::pairing)->findChild<PairViewModel *>();
    ASSERT_TRUE(model);
    // open() starts hosting. The code shown in the waiting state is the one the joiner types.
    model->open();
    ASSERT_TRUE(spinUntil([&] { return model->showState().kind == PairShowState::Kind::waiting; }));
    const QString code = model->showState().value;
    std::optional<quint16> port;
    // The host's port is read from the advertisement of the pairing service type.
    for (const auto &made : advertising.made) {
        if (made && made->service.type == QString::fromLatin1(AppInfo::pairingServiceType))
            port = made->port;
    }
    ASSERT_TRUE(port);

    // The other computer joins on 127.0.0.1.
    SettingsStore joinerSettings{QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    MemoryKeyStore joinerKeys;
    ChangingMacFinding joinerFinder;
    // The joiner finds this computer on localhost at that port.
    joinerFinder.setMacs({FoundMac{settings.deviceID(), QStringLiteral("Here"), {Endpoint{QHostAddress::LocalHost, *port}}}});
    PairingJoiner joiner(joinerSettings, joinerKeys, ReceiverRestart(), QStringLiteral("Studio"), joinerFinder, 3.0,
                         20.0, 5.0);
    QCoro::Task<PairedMac> joining = joiner.join(code);
    ASSERT_TRUE(spinUntil([&] { return heldKeys.saving.load(); }));

    delegate->applicationWillTerminate();
    EXPECT_FALSE(delegate->windows()->isOpen(Window::pairing));
    // Queued to the delegate, so the held save ends inside letStoppedWorkEnd's wait.
    QTimer::singleShot(0, delegate.get(), [&heldKeys, &row] { heldKeys.letGo(row.saveSucceeds); });
    EXPECT_TRUE(delegate->letStoppedWorkEnd(QDeadlineTimer(10'000)));
    // What the quit left, before the event loop turns again.
    if (row.saveSucceeds) {
        EXPECT_EQ(settings.pairedMac(), (PairedMac{joinerSettings.deviceID(), QStringLiteral("Studio")}));
        EXPECT_TRUE(heldKeys.inner.key(joinerSettings.deviceID()));
    } else {
        EXPECT_EQ(settings.pairedMac(), std::nullopt);
    }

    std::optional<PairedMac> joined;
    // When the save fails, the join ends with a PairingError, which leaves joined empty.
    try {
        joined = await(std::move(joining));
    } catch (const PairingError &) {
    }
    EXPECT_EQ(joined.has_value(), row.saveSucceeds);
    EXPECT_EQ(joinerSettings.pairedMac().has_value(), row.saveSucceeds);
    if (row.saveSucceeds) {
        EXPECT_EQ(joinerKeys.key(settings.deviceID()), heldKeys.inner.key(joinerSettings.deviceID()));
    }
    EXPECT_FALSE(log.contains("app", "pairing changed"));
    // Removes the joiner's settings file after the test.
    QFile::remove(SettingsStore::fileFor(joinerSettings.domain()));
}

INSTANTIATE_TEST_SUITE_P(AppDelegate, QuitWhileHostingTest,
                         ::testing::Values(QuitWhileHostingRow{"saved", true}, QuitWhileHostingRow{"saveFailed", false}),
                         RowName());

// An uninstall whose keys step empties this computer's keyring.
class KeyRemovingUninstall final : public UninstallSystem
{
public:
    KeyRemovingUninstall(KeyStore &keys, QStringList accounts, std::function<void()> stopWork)
        : m_keys(keys), m_accounts(std::move(accounts)), m_stop(std::move(stopWork))
    {
    }
    void stopWork() override { m_stop(); }
    std::optional<QString> installerReceipt() override { return std::nullopt; }
    void turnOffLoginItem() override {}
    void resetPermissions() override {}
    // Removes each listed account, then records that the keys step ran.
    void deleteKeys() override
    {
        for (const QString &account : m_accounts)
            m_keys.remove(account);
        keysRemoved = true;
    }
    void deleteLeftovers() override {}
    void trashScreenshots() override {}
    void trashApp() override {}
    void wipeSettings() override {}

    bool keysRemoved = false;

private:
    KeyStore &m_keys;
    QStringList m_accounts;
    std::function<void()> m_stop;
};

// Uninstall while a join of this computer waits for the other computer's save: the uninstall's stop
// lets the join end within the quit's wait, or stops it for good once that has passed, before the
// keys step. Either way no key of the pairing is left here afterwards.
struct UninstallDuringJoinRow {
    const char *name;
    bool hostSavesDuringTheWait; // else only after the uninstall
};

class UninstallDuringJoinTest : public AppDelegateFixture,
                                public ::testing::WithParamInterface<UninstallDuringJoinRow>
{
};

TEST_P(UninstallDuringJoinTest, leavesNoKeyBehind)
{
    const UninstallDuringJoinRow &row = GetParam();
    SettingsStore hostSettings{QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    HeldKeyStore hostKeys;
    FakeAdvertising hostAdvertising;
    QList<PairingHostState> hostEnded;
    PairingHost host(hostSettings, hostKeys, ReceiverRestart(), QStringLiteral("Studio"), 60.0,
                     AppInfo::wrongCodesAllowed, QString::fromLatin1(AppInfo::pairingServiceType), 20.0,
                     [&hostEnded](PairingHostState state) { hostEnded.append(state); }, &hostAdvertising,
                     QHostAddress::LocalHost);
    const QString code = await(host.start());
    const QString hostID = hostSettings.deviceID();
    pairingFinder.setMacs({FoundMac{hostID, QStringLiteral("Studio"), {Endpoint{QHostAddress::LocalHost, *host.port()}}}});

    runsFromAppBundle = true;
    AppServices s = services();
    KeyRemovingUninstall *system = nullptr;
    // The uninstall removes the host's account from this computer's keys. The test keeps a pointer
    // to check that the keys step ran.
    s.makeUninstallSystem = [this, &system, hostID](std::function<void()> stopWork) -> std::unique_ptr<UninstallSystem> {
        auto made = std::make_unique<KeyRemovingUninstall>(keys, QStringList{hostID}, std::move(stopWork));
        system = made.get();
        return made;
    };
    delegate = std::make_unique<AppDelegate>(std::move(s));
    delegate->applicationDidFinishLaunching();
    delegate->perform(MenuAction::pair);
    auto *model = delegate->windows()->window(Window::pairing)->findChild<PairViewModel *>();
    ASSERT_TRUE(model);
    model->select(PairViewModel::Tab::enterCode);
    model->setTypedCode(code);
    QCoro::Task<void> joining = model->pair();
    ASSERT_TRUE(spinUntil([&] { return hostKeys.saving.load(); }));

    delegate->perform(MenuAction::uninstall);
    auto *window = qobject_cast<UninstallView *>(delegate->windows()->window(Window::uninstall));
    ASSERT_TRUE(window);
    // When the host saves during the wait, the join ends within the uninstall's stop. Otherwise
    // the stop ends it for good and the save comes later.
    if (row.hostSavesDuringTheWait)
        QTimer::singleShot(0, &host, [&hostKeys] { hostKeys.letGo(true); });
    window->model()->uninstall();
    ASSERT_TRUE(spinUntil([&] { return window->model()->isDone(); }));
    ASSERT_TRUE(system && system->keysRemoved);
    EXPECT_EQ(keys.key(hostID), std::nullopt);

    // Lets go a save still held in the second row. A save that lands after the uninstall must not
    // bring a key back.
    hostKeys.letGo(true);
    await(std::move(joining));
    ASSERT_TRUE(spinUntil([&] { return !hostEnded.isEmpty(); }));
    BlockingCalls::waitForEveryPool(QDeadlineTimer(10'000));
    QCoreApplication::processEvents();
    EXPECT_EQ(keys.key(hostID), std::nullopt) << "a key of the pairing came back after the uninstall";
    // The pairing stays saved only when it finished during the uninstall's wait. Its key is gone
    // either way.
    EXPECT_EQ(settings.pairedMac().has_value(), row.hostSavesDuringTheWait);
    QFile::remove(SettingsStore::fileFor(hostSettings.domain()));
}

INSTANTIATE_TEST_SUITE_P(AppDelegate, UninstallDuringJoinTest,
                         ::testing::Values(UninstallDuringJoinRow{"hostSavesDuringTheWait", true},
                                           UninstallDuringJoinRow{"hostStillSaving", false}),
                         RowName());

} // namespace
