/*
 * Unit tests for SettingsViewModel over fakes: a shortcut registrar that logs its pause, resume
 * and apply calls, memory, held or failing key stores, and a fresh settings domain for each test.
 * Table-driven suites replay letter scripts to prove that every pause of the global shortcuts
 * during recording gets one resume, and check, for each way a Save can fail, its result, tab,
 * error line, stored key and stored shortcuts. Further tests cover the recording rules, refused
 * shortcuts named on open, a blank key, a Save started while one runs, where the key is written,
 * and the key page link.
 */
#include "settings/SettingsViewModel.h"

#include "base/KeyStore.h"
#include "base/SettingsStore.h"

#include "FailingKeyStore.h"
#include "FakeShortcutRegistrar.h"
#include "RowName.h"
#include "TestAsync.h"
#include "UnwritableSettings.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

using namespace kelvandrum;
using kelvandrum::test::await;

namespace {

constexpr std::int64_t ctrl = Shortcut::Modifiers::control;
constexpr std::int64_t alt = Shortcut::Modifiers::option;
constexpr std::int64_t shift = Shortcut::Modifiers::shift;
constexpr std::uint16_t keyA = 0, keyG = 5, keyS = 1;
// Saved for Take screenshot in the save tests, so that a failed save has a shortcut to put back.
const Shortcut ctrlShiftA{keyA, {ctrl | shift}};
// Saved for Get text where a test needs a shortcut already taken by the other action; it is the
// 'd' key in the balance scripts.
const Shortcut ctrlAltG{keyG, {ctrl | alt}};

// A key store whose save waits until the test lets it go.
class HeldKeyStore final : public KeyStore
{
public:
    // Blocks on the semaphore until the test releases a permit, holding the save in flight;
    // because the test calls save() and only later releases the gate, the model must run this save
    // off the test's thread, or the test would hang.
    void save(const QByteArray &key, const QString &account) override
    {
        gate.acquire();
        inner.save(key, account);
    }
    std::optional<QByteArray> key(const QString &account) override { return inner.key(account); }
    void remove(const QString &account) override { inner.remove(account); }
    // A QSemaphore starts with no permits, so the first acquire waits for the test's release.
    QSemaphore gate;
    MemoryKeyStore inner;
};

class SettingsModelTest : public ::testing::Test
{
protected:
    // Each test its own settings domain in the temporary home.
    SettingsStore settings{QStringLiteral("com.ostravelmund.kelvandrum.tests.") + QUuid::createUuid().toString(QUuid::Id128)};
    MemoryKeyStore keys;
    test::FakeShortcutRegistrar shortcuts;
    // Filled by the open-URL callback that make() hands to the model.
    QList<QUrl> opened;

