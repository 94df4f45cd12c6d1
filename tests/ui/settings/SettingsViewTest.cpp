#include "settings/SettingsView.h"
#include "settings/SettingsViewModel.h"

#include "base/KeyStore.h"
#include "base/SettingsStore.h"

#include "FailingKeyStore.h"
#include "FakeShortcutRegistrar.h"
#include "TestAsync.h"
#include "XTestClient.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::spinUntil;
using kelvandrum::test::XTestClient;

namespace {

constexpr std::uint8_t sKey = 39, escapeKey = 9, returnKey = 36;

// The settings window as the user meets it: real key presses through XTEST, clicks on its buttons.
class SettingsViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(keys.isConnected());
    }
    void open(KeyStore &store, SettingsTab tab = SettingsTab::shortcuts)
    {
        auto *model = new SettingsViewModel(settings, store, shortcuts, {}, tab);
        view = std::make_unique<SettingsView>(model, [this] { ++closes; });
        view->show();
        view->activateWindow();
        ASSERT_TRUE(spinUntil([&] { return view->isActiveWindow() && model->isLoaded(); }));
    }
    void record(ShortcutAction action)
    {
        QTest::mouseClick(view->shortcutBox(action), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return view->model()->recording() == action && QApplication::focusWidget(); }));
    }

    SettingsStore settings{QStringLiteral("com.ostravelmund.kelvandrum.tests.") + QUuid::createUuid().toString(QUuid::Id128)};
    MemoryKeyStore memoryKeys;
    test::FakeShortcutRegistrar shortcuts;
    XTestClient keys;
    std::unique_ptr<SettingsView> view;
    int closes = 0;
};

TEST_F(SettingsViewTest, aBoxShowsTheTypedShortcutAsTheDesktopSpellsIt)
{
    open(memoryKeys);
    EXPECT_EQ(view->shortcutBox(ShortcutAction::takeScreenshot)->text(), QStringLiteral("Click to set"));
    record(ShortcutAction::takeScreenshot);
    EXPECT_EQ(view->shortcutBox(ShortcutAction::takeScreenshot)->text(), QStringLiteral("Type a shortcut\u2026"));
    EXPECT_EQ(shortcuts.paused, 1);
    keys.tap({XTestClient::controlKey, XTestClient::altKey}, sKey);
    ASSERT_TRUE(spinUntil([&] { return !view->model()->recording(); }));
    EXPECT_EQ(view->shortcutBox(ShortcutAction::takeScreenshot)->text(), QStringLiteral("Ctrl+Alt+S"));
    EXPECT_EQ(shortcuts.paused, 0);
}

TEST_F(SettingsViewTest, returnAndEscapeWhileRecordingPressNeitherSaveNorCancel)
{
    open(memoryKeys);
    record(ShortcutAction::getText);
    keys.tap({}, returnKey);
    ASSERT_TRUE(spinUntil([&] { return view->errorLabel()->isVisible(); }));
    EXPECT_EQ(view->errorLabel()->text(), SettingsText::needsModifier()) << "Return was a key to record";
    keys.tap({}, escapeKey);
    ASSERT_TRUE(spinUntil([&] { return !view->model()->recording(); }));
    QTest::qWait(100);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(shortcuts.applied.isEmpty()) << "Save was not pressed";
    EXPECT_EQ(view->shortcutBox(ShortcutAction::getText)->text(), QStringLiteral("Click to set"));
    // Idle again, Escape is the Cancel button.
    keys.tap({}, escapeKey);
    ASSERT_TRUE(spinUntil([&] { return closes == 1; }));
}

TEST_F(SettingsViewTest, aFailingSaveStaysOpenOnGetText)
{
    test::FailingKeyStore failing;
    open(failing, SettingsTab::shortcuts);
    view->model()->setTab(SettingsTab::getText);
    view->keyField()->setFocus();
    QTest::keyClicks(view->keyField(), QStringLiteral("sk-typed"));
    EXPECT_EQ(view->model()->key(), QStringLiteral("sk-typed"));
    view->model()->setTab(SettingsTab::shortcuts);
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return view->errorLabel()->isVisible(); }));
    EXPECT_EQ(view->errorLabel()->text(), QStringLiteral("Couldn't save the key. Try again."));
    EXPECT_EQ(view->model()->tab(), SettingsTab::getText);
    EXPECT_TRUE(view->keyField()->isVisible()) << "the Get text tab is shown";
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(view->keyField()->echoMode(), QLineEdit::Password);
}

TEST_F(SettingsViewTest, aSuccessfulSaveCloses)
{
    open(memoryKeys, SettingsTab::getText);
    QTest::keyClicks(view->keyField(), QStringLiteral("sk-good"));
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return closes == 1; }));
    EXPECT_EQ(memoryKeys.keys().value(QStringLiteral("openai")), QByteArray("sk-good"));
    EXPECT_TRUE(view->keyField()->text().isEmpty());
}

} // namespace

namespace {

TEST_F(SettingsViewTest, closingWhileRecordingResumesTheShortcuts)
{
    open(memoryKeys);
    record(ShortcutAction::takeScreenshot);
    EXPECT_EQ(shortcuts.paused, 1);
    view->close();
    EXPECT_EQ(shortcuts.paused, 0);
    EXPECT_EQ(shortcuts.calls, (QStringList{QStringLiteral("pause"), QStringLiteral("resume")}));
}

} // namespace
