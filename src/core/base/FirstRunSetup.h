#pragma once

#include <QList>

namespace kelvandrum {

class SettingsStore;

enum class FirstRunStep { permissions, getTextKey, pairing };

// The AI key as the key store answers for it. A key that cannot be read (a locked keyring) is not
// a missing key.
enum class FirstRunKey { saved, missing, unreadable };

namespace FirstRunSetup {
// An unreadable key keeps its step: whether to ask for a key is decided once the keyring answers.
QList<FirstRunStep> steps(bool permissionsMissing, const SettingsStore &settings, FirstRunKey aiKey);
} // namespace FirstRunSetup

} // namespace kelvandrum