    std::unique_ptr<SettingsViewModel> make(KeyStore &store, SettingsTab tab = SettingsTab::shortcuts)
    {
        return make(store, tab, settings);
    }
    std::unique_ptr<SettingsViewModel> make(KeyStore &store, SettingsTab tab, SettingsStore &on)
    {
        auto model = std::make_unique<SettingsViewModel>(on, store, shortcuts,
                                                         [this](const QUrl &url) { opened.append(url); }, tab);
        // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that
        // returns a value; the model loads asynchronously, so this waits for it.
        EXPECT_TRUE(test::spinUntil([&] { return model->isLoaded(); }));
        return model;
    }
    // Uses the fixture's memory key store and the shortcuts tab.
    std::unique_ptr<SettingsViewModel> make() { return make(keys); }
};

// One letter per step: 'S'/'G' start recording for Take screenshot / Get text, 'v' a usable key,
// 'i' a key without Ctrl, Alt or Super, 'd' the other action's shortcut, 'e' Escape, 'c' Cancel,
// 'w' the window closes, 's' Save, 'x' the model goes.
struct BalanceRow {
    // Test name, turned into the suite's row name by RowName.
    const char *name;
    // Steps from the letter table above, run in order.
    const char *script;
    // Expected registrar log, calls joined by single spaces.
    const char *calls;
};

class SettingsBalanceTest : public SettingsModelTest, public ::testing::WithParamInterface<BalanceRow> {};

TEST_P(SettingsBalanceTest, everyPauseGetsOneResume)
{
    // Makes 'd' a clash: Get text already owns Ctrl+Alt+G.
    settings.setShortcut(ctrlAltG, ShortcutAction::getText);
    auto model = make();
    // 'x' destroys the model, so it may only be the last step of a script.
    for (const char step : std::string(GetParam().script)) {
        switch (step) {
        case 'S': model->startRecording(ShortcutAction::takeScreenshot); break;
        case 'G': model->startRecording(ShortcutAction::getText); break;
        case 'v': model->record(keyS, {ctrl | shift}); break;
        case 'i': model->record(keyA, {shift}); break;
        case 'd': model->record(ctrlAltG.keyCode, ctrlAltG.modifiers); break;
        case 'e': model->cancelRecording(); break;
        case 'c': model->cancel(); break;
        case 'w': model->windowClosed(); break;
        case 's': await(model->save()); break;
        case 'x': model.reset(); break;
        }
    }
    // The whole log must match, e.g. "Ss" gives "pause resume apply 1": the save ends the
    // recording before it applies the shortcuts.
    EXPECT_EQ(shortcuts.calls.join(u' '), QString::fromLatin1(GetParam().calls));
    // The fake's pause count back at zero means no pause was left without its resume.
    EXPECT_EQ(shortcuts.paused, 0);
}

// "SGe" pauses twice because moving to the other box resumes and pauses again, "SSe" pauses once
// because clicking the recording box again does not pause a second time, and idle rows ("wx",
// "vdx") make no calls at all.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsBalanceTest,
    ::testing::Values(BalanceRow{"usableKey", "Sv", "pause resume"},
                      BalanceRow{"unusableKeysKeepRecording", "Sidiv", "pause resume"},
                      BalanceRow{"moveToTheOtherBox", "SGe", "pause resume pause resume"},
                      BalanceRow{"clickTheRecordingBoxAgain", "SSe", "pause resume"},
                      BalanceRow{"escape", "Se", "pause resume"},
                      BalanceRow{"cancel", "Sc", "pause resume"},
                      BalanceRow{"closeWhileRecording", "Sw", "pause resume"},
                      BalanceRow{"saveWhileRecording", "Ss", "pause resume apply 1"},
                      BalanceRow{"modelGoesWhileRecording", "Sx", "pause resume"},
                      BalanceRow{"closeIdle", "wx", ""},
                      BalanceRow{"keyWhileIdle", "vdx", ""}),
    RowName());

TEST_F(SettingsModelTest, recordRules)
{
    settings.setShortcut(ctrlAltG, ShortcutAction::getText);
    auto model = make();
    model->startRecording(ShortcutAction::takeScreenshot);
    // Shift alone is not enough; a shortcut needs Ctrl, Alt or Super.
    model->record(keyA, {shift});
    EXPECT_EQ(model->errorLine(), SettingsText::needsModifier());
    // Per the message, code 53 is Escape, refused even with Ctrl held.
    model->record(53, {ctrl});
    EXPECT_EQ(model->errorLine(), SettingsText::needsModifier()) << "Escape is never a shortcut";
    // The other action's shortcut is refused with an error naming that action; the recording goes
    // on and no draft is made.
    model->record(ctrlAltG.keyCode, ctrlAltG.modifiers);
    EXPECT_EQ(model->errorLine(), QStringLiteral("That shortcut is already set for Get text."));
    EXPECT_EQ(model->recording(), ShortcutAction::takeScreenshot);
    EXPECT_FALSE(model->draft(ShortcutAction::takeScreenshot));
    // A usable key becomes the draft, clears the error line and ends the recording.
    model->record(ctrlShiftA.keyCode, ctrlShiftA.modifiers);
    EXPECT_EQ(model->draft(ShortcutAction::takeScreenshot), ctrlShiftA);
    EXPECT_FALSE(model->errorLine());
    EXPECT_FALSE(model->recording());

    // The action's own shortcut again is fine; clearing keeps a recording going.
    model->startRecording(ShortcutAction::getText);
    // Clearing another action's draft must not end the Get text recording.
    model->clear(ShortcutAction::takeScreenshot);
    EXPECT_EQ(model->recording(), ShortcutAction::getText);
    model->record(ctrlAltG.keyCode, ctrlAltG.modifiers);
    EXPECT_EQ(model->draft(ShortcutAction::getText), ctrlAltG);
    EXPECT_FALSE(model->draft(ShortcutAction::takeScreenshot));
}

