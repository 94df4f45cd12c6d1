/*
 * Drives the real SettingsView on an X display: clicks go through QTest, key presses through
 * XTEST, so that they pass the window system and the focus handling as a user's presses would.
 * Each test builds a new model and view over a per-test settings domain, a memory, failing or
 * unwritable store and the fake shortcut registrar, and waits until the view holds the server's
 * focus before it types. The tests cover the text and accessible state of the shortcut boxes,
 * Return and Escape during recording, failing and successful saves, which button Return presses
 * for each focus, keys on the open model list, and resuming the shortcuts on close.
 */
#include "settings/SettingsView.h"
#include "settings/SettingsViewModel.h"

#include "base/KeyStore.h"
#include "base/SettingsStore.h"

#include "FailingKeyStore.h"
#include "FakeShortcutRegistrar.h"
#include "QtPrinters.h"
#include "TestAsync.h"
#include "UnwritableSettings.h"
#include "../XInput.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUuid>

#include <functional>

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::spinUntil;
using kelvandrum::test::XTestClient;

namespace {

// X key code tapped with Ctrl+Alt; the box is then expected to read "Ctrl+Alt+S".
constexpr std::uint8_t sKey = 39;
using test::escapeKey;
using test::returnKey;

// The settings window as the user meets it: real key presses through XTEST, clicks on its buttons.
class SettingsViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // XTEST input and server focus need the xcb platform; on any other platform the test is
        // skipped.
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display";
        // On xcb, a missing XTEST connection fails the test rather than skipping it.
        ASSERT_TRUE(keys.isConnected());
    }
    void open(KeyStore &store, SettingsTab tab = SettingsTab::shortcuts) { open(store, tab, settings); }
    void open(KeyStore &store, SettingsTab tab, SettingsStore &on)
    {
        // The URL opener is an empty std::function; no test here opens a link.
        auto *model = new SettingsViewModel(on, store, shortcuts, {}, tab);
        // The view's close callback only counts closes, so the tests can check whether Cancel or
        // Save ran.
        view = std::make_unique<SettingsView>(model, [this] { ++closes; });
        view->show();
        view->activateWindow();
        ASSERT_TRUE(spinUntil([&] { return view->isActiveWindow() && model->isLoaded(); }));
        // Keys typed through XTEST go to the window that holds the X server's focus, which can
        // differ from Qt's active window.
        ASSERT_TRUE(test::serverFocusOn(keys, *view));
    }
    void record(ShortcutAction action)
    {
        // A click on a box starts its recording; the wait also needs a focus widget, the one that
        // will take the typed keys.
        QTest::mouseClick(view->shortcutBox(action), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return view->model()->recording() == action && QApplication::focusWidget(); }));
    }

    SettingsStore settings{QStringLiteral("com.ostravelmund.kelvandrum.tests.") + QUuid::createUuid().toString(QUuid::Id128)};
    MemoryKeyStore memoryKeys;
    test::FakeShortcutRegistrar shortcuts;
    // The XTEST client, not the key store, which is memoryKeys.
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
    // Recording pauses the global shortcuts once, and recording the key resumes them.
    EXPECT_EQ(shortcuts.paused, 1);
    keys.tap({XTestClient::controlKey, XTestClient::altKey}, sKey);
    ASSERT_TRUE(spinUntil([&] { return !view->model()->recording(); }));
    EXPECT_EQ(view->shortcutBox(ShortcutAction::takeScreenshot)->text(), QStringLiteral("Ctrl+Alt+S"));
    EXPECT_EQ(shortcuts.paused, 0);
}

// What a box shows, as the eye and assistive tools get it: the text as its accessible description
// beside its name, and an outline in the highlight colour while it records. Save is marked as the
// button Return presses.
TEST_F(SettingsViewTest, aBoxShowsItsStateToTheEyeAndToAssistiveTools)
{
    open(memoryKeys);
    EXPECT_TRUE(view->saveButton()->isDefault());
    EXPECT_FALSE(view->cancelButton()->isDefault());
    QPushButton *box = view->shortcutBox(ShortcutAction::takeScreenshot);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(accessible, nullptr);
    // Samples the pixel one in from the left edge, halfway down, and compares it with the
    // palette's Highlight colour.
    const auto outlined = [&] {
        const QImage look = box->grab().toImage();
        const QColor edge = look.pixelColor(1, look.height() / 2);
        return edge == box->palette().color(QPalette::Highlight);
    };
    struct Step {
        const char *what;
        std::function<void()> act;
        QString shown;
        bool outline;
    };
    const Step steps[] = {
        {"idle", [] {}, QStringLiteral("Click to set"), false},
        {"recording", [&] { record(ShortcutAction::takeScreenshot); }, QStringLiteral("Type a shortcut\u2026"), true},
        {"recorded",
         [&] {
             keys.tap({XTestClient::controlKey, XTestClient::altKey}, sKey);
             ASSERT_TRUE(spinUntil([&] { return !view->model()->recording(); }));
         },
         QStringLiteral("Ctrl+Alt+S"), false},
    };
    // The steps run in order, each starting from the state the one before left; SCOPED_TRACE names
    // the failing step.
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Take screenshot"));
        EXPECT_EQ(accessible->text(QAccessible::Description), step.shown);
        EXPECT_EQ(outlined(), step.outline);
    }
}

