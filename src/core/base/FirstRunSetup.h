#pragma once

#include <QList>

namespace kelvandrum {

class SettingsStore;
class TextReading;

enum class FirstRunStep { permissions, getTextKey, pairing };

namespace FirstRunSetup {
QList<FirstRunStep> steps(bool permissionsMissing, const SettingsStore &settings, const TextReading *textReader);
} // namespace FirstRunSetup

} // namespace kelvandrum