TEST_F(SettingsModelTest, aShortcutRefusedBeforeOpeningIsNamed)
{
    // Both actions refused by the registrar from the start.
    shortcuts.setRefused({ShortcutAction::getText, ShortcutAction::takeScreenshot});
    EXPECT_FALSE(make()->errorLine()) << "nothing saved, nothing to name";
    settings.setShortcut(ctrlShiftA, ShortcutAction::takeScreenshot);
    settings.setShortcut(ctrlAltG, ShortcutAction::getText);
    // Only one shortcut is named, here Take screenshot's, though both are refused.
    EXPECT_EQ(make()->errorLine(),
              QStringLiteral("Another app already uses Ctrl+Shift+A. Pick another shortcut."));
}

struct SaveRow {
    const char *name;
    bool keyStoreFails;
    QList<ShortcutAction> refusing;
    bool mayClose;
    SettingsTab tab;
    // Expected errorLineText after the save.
    const char *errorLine; // "" for none
    bool keySaved;
    bool shortcutsStored;
    // Defaulted, so only the row that sets it saves to the read-only copy.
    bool settingsUnwritable = false;
};

class SettingsSaveTest : public SettingsModelTest, public ::testing::WithParamInterface<SaveRow> {};

TEST_P(SettingsSaveTest, saves)
{
    const SaveRow &row = GetParam();
    settings.setShortcut(ctrlShiftA, ShortcutAction::takeScreenshot);
    // The same saved shortcut in a settings file that can be read but not written.
    QFile saved(SettingsStore::fileFor(settings.domain()));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    test::UnwritableSettings unwritable(saved.readAll());
    SettingsStore unwritableSettings(unwritable.domain);
    SettingsStore &stored = row.settingsUnwritable ? unwritableSettings : settings;
    shortcuts.refusing = row.refusing;
    test::FailingKeyStore failing;
    // The cast gives both branches of the conditional the type KeyStore&.
    auto model = make(row.keyStoreFails ? static_cast<KeyStore &>(failing) : keys, SettingsTab::shortcuts, stored);
    model->clear(ShortcutAction::takeScreenshot);
    model->startRecording(ShortcutAction::getText);
    model->record(ctrlAltG.keyCode, ctrlAltG.modifiers);
    model->setModelID(QStringLiteral("gpt-5.4-nano"));
    // The surrounding spaces and newline are trimmed on save, so the stored key is "sk-test-123".
    model->setKey(QStringLiteral("  sk-test-123\n"));
    // Drops the pause and resume from recording, so only the calls made by the save are checked.
    shortcuts.calls.clear();

    EXPECT_EQ(await(model->save()), row.mayClose);
    EXPECT_EQ(model->tab(), row.tab);
    EXPECT_EQ(model->errorLineText(), QString::fromUtf8(row.errorLine));
    // The fixture's memory store is read even when the failing store was used; a key that is
    // missing reads as an empty QByteArray.
    EXPECT_EQ(keys.keys().value(QStringLiteral("openai")), row.keySaved ? QByteArray("sk-test-123") : QByteArray());
    EXPECT_EQ(model->key().isEmpty(), row.keySaved) << "the field empties once the key is saved";
    EXPECT_EQ(model->hasSavedKey(), row.keySaved);
    // The drafts and the model id are stored together or not at all: on any failure the earlier
    // shortcut and model id stay.
    EXPECT_EQ(stored.shortcut(ShortcutAction::getText), row.shortcutsStored ? std::optional(ctrlAltG) : std::nullopt);
    EXPECT_EQ(stored.shortcut(ShortcutAction::takeScreenshot),
              row.shortcutsStored ? std::nullopt : std::optional(ctrlShiftA));
    EXPECT_EQ(stored.model(AIService::openAI),
              row.shortcutsStored ? QStringLiteral("gpt-5.4-nano") : QStringLiteral("gpt-5-mini"));
    // A refusal, or a file that did not take the drafts, puts the saved shortcuts back.
    if (!row.refusing.isEmpty() || row.settingsUnwritable) {
        // After a refusal or a write failure, the last map applied to the registrar is the stored
        // one, not the drafts.
        EXPECT_EQ(shortcuts.applied.last(), (ShortcutMap{{ShortcutAction::takeScreenshot, ctrlShiftA}}));
    }
    if (row.keyStoreFails) {
        // A key store failure stops the save before any registrar call.
        EXPECT_TRUE(shortcuts.calls.isEmpty()) << "no registration changed";
    }
    EXPECT_EQ(model->drafts(), (ShortcutMap{{ShortcutAction::getText, ctrlAltG}})) << "the drafts stay";
}

