#pragma once

#include <QList>

#include <QCoro/QCoroTask>

namespace kelvandrum {

class SettingsStore;
class TextReading;

enum class FirstRunStep { permissions, getTextKey, pairing };

namespace FirstRunSetup {
// Awaited: whether the reader is ready is a question to the key store. The settings are read before
// the first suspension; the reader, when given, must outlive the task.
QCoro::Task<QList<FirstRunStep>> steps(bool permissionsMissing, const SettingsStore &settings,
                                       const TextReading *textReader);
} // namespace FirstRunSetup

} // namespace kelvandrum