TEST_F(SettingsViewTest, returnAndEscapeWhileRecordingPressNeitherSaveNorCancel)
{
    open(memoryKeys);
    record(ShortcutAction::getText);
    // While recording, Return is a key to record, not the Save button, so it only raises the
    // needs-modifier error and the recording goes on.
    keys.tap({}, returnKey);
    ASSERT_TRUE(spinUntil([&] { return view->errorLabel()->isVisible(); }));
    EXPECT_EQ(view->errorLabel()->text(), SettingsText::needsModifier()) << "Return was a key to record";
    keys.tap({}, escapeKey);
    ASSERT_TRUE(spinUntil([&] { return !view->model()->recording(); }));
    // Gives a wrongly pressed Cancel or Save time to fire before the checks.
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
    // Opens on Shortcuts and switches tabs by hand, so that the move back to Get text can only
    // come from the failed save.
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
    // The key field hides what is typed.
    EXPECT_EQ(view->keyField()->echoMode(), QLineEdit::Password);
}

TEST_F(SettingsViewTest, aSaveTheSettingsFileRefusesStaysOpenWithTheErrorLine)
{
    test::UnwritableSettings unwritable;
    SettingsStore unwritableSettings(unwritable.domain);
    open(memoryKeys, SettingsTab::shortcuts, unwritableSettings);
    record(ShortcutAction::takeScreenshot);
    keys.tap({XTestClient::controlKey, XTestClient::altKey}, sKey);
    ASSERT_TRUE(spinUntil([&] { return !view->model()->recording(); }));
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return view->errorLabel()->isVisible(); }));
    EXPECT_EQ(view->errorLabel()->text(), QStringLiteral("Couldn't save the settings. Try again."));
    QTest::qWait(100);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->shortcutBox(ShortcutAction::takeScreenshot)->text(), QStringLiteral("Ctrl+Alt+S")) << "the draft stays";
    // Nothing works for this run only: the shortcuts registered are the stored ones (none).
    ASSERT_FALSE(shortcuts.applied.isEmpty());
    EXPECT_TRUE(shortcuts.applied.last().isEmpty());
    EXPECT_EQ(unwritableSettings.shortcut(ShortcutAction::takeScreenshot), std::nullopt);
}

TEST_F(SettingsViewTest, aSuccessfulSaveCloses)
{
    open(memoryKeys, SettingsTab::getText);
    QTest::keyClicks(view->keyField(), QStringLiteral("sk-good"));
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return closes == 1; }));
    EXPECT_EQ(memoryKeys.keys().value(QStringLiteral("openai")), QByteArray("sk-good"));
    // A saved key empties the field.
    EXPECT_TRUE(view->keyField()->text().isEmpty());
}

// Return presses the focused button, as Linux desktops do; Save is the button it presses only while
// no other button has the focus.
struct ReturnCase {
    const char *name;
    // Takes the focus before Return; none: the key field keeps it.
    QWidget *(*focused)(SettingsView &view);
    // Whether the changed model id reaches the settings store.
    bool saves;
    bool closes;
    // Whether Return starts a recording instead of pressing a button.
    bool records;
};

class SettingsViewReturnTest : public SettingsViewTest, public ::testing::WithParamInterface<ReturnCase>
{
};

TEST_P(SettingsViewReturnTest, returnPressesTheFocusedButton)
{
    const ReturnCase &row = GetParam();
    open(memoryKeys, SettingsTab::getText);
    // Picks a model id other than the saved one, e.g. models[1] when models[0] is saved, so a save
    // shows as the stored id changing.
    const QString saved = settings.model(view->model()->service());
    const QList<AIModel> models = view->model()->models();
    ASSERT_GE(models.size(), 2);
    const QString other = models[0].id == saved ? models[1].id : models[0].id;
    view->model()->setModelID(other);
    if (row.focused) {
        QWidget *target = row.focused(*view);
        // Focus as if it came by Tab.
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(spinUntil([&] { return target->hasFocus(); }));
        // While another button has the focus, Save must not be drawn as the default button.
        if (target != view->saveButton()) {
            EXPECT_FALSE(view->saveButton()->isDefault()) << "Save looks like the button Return presses";
        }
    } else {
        // Opening on the Get text tab leaves the focus in the key field, where Return presses
        // Save.
        ASSERT_TRUE(view->keyField()->hasFocus());
        EXPECT_TRUE(view->saveButton()->isDefault());
    }

    keys.tap({}, returnKey);
    if (row.closes) {
        ASSERT_TRUE(spinUntil([&] { return closes == 1; }));
    }
    if (row.records) {
        ASSERT_TRUE(spinUntil([&] { return view->model()->recording().has_value(); }));
    }
    // A wrong press would have its click land within this wait.
    QTest::qWait(300);
    EXPECT_EQ(closes, row.closes ? 1 : 0);
    EXPECT_EQ(settings.model(view->model()->service()), row.saves ? other : saved);
}