// A key store failure moves to the Get text tab, where the key field is; every other failure stays
// on Shortcuts.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsSaveTest,
    ::testing::Values(SaveRow{"success", false, {}, true, SettingsTab::shortcuts, "", true, true},
                      SaveRow{"keyStoreFails", true, {}, false, SettingsTab::getText,
                              "Couldn't save the key. Try again.", false, false},
                      SaveRow{"shortcutRefused", false, {ShortcutAction::getText}, false, SettingsTab::shortcuts,
                              "Another app already uses Ctrl+Alt+G. Pick another shortcut.", true, false},
                      SaveRow{"settingsFileUnwritable", false, {}, false, SettingsTab::shortcuts,
                              "Couldn't save the settings. Try again.", true, false, true}),
    RowName());

TEST_F(SettingsModelTest, blankKeyLeavesTheSavedKeyAlone)
{
    keys.save("sk-old", QStringLiteral("openai"));
    auto model = make(keys, SettingsTab::getText);
    EXPECT_TRUE(model->hasSavedKey());
    EXPECT_EQ(model->keyCaption(), SettingsText::keySavedCaption());
    EXPECT_TRUE(model->key().isEmpty()) << "the saved key is never shown back";
    // Only whitespace counts as blank, so the saved key is kept and the save still succeeds.
    model->setKey(QStringLiteral("  \n"));
    EXPECT_TRUE(await(model->save()));
    EXPECT_EQ(keys.keys().value(QStringLiteral("openai")), QByteArray("sk-old"));
    // Nothing was saved, so the field keeps the text as typed.
    EXPECT_EQ(model->key(), QStringLiteral("  \n"));
}

TEST_F(SettingsModelTest, saveRefusedWhileOneRunsAndPendingAtCloseTouchesNothing)
{
    HeldKeyStore held;
    auto model = make(held);
    model->startRecording(ShortcutAction::takeScreenshot);
    model->record(ctrlShiftA.keyCode, ctrlShiftA.modifiers);
    model->setKey(QStringLiteral("sk-late"));
    shortcuts.calls.clear();
    // This save blocks inside HeldKeyStore::save until the gate is released.
    auto first = model->save();
    EXPECT_TRUE(model->isSaving());
    // While isSaving() is true, a second Save returns false at once.
    EXPECT_FALSE(await(model->save())) << "a second Save while one runs";
    // The window closes while the first save is still pending.
    model->windowClosed();
    held.gate.release();
    // A save finishing after the close reports false and must change no registration and store no
    // shortcut.
    EXPECT_FALSE(await(std::move(first)));
    EXPECT_TRUE(shortcuts.calls.isEmpty());
    EXPECT_FALSE(settings.shortcut(ShortcutAction::takeScreenshot));
}

TEST_F(SettingsModelTest, theKeyGoesToTheKeyStoreOnly)
{
    auto model = make();
    model->setKey(QStringLiteral("sk-secret-never-in-a-file"));
    ASSERT_TRUE(await(model->save()));
    QFile file(SettingsStore::fileFor(settings.domain()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // The model id is written to the file, but no part of the key is.
    EXPECT_TRUE(stored.contains("openAIModel"));
    EXPECT_FALSE(stored.contains("sk-secret"));
    EXPECT_EQ(settings.aiService(), AIService::openAI);
}

TEST_F(SettingsModelTest, getAKeyOpensTheKeyPage)
{
    auto model = make();
    model->getAKey();
    ASSERT_EQ(opened.size(), 1);
    // The key page opens over https with the path /api-keys.
    EXPECT_EQ(opened.first().scheme(), QStringLiteral("https"));
    EXPECT_EQ(opened.first().path(), QStringLiteral("/api-keys"));
}

} // namespace
