#pragma once

#include "base/Shortcut.h"
#include "base/ShortcutRegistering.h"
#include "settings/SettingsText.h"
#include "base/AIService.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace kelvandrum {

class KeyStore;
class SettingsStore;

// The settings window's state: the tab, the shortcuts as edited, which box records, the typed AI
// key, the chosen model and one error line. Nothing is stored or registered before Save. The
// global shortcuts are paused exactly while a box records, and every pause gets its one resume on
// every way out (a key taken, Escape, Cancel, closing, Save, the model's end). Main thread; the key
// store is reached only through the key-store pool, awaited. Never logs; the key is never read
// back, shown or kept after Save.
class SettingsViewModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY changed)
    Q_PROPERTY(QString modelID READ modelID WRITE setModelID NOTIFY changed)
    Q_PROPERTY(bool hasSavedKey READ hasSavedKey NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(QString errorLine READ errorLineText NOTIFY changed)
public:
    // All four must outlive the model.
    SettingsViewModel(SettingsStore &settings, KeyStore &keys, ShortcutRegistering &shortcuts,
                      std::function<void(const QUrl &)> openURL, SettingsTab tab, QObject *parent = nullptr);
    ~SettingsViewModel() override;

    AIService service() const { return m_service; }
    SettingsTab tab() const { return m_tab; }
    void setTab(SettingsTab tab);
    const QString &modelID() const { return m_modelID; }
    void setModelID(const QString &modelID);
    const QString &key() const { return m_key; }
    // A different text clears the error line.
    void setKey(const QString &key);
    bool hasSavedKey() const { return m_hasSavedKey; }
    const ShortcutMap &drafts() const { return m_drafts; }
    std::optional<Shortcut> draft(ShortcutAction action) const;
    std::optional<ShortcutAction> recording() const { return m_recording; }
    const std::optional<QString> &errorLine() const { return m_errorLine; }
    QString errorLineText() const { return m_errorLine.value_or(QString()); }
    bool isSaving() const { return m_saving; }
    // Whether the saved-key read of the opening has ended.
    bool isLoaded() const { return m_loaded; }

    QString keyPlaceholder() const;
    QString keyCaption() const;
    QList<AIModel> models() const;
    QString privacyCaption() const;

    void startRecording(ShortcutAction action);
    void record(std::uint16_t keyCode, Shortcut::Modifiers modifiers);
    void clear(ShortcutAction action);
    void cancelRecording();
    void cancel();
    void windowClosed();
    void getAKey();

    // Stores the key (on the key-store pool), registers the drafts and stores shortcuts and model;
    // true when the window may close. A settings file that does not take them leaves the saved
    // shortcuts registered, the drafts in the window and an error line. Refused (false) while another save runs; a save that ends
    // after the window closed touches nothing more.
    QCoro::Task<bool> save();

Q_SIGNALS:
    void changed();
    // The saved-key read of the opening has ended.
    void loaded();

private:
    QCoro::Task<void> loadSavedKey();
    void endRecording();
    bool applyDrafts();
    // Registers the shortcuts as stored, replacing the drafts applied.
    void registerSavedShortcuts();

    SettingsStore &m_settings;
    KeyStore &m_keys;
    ShortcutRegistering &m_shortcuts;
    std::function<void(const QUrl &)> m_openURL;
    AIService m_service;
    SettingsTab m_tab;
    QString m_modelID;
    QString m_key;
    bool m_hasSavedKey = false;
    ShortcutMap m_drafts;
    std::optional<ShortcutAction> m_recording;
    std::optional<QString> m_errorLine;
    bool m_saving = false;
    bool m_closed = false;
    bool m_loaded = false;
};

} // namespace kelvandrum
