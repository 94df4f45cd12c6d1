/*
 * Holds every fixed string of the settings window as inline functions returning QStringLiteral,
 * and declares the composed ones built in SettingsText.cpp. SettingsTab's order matches the tab
 * bar's indexes: shortcuts is 0 and getText is 1.
 */
#pragma once

#include "base/Shortcut.h"
#include "base/AIService.h"

#include <QString>

namespace kelvandrum {

// The settings window's tabs, in their order.
enum class SettingsTab { shortcuts, getText };

// Every text of the settings window.
namespace SettingsText {

inline QString windowTitle() { return QStringLiteral("Settings"); }
inline QString shortcutsTab() { return QStringLiteral("Shortcuts"); }
inline QString getTextTab() { return QStringLiteral("Get text"); }
inline QString takeScreenshotLabel() { return QStringLiteral("Take screenshot"); }
inline QString getTextLabel() { return QStringLiteral("Get text"); }
inline QString clickToSet() { return QStringLiteral("Click to set"); }
inline QString typeAShortcut() { return QStringLiteral("Type a shortcut\u2026"); }
inline QString shortcutsCaption() { return QStringLiteral("Shortcuts work in every app. Click a box, then press the keys."); }
// The error line shows this when a recorded shortcut fails Shortcut::isValid; the recording keeps
// going.
inline QString needsModifier() { return QStringLiteral("Use Ctrl, Alt or Super with the key."); }
inline QString keyLabel() { return QStringLiteral("API key"); }
inline QString modelLabel() { return QStringLiteral("Model"); }
// keyCaption picks this one or noKeySaved by whether the key store holds a key, and switches once
// the asynchronous check answers.
inline QString keySavedCaption() { return QStringLiteral("A key is saved. Paste a new one to replace it."); }
inline QString noKeySaved() { return QStringLiteral("No key saved yet. Get text needs one."); }
inline QString getAKey() { return QStringLiteral("Get a key"); }
inline QString cancel() { return QStringLiteral("Cancel"); }
inline QString save() { return QStringLiteral("Save"); }
// Shown when the key store refuses the typed key; settingsSaveFailed is for the settings file
// refusing a shortcut, service or model.
inline QString saveFailed() { return QStringLiteral("Couldn't save the key. Try again."); }
inline QString settingsSaveFailed() { return QStringLiteral("Couldn't save the settings. Try again."); }

QString label(ShortcutAction action);
QString clearLabel(ShortcutAction action);
QString alreadySet(ShortcutAction action);
QString anotherAppUses(const QString &shortcutText);
QString privacyCaption(AIService service);

} // namespace SettingsText

} // namespace kelvandrum
