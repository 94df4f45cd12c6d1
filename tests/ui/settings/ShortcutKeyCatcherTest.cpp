/*
 * Tests ShortcutKeyCatcher on an X display with XTEST presses, in a window holding a line edit,
 * the catcher and a Super+Q window shortcut. While recording, the catcher takes the focus, reports
 * each key as a code and modifier set through its onKey callback, keeps Tab and the window
 * shortcut from acting, and reports Escape only through onEscape; when idle it lets keys through
 * to the field and the shortcut. A plain A typed last serves as a marker: once it arrives, every
 * key typed before it has been handled.
 */
#include "settings/ShortcutKeyCatcher.h"

#include "TestAsync.h"
#include "XTestClient.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::spinUntil;
using kelvandrum::test::XTestClient;

namespace {

// X key codes tapped through XTEST.
constexpr std::uint8_t qKey = 24, escapeKey = 9, tabKey = 23, returnKey = 36;
// Codes the catcher is expected to report.
constexpr std::uint16_t macA = 0, macQ = 12, macTab = 48, macReturn = 36;
using Mods = Shortcut::Modifiers;

// One onKey call, with the modifiers as their raw value; the defaulted == lets whole report lists
// be compared.
struct Report {
    std::uint16_t keyCode;
    std::int64_t modifiers;
    friend bool operator==(const Report &, const Report &) = default;
};

// A window as the settings window has one: a text field, a catcher, and a window shortcut that a
// recorded key must not fire.
class KeyCatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(keys.isConnected());
        auto *layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        catcher = new ShortcutKeyCatcher(&window);
        catcher->setFixedSize(100, 20);
        layout->addWidget(field);
        layout->addWidget(catcher);
        catcher->setOnKey([this](std::uint16_t code, Mods modifiers) { reports.append({code, modifiers.rawValue}); });
        catcher->setOnEscape([this] { ++escapes; });
        auto *quit = new QAction(&window);
        // Qt's Meta modifier is the Super key on X11, so this is the Super+Q that a recording must
        // swallow.
        quit->setShortcut(QKeySequence(Qt::MetaModifier | Qt::Key_Q));
        quit->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(quit, &QAction::triggered, [this] { ++actionFired; });
        window.addAction(quit);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(spinUntil([&] { return window.isActiveWindow(); }));
        // The field starts with the focus, so idle keys land in it.
        field->setFocus();
    }
    // Types the marker (plain A) and waits until it has arrived where it goes, so every key typed
    // before it has been handled too.
    bool marker(bool recording)
    {
        keys.tap({}, XTestClient::aKey);
        if (recording)
            return spinUntil([&] { return !reports.isEmpty() && reports.last() == Report{macA, 0}; });
        // When idle, the marker arrives as text typed in the field.
        return spinUntil([&] { return field->text().endsWith(u'a'); });
    }

    XTestClient keys;
    QWidget window;
    QLineEdit *field = nullptr;
    ShortcutKeyCatcher *catcher = nullptr;
    QList<Report> reports;
    int escapes = 0;
    int actionFired = 0;
};

TEST_F(KeyCatcherTest, recordingReportsStoredCodesAndModifiers)
{
    catcher->setRecording(true);
    ASSERT_TRUE(spinUntil([&] { return catcher->hasFocus(); }));
    keys.tap({XTestClient::controlKey, XTestClient::shiftKey}, XTestClient::aKey);
    // Shift alone.
    keys.key(XTestClient::shiftKey, true);
    keys.key(XTestClient::shiftKey, false);
    // Flushes the XTEST requests to the server.
    keys.sync();
    keys.tap({XTestClient::superKey}, qKey);
    keys.tap({}, tabKey);
    keys.tap({XTestClient::altKey}, returnKey);
    ASSERT_TRUE(marker(true));
    // Super is reported as command and Alt as option, in the order the keys were typed.
    EXPECT_EQ(reports, (QList<Report>{{macA, Mods::control | Mods::shift},
                                      {macQ, Mods::command},
                                      {macTab, 0},
                                      {macReturn, Mods::option},
                                      {macA, 0}}));
    EXPECT_EQ(actionFired, 0) << "Super+Q reached the catcher, not the window's shortcut";
    EXPECT_TRUE(catcher->hasFocus()) << "Tab moved no focus";
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(escapes, 0);
}

TEST_F(KeyCatcherTest, escapeOnlyEndsTheRecording)
{
    catcher->setRecording(true);
    ASSERT_TRUE(spinUntil([&] { return catcher->hasFocus(); }));
    // Escape ends recording even with Ctrl held.
    keys.tap({XTestClient::controlKey}, escapeKey);
    ASSERT_TRUE(spinUntil([&] { return escapes == 1; }));
    ASSERT_TRUE(marker(true));
    // The marker is still reported after Escape, so the catcher itself stays recording; ending it
    // is left to the onEscape handler.
    EXPECT_EQ(reports, (QList<Report>{{macA, 0}})) << "Escape never reaches onKey";
}

TEST_F(KeyCatcherTest, idlePassesEveryKey)
{
    catcher->setRecording(true);
    ASSERT_TRUE(spinUntil([&] { return catcher->hasFocus(); }));
    catcher->setRecording(false);
    // Stopping the recording gives up the catcher's focus.
    EXPECT_FALSE(catcher->hasFocus());
    field->setFocus();
    keys.tap({XTestClient::superKey}, qKey);
    ASSERT_TRUE(spinUntil([&] { return actionFired == 1; }));
    ASSERT_TRUE(marker(false));
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(escapes, 0);
}

TEST_F(KeyCatcherTest, leavingRecordingLeavesAnotherWidgetsFocusAlone)
{
    catcher->setRecording(true);
    ASSERT_TRUE(spinUntil([&] { return catcher->hasFocus(); }));
    field->setFocus();
    catcher->setRecording(false);
    // The field took the focus during the recording, and stopping the recording must not move it.
    EXPECT_TRUE(field->hasFocus());
}

} // namespace
