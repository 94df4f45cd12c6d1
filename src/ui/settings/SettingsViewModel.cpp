/*
 * Holds the settings window's editable state (shortcut drafts copied from the settings store, the
 * typed key, the chosen model and the current tab) and emits changed after each edit. Recording
 * pauses the shortcut registry until a valid, unused shortcut is recorded or the recording ends,
 * and the destructor resumes it too. save stores a typed key on the key-store pool, then
 * applyDrafts registers the drafts and writes them and the AI choice; any refusal sets the error
 * line and the tab to show and returns false. m_closed stops a save that finishes after the window
 * closed from storing more.
 */
#include "settings/SettingsViewModel.h"

#include "base/BlockingCalls.h"
#include "base/KeyStore.h"
#include "base/SettingsStore.h"

#include <QPointer>

namespace kelvandrum {

SettingsViewModel::SettingsViewModel(SettingsStore &settings, KeyStore &keys, ShortcutRegistering &shortcuts,
                                     std::function<void(const QUrl &)> openURL, SettingsTab tab, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_keys(keys)
    , m_shortcuts(shortcuts)
    , m_openURL(std::move(openURL))
    , m_service(settings.aiService())
    , m_tab(tab)
    , m_modelID(settings.model(m_service))
{
    // Only actions with a saved shortcut get a draft; an action without an entry has none set.
    for (const ShortcutAction action : ShortcutActions::allCases)
        if (const auto saved = settings.shortcut(action))
            m_drafts.insert(action, *saved);
    // Of the actions the registry refused at startup, the first in allCases order that has a draft
    // becomes the opening error.
    const QList<ShortcutAction> refused = shortcuts.refused();
    for (const ShortcutAction action : ShortcutActions::allCases) {
        if (refused.contains(action) && m_drafts.contains(action)) {
            m_errorLine = SettingsText::anotherAppUses(m_drafts.value(action).displayText());
            break;
        }
    }
    // The keyring may take a while (or wait for an unlock): the window opens at once and the
    // caption follows when the answer comes.
    loadSavedKey();
}

SettingsViewModel::~SettingsViewModel()
{
    // However the model goes, a paused set of shortcuts is resumed.
    endRecording();
}

QCoro::Task<void> SettingsViewModel::loadSavedKey()
{
    QPointer<SettingsViewModel> self(this);
    KeyStore &keys = m_keys;
    // A named task: GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<bool> asking = onKeyStorePool<bool>([&keys] { return AIServices::savedKey(keys).has_value(); });
    const bool has = co_await std::move(asking);
    if (!self)
        co_return;
    // A save that ran meanwhile has the newer answer.
    if (!self->m_saving && self->m_hasSavedKey != has) {
        self->m_hasSavedKey = has;
        emit self->changed();
    }
    // loaded fires even when the answer changed nothing, so a listener learns the check has ended.
    self->m_loaded = true;
    emit self->loaded();
}

void SettingsViewModel::setTab(SettingsTab tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    emit changed();
}

void SettingsViewModel::setModelID(const QString &modelID)
{
    if (modelID == m_modelID)
        return;
    m_modelID = modelID;
    emit changed();
}

void SettingsViewModel::setKey(const QString &key)
{
    if (key == m_key)
        return;
    m_key = key;
    // Typing a key clears any error line, such as a failed save's.
    m_errorLine.reset();
    emit changed();
}

std::optional<Shortcut> SettingsViewModel::draft(ShortcutAction action) const
{
    if (const auto found = m_drafts.constFind(action); found != m_drafts.cend())
        return *found;
    return std::nullopt;
}

QString SettingsViewModel::keyPlaceholder() const
{
    return AIServices::keyPlaceholder(m_service);
}

QString SettingsViewModel::keyCaption() const
{
    return m_hasSavedKey ? SettingsText::keySavedCaption() : SettingsText::noKeySaved();
}

QList<AIModel> SettingsViewModel::models() const
{
    return AIServices::models(m_service);
}

QString SettingsViewModel::privacyCaption() const
{
    return SettingsText::privacyCaption(m_service);
}

void SettingsViewModel::endRecording()
{
    if (!m_recording)
        return;
    // Reset before resuming, so later calls return early and pause and resume stay paired.
    m_recording.reset();
    m_shortcuts.resume();
}

void SettingsViewModel::startRecording(ShortcutAction action)
{
    if (m_recording == action)
        return;
    // Switching from one box to another resumes and pauses again, keeping the calls paired.
    endRecording();
    m_errorLine.reset();
    m_recording = action;
    m_shortcuts.pause();
    emit changed();
}

void SettingsViewModel::record(std::uint16_t keyCode, Shortcut::Modifiers modifiers)
{
    if (!m_recording)
        return;
    const Shortcut shortcut{keyCode, modifiers};
    // The recording keeps going after an invalid shortcut, so the next press can be tried at once.
    if (!shortcut.isValid()) {
        m_errorLine = SettingsText::needsModifier();
        emit changed();
        return;
    }
    for (const ShortcutAction other : ShortcutActions::allCases) {
        // E.g. recording Get text with Take screenshot's draft gives "That shortcut is already set
        // for Take screenshot." and the recording goes on.
        if (other != *m_recording && draft(other) == shortcut) {
            m_errorLine = SettingsText::alreadySet(other);
            emit changed();
            return;
        }
    }
    // Replaces any earlier draft of the recorded action; nothing is stored until save.
    m_drafts.insert(*m_recording, shortcut);
    m_errorLine.reset();
    endRecording();
    emit changed();
}

void SettingsViewModel::clear(ShortcutAction action)
{
    // Clearing an action without a draft still clears the error line and emits changed.
    m_drafts.remove(action);
    m_errorLine.reset();
    emit changed();
}

void SettingsViewModel::cancelRecording()
{
    if (!m_recording)
        return;
    endRecording();
    emit changed();
}

void SettingsViewModel::cancel()
{
    cancelRecording();
}

void SettingsViewModel::windowClosed()
{
    m_closed = true;
    cancelRecording();
}

void SettingsViewModel::getAKey()
{
    if (m_openURL)
        m_openURL(QUrl(AIServices::keyPageURL(m_service)));
}

QCoro::Task<bool> SettingsViewModel::save()
{
    // Locals declared up front and a named task: GCC 12 mishandles temporaries inside a co_await
    // expression.
    QPointer<SettingsViewModel> self(this);
    KeyStore &keys = m_keys;
    const QString typed = m_key.trimmed();
    std::optional<bool> stored; // none: the key store refused
    QCoro::Task<std::optional<bool>> storing;
    // Checked after the locals are declared; a second Save while one runs, or any Save after
    // close, returns false at once.
    if (m_saving || m_closed)
        co_return false;
    cancelRecording();
    // Nothing typed: the saved key stays as it is and only the shortcuts and model are applied.
    if (typed.isEmpty())
        co_return applyDrafts();
    m_saving = true;
    emit changed();
    // Runs on the key-store pool: nullopt when saveKey throws KeyStoreError, otherwise whether
    // savedKey now finds a key.
    storing = onKeyStorePool<std::optional<bool>>([&keys, typed]() -> std::optional<bool> {
        try {
            AIServices::saveKey(typed, keys);
        } catch (const KeyStoreError &) {
            return std::nullopt;
        }
        return AIServices::savedKey(keys).has_value();
    });
    stored = co_await std::move(storing);
    if (!self)
        co_return false;
    // Cleared before the closed check, so the saving flag is never left set.
    self->m_saving = false;
    if (self->m_closed)
        co_return false; // the window has gone: nothing else is stored or registered
    if (!stored) {
        self->m_errorLine = SettingsText::saveFailed();
        // Switches to the Get text tab, where the key field and error line can be seen together.
        self->m_tab = SettingsTab::getText;
        emit self->changed();
        co_return false;
    }
    self->m_hasSavedKey = *stored;
    // The emptied key clears the field on the next refresh, and the caption reflects the new saved
    // state.
    self->m_key.clear();
    emit self->changed();
    co_return self->applyDrafts();
}

void SettingsViewModel::registerSavedShortcuts()
{
    ShortcutMap saved;
    for (const ShortcutAction each : ShortcutActions::allCases)
        if (const auto shortcut = m_settings.shortcut(each))
            saved.insert(each, *shortcut);
    m_shortcuts.apply(saved);
}

bool SettingsViewModel::applyDrafts()
{
    // apply returns the actions it could not register; only a refused action that has a draft
    // stops the save.
    const QList<ShortcutAction> refused = m_shortcuts.apply(m_drafts);
    for (const ShortcutAction action : ShortcutActions::allCases) {
        if (refused.contains(action) && m_drafts.contains(action)) {
            // The registry goes back to the stored shortcuts before the error shows, so the
            // rejected drafts are not left registered.
            registerSavedShortcuts();
            m_errorLine = SettingsText::anotherAppUses(m_drafts.value(action).displayText());
            m_tab = SettingsTab::shortcuts;
            emit changed();
            return false;
        }
    }
    // The first value the settings file does not take stops the save: what is registered goes back
    // to what is stored, so no shortcut works for this run only, and the window stays open.
    std::optional<SettingsTab> failedOn;
    for (const ShortcutAction action : ShortcutActions::allCases) {
        // A cleared action passes nullopt to setShortcut; the first refusal stops the loop with
        // the tab set to shortcuts.
        if (!m_settings.setShortcut(draft(action), action)) {
            failedOn = SettingsTab::shortcuts;
            break;
        }
    }
    // The AI service and model are written only after every shortcut was taken; either refusing
    // points at the Get text tab.
    if (!failedOn && !(m_settings.setAIService(m_service) && m_settings.setModel(m_modelID, m_service)))
        failedOn = SettingsTab::getText;
    if (failedOn) {
        registerSavedShortcuts();
        m_errorLine = SettingsText::settingsSaveFailed();
        m_tab = *failedOn;
        emit changed();
        return false;
    }
    m_errorLine.reset();
    emit changed();
    return true;
}

} // namespace kelvandrum
