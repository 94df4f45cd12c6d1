#include "platform/SystemFocus.h"

#include "DesktopSkip.h"
#include "LogCapture.h"
#include "TestAsync.h"
#include "XTestClient.h"

#include "shell/FocusKeepingCapturer.h"
#include "shell/StatusItemController.h"

#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>

using namespace kelvandrum;
using kelvandrum::test::await;
using kelvandrum::test::LogCapture;
using kelvandrum::test::spinUntil;

namespace {

// A window of another application; ends with the object (or with the test binary).
class TestWindow
{
public:
    TestWindow(const QString &name, bool tool)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(environment);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral(KELVANDRUM_FOCUS_TEST_WINDOW),
                        {name, tool ? QStringLiteral("tool") : QStringLiteral("regular")});
        m_process.waitForStarted(5000);
    }
    ~TestWindow()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    qint32 pid() const { return qint32(m_process.processId()); }

private:
    QProcess m_process;
};

bool frontIs(SystemFocus &focus, qint32 pid)
{
    return spinUntil([&] {
        const auto front = focus.frontmost();
        return front && front->processID == pid;
    });
}

class SystemFocusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!focus.frontmost().has_value() && qEnvironmentVariableIsEmpty("DISPLAY"))
            KELVANDRUM_SKIP_WITHOUT_DESKTOP("no X display");
    }
    SystemFocus focus;
};

// Waits inside a capture until the condition holds; a guard ends the wait.
QCoro::Task<bool> waitUntil(std::function<bool()> condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            co_return true;
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(10);
        co_await tick;
    }
    co_return false;
}

// Stands for the screenshot tool: while it runs, another program brings `intruder` to the front;
// the capture ends once `until` holds.
class IntrudingCapturer final : public ScreenCapturing
{
public:
    IntrudingCapturer(FrontApp intruder, std::function<bool()> until)
        : m_intruder(std::move(intruder))
        , m_until(std::move(until))
    {
    }
    bool reached = false;
    QCoro::Task<CaptureResult> capture() override
    {
        // A connection of its own, as another program would have.
        SystemFocus other;
        other.giveFocusBack(m_intruder);
        reached = co_await waitUntil(m_until);
        co_return CaptureResult(CaptureResults::Screenshot{"png"});
    }

private:
    FrontApp m_intruder;
    std::function<bool()> m_until;
};

bool isFront(SystemFocus &focus, qint32 pid)
{
    const auto front = focus.frontmost();
    return front && front->processID == pid;
}

} // namespace

TEST_F(SystemFocusTest, theFrontAppAndItsActivationsAreSeen)
{
    TestWindow editor(QStringLiteral("Editor"), false);
    ASSERT_TRUE(frontIs(focus, editor.pid()));
    EXPECT_EQ(focus.frontmost(), (FrontApp{editor.pid(), QStringLiteral("Editor"), true}));

    std::vector<FrontApp> seen, seenByStopped;
    const auto stop = focus.observeActivations([&](const FrontApp &app) { seen.push_back(app); });
    auto stopOther = focus.observeActivations([&](const FrontApp &app) { seenByStopped.push_back(app); });
    stopOther();
    stopOther();

    TestWindow tool(QStringLiteral("Clip Tool"), true);
    ASSERT_TRUE(spinUntil([&] { return !seen.empty() && seen.back().processID == tool.pid(); }));
    EXPECT_EQ(seen.back(), (FrontApp{tool.pid(), QStringLiteral("Clip Tool"), false}));
    EXPECT_TRUE(seenByStopped.empty());
    stop();
}

TEST_F(SystemFocusTest, theFocusGoesBackToTheApp)
{
    TestWindow editor(QStringLiteral("Editor"), false);
    ASSERT_TRUE(frontIs(focus, editor.pid()));
    const FrontApp editorApp = *focus.frontmost();
    TestWindow browser(QStringLiteral("Browser"), false);
    ASSERT_TRUE(frontIs(focus, browser.pid()));

    std::vector<FrontApp> seen;
    const auto stop = focus.observeActivations([&](const FrontApp &app) { seen.push_back(app); });
    // An application that has gone away: nothing happens.
    focus.giveFocusBack(FrontApp{999999, QStringLiteral("Gone"), true});
    focus.giveFocusBack(editorApp);
    ASSERT_TRUE(frontIs(focus, editor.pid()));
    ASSERT_TRUE(spinUntil([&] { return !seen.empty() && seen.back().processID == editor.pid(); }));
    // Only the two windows there are took turns (the browser's own activation may still have been
    // on its way when the watch began).
    for (const FrontApp &app : seen)
        EXPECT_TRUE(app.processID == editor.pid() || app.processID == browser.pid()) << app.processID;
    stop();
}

TEST_F(SystemFocusTest, aCaptureGivesTheFocusBackToTheAppTheUserWasIn)
{
    TestWindow browser(QStringLiteral("Browser"), false);
    ASSERT_TRUE(frontIs(focus, browser.pid()));
    const FrontApp browserApp = *focus.frontmost();
    TestWindow editor(QStringLiteral("Editor"), false);
    ASSERT_TRUE(frontIs(focus, editor.pid()));

    LogCapture log;
    // During the capture the browser jumps to the front and stays there.
    IntrudingCapturer inner(browserApp, [&] { return isFront(focus, browser.pid()); });
    FocusKeepingCapturer capturer(inner, focus, qint32(QCoreApplication::applicationPid()));
    EXPECT_EQ(await(capturer.capture()), CaptureResult(CaptureResults::Screenshot{"png"}));
    EXPECT_TRUE(inner.reached);
    EXPECT_TRUE(log.contains("capture", "capture focus: remembered Editor, the front app when the capture started"));
    EXPECT_TRUE(log.contains("capture", "capture focus: remembered Editor, restored: yes"));
    EXPECT_TRUE(frontIs(focus, editor.pid()));
}