// Cancel closes without saving, Save and the key field both save and close, and a focused shortcut
// box starts recording instead.
INSTANTIATE_TEST_SUITE_P(
    Focus, SettingsViewReturnTest,
    ::testing::Values(
        ReturnCase{"cancel", [](SettingsView &v) -> QWidget * { return v.cancelButton(); }, false, true, false},
        ReturnCase{"save", [](SettingsView &v) -> QWidget * { return v.saveButton(); }, true, true, false},
        ReturnCase{"noButton", nullptr, true, true, false},
        ReturnCase{"shortcutBox",
                   [](SettingsView &v) -> QWidget * {
                       // The shortcut box is only reachable on the Shortcuts tab.
                       v.model()->setTab(SettingsTab::shortcuts);
                       return v.shortcutBox(ShortcutAction::takeScreenshot);
                   },
                   false, false, true}),
    [](const ::testing::TestParamInfo<ReturnCase> &info) { return std::string(info.param.name); });

// Escape or Return pressed on the open model list closes the list only; the window's own use of the
// key (Cancel, Save) waits for a press with no list open.
class SettingsViewListKeyTest : public SettingsViewTest, public ::testing::WithParamInterface<std::uint8_t>
{
};

TEST_P(SettingsViewListKeyTest, aKeyOnTheOpenModelListClosesTheListOnlyAndKeepsTheEdits)
{
    open(memoryKeys);
    // Records a shortcut and types a key first, so there are edits that a wrong Cancel or Save
    // would lose.
    record(ShortcutAction::takeScreenshot);
    keys.tap({XTestClient::controlKey, XTestClient::altKey}, sKey);
    ASSERT_TRUE(spinUntil([&] { return !view->model()->recording(); }));
    view->model()->setTab(SettingsTab::getText);
    view->keyField()->setFocus();
    QTest::keyClicks(view->keyField(), QStringLiteral("sk-typed"));
    QComboBox *list = view->modelPicker();
    // A real click through XTEST, so that the list opens as a popup holding the keyboard.
    test::click(keys, list->mapToGlobal(list->rect().center()));
    ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() != nullptr; }));

    keys.tap({}, GetParam());
    ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
    // Cancel and Save press their button as a click would: down at once, clicked a moment later.
    EXPECT_FALSE(view->cancelButton()->isDown()) << "Cancel was pressed with the list open";
    EXPECT_FALSE(view->saveButton()->isDown()) << "Save was pressed with the list open";
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(view->model()->key(), QStringLiteral("sk-typed"));
    EXPECT_EQ(view->keyField()->text(), QStringLiteral("sk-typed"));
    EXPECT_EQ(view->shortcutBox(ShortcutAction::takeScreenshot)->text(), QStringLiteral("Ctrl+Alt+S"));
    // Nothing was saved.
    EXPECT_TRUE(shortcuts.applied.isEmpty());

    // With no list open the key is the window's again.
    keys.tap({}, GetParam());
    // With the list closed, Escape cancels and Return saves; either one closes the window.
    ASSERT_TRUE(spinUntil([&] { return closes > 0; }));
}

INSTANTIATE_TEST_SUITE_P(Keys, SettingsViewListKeyTest, ::testing::Values(escapeKey, returnKey),
                         [](const ::testing::TestParamInfo<std::uint8_t> &info) {
                             // Names the rows "escape" and "return".
                             return info.param == escapeKey ? std::string("escape") : std::string("return");
                         });

} // namespace

namespace {

TEST_F(SettingsViewTest, closingWhileRecordingResumesTheShortcuts)
{
    open(memoryKeys);
    record(ShortcutAction::takeScreenshot);
    EXPECT_EQ(shortcuts.paused, 1);
    // Closing while recording must resume the shortcuts that recording paused, with no other
    // registrar call.
    view->close();
    EXPECT_EQ(shortcuts.paused, 0);
    EXPECT_EQ(shortcuts.calls, (QStringList{QStringLiteral("pause"), QStringLiteral("resume")}));
}

} // namespace