TEST_F(SystemFocusTest, aMenuBarAppGetsTheFocusBackAsSoonAsARegularAppTakesIt)
{
    TestWindow browser(QStringLiteral("Browser"), false);
    ASSERT_TRUE(frontIs(focus, browser.pid()));
    const FrontApp browserApp = *focus.frontmost();
    TestWindow tool(QStringLiteral("Clip Tool"), true);
    ASSERT_TRUE(frontIs(focus, tool.pid()));

    LogCapture log;
    const QString early = QStringLiteral("capture focus: gave focus back early to Clip Tool after Browser came to the front");
    // The browser jumps in front during the capture; the capture ends once the tool has the front again.
    IntrudingCapturer inner(browserApp, [&] { return log.contains("capture", early) && isFront(focus, tool.pid()); });
    FocusKeepingCapturer capturer(inner, focus, qint32(QCoreApplication::applicationPid()));
    capturer.noteIconClicked();
    EXPECT_TRUE(log.contains("capture", "capture focus: noted Clip Tool at the click on the icon"));
    EXPECT_EQ(await(capturer.capture()), CaptureResult(CaptureResults::Screenshot{"png"}));
    EXPECT_TRUE(inner.reached) << log.messages("capture").join('|').toStdString();
    EXPECT_TRUE(log.contains("capture", "capture focus: remembered Clip Tool, the front app at the click on the icon"));
    EXPECT_TRUE(frontIs(focus, tool.pid()));
}

// Stands for the screenshot tool: takes its picture at once.
class QuickCapturer final : public ScreenCapturing
{
public:
    QCoro::Task<CaptureResult> capture() override { co_return CaptureResult(CaptureResults::Screenshot{"png"}); }
};

// The tray menu opened over the editor, then closed; the user goes to the browser and takes a
// screenshot by shortcut. A menu closed without an action leaves no note behind: the capture keeps
// the window in front at its own start. A line chosen in the menu keeps the note of its opening.
TEST_F(SystemFocusTest, aMenuClosedWithoutAnActionLeavesNoNoteForALaterCapture)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    test::XTestClient keyboard;
    ASSERT_TRUE(keyboard.isConnected());
    TestWindow browser(QStringLiteral("Browser"), false);
    ASSERT_TRUE(frontIs(focus, browser.pid()));
    const FrontApp browserApp = *focus.frontmost();
    TestWindow editor(QStringLiteral("Editor"), false);
    ASSERT_TRUE(frontIs(focus, editor.pid()));
    const FrontApp editorApp = *focus.frontmost();

    struct Row {
        const char *name;
        std::vector<std::uint8_t> keys; // typed into the open menu
        bool chosen;
        const char *remembered;
    };
    const Row rows[] = {
        {"escape", {test::XTestClient::escapeKey}, false,
         "capture focus: remembered Browser, the front app when the capture started"},
        {"a line chosen", {test::XTestClient::downKey, test::XTestClient::returnKey}, true,
         "capture focus: remembered Editor, the front app at the click on the icon"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The editor is in front when the menu opens.
        focus.giveFocusBack(editorApp);
        ASSERT_TRUE(frontIs(focus, editor.pid()));

        LogCapture log;
        QuickCapturer inner;
        FocusKeepingCapturer capturer(inner, focus, qint32(QCoreApplication::applicationPid()));
        QList<MenuAction> performed;
        StatusItemController controller(
            [] { return QList<MenuLine>{MenuLine::item(MenuAction::takeScreenshot, QStringLiteral("Take screenshot"))}; },
            [&performed](MenuAction action) { performed.append(action); }, [&capturer] { capturer.noteIconClicked(); });
        controller.setOnMenuClosedWithoutAction([&capturer] { capturer.dropIconNote(); });

        // The click on the icon, as the tray reports it.
        emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
        // Open, and holding the keyboard as a popup menu does, so that the keys reach it.
        ASSERT_TRUE(spinUntil([&] {
            return controller.openMenuForTesting() && controller.openMenuForTesting()->isVisible()
                && keyboard.keyboardHeldByAnother();
        }));
        EXPECT_TRUE(log.contains("capture", "capture focus: noted Editor at the click on the icon"));
        for (const std::uint8_t key : row.keys)
            keyboard.tap({}, key);
        ASSERT_TRUE(spinUntil([&] { return !controller.openMenuForTesting(); }));
        ASSERT_TRUE(spinUntil([&] { return performed.isEmpty() != row.chosen; }));
        // Whatever the closing queued has run.
        QCoreApplication::processEvents();

        if (!row.chosen) {
            // The user moves to the browser (another program brings it to the front).
            SystemFocus other;
            other.giveFocusBack(browserApp);
            ASSERT_TRUE(frontIs(focus, browser.pid()));
        }
        EXPECT_EQ(await(capturer.capture()), CaptureResult(CaptureResults::Screenshot{"png"}));
        EXPECT_TRUE(log.contains("capture", QString::fromLatin1(row.remembered)))
            << log.messages("capture").join('|').toStdString();
        EXPECT_TRUE(frontIs(focus, row.chosen ? editor.pid() : browser.pid()));
    }
}
