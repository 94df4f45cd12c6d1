#pragma once

#include "base/AIService.h"
#include "base/Error.h"
#include "base/Shortcut.h"

#include <QByteArray>
#include <QMutex>
#include <QRect>
#include <QString>
#include <QVariant>

#include <optional>

namespace kelvandrum {

// The one paired computer. Stored under "pairedMac" as data holding its compact JSON bytes.
struct PairedMac {
    QString id;
    QString name;

    QByteArray toJson() const;
    // Both members must be strings; other members are ignored.
    static std::optional<PairedMac> fromJson(const QByteArray &json);
    friend bool operator==(const PairedMac &, const PairedMac &) = default;
};

enum class SettingsErrorCase { writeFailed };

// A settings value that could not be written; the store has logged why.
class SettingsError final : public Error<SettingsError, SettingsErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {{Case::writeFailed, "writeFailed"}};
    explicit SettingsError(Case c) : Error(c) {}
};

// Typed access to the app's settings domain, a QSettings INI file named after the domain in the
// XDG config folder. No cache: every read goes to the file and every write is synced at once, so all
// holders see each other's changes. Safe to call from any thread (one lock per store). No operation
// throws: a stored value of the wrong type reads as absent or as the default. A setter answers
// whether its value is on disk: a write that fails logs one error line naming the file and the
// reason, and changes nothing that reads see.
class SettingsStore final
{
public:
    explicit SettingsStore(QString domain = QString::fromLatin1("com.ostravelmund.kelvandrum"));
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    const QString &domain() const { return m_domain; }
    // The INI file of a domain: preferencesFolder() + "/" + domain + ".ini".
    static QString fileFor(const QString &domain);
    // The XDG config folder (QStandardPaths::GenericConfigLocation).
    static QString preferencesFolder();
    // The line to log at start when the settings file `file` cannot be written because of where it
    // is (its folder cannot be made or written, the file cannot be opened for writing); names the
    // folder. None when a write could go ahead. Takes a write's steps without writing anything.
    static std::optional<QString> unwritableFolderLine(const QString &file);

    AIService aiService() const;
    bool setAIService(AIService service);
    QString model(AIService service) const;
    bool setModel(const QString &modelID, AIService service);
    std::optional<PairedMac> pairedMac() const;
    bool setPairedMac(const std::optional<PairedMac> &mac);
    // Whether setPairedMac(mac) would land now: takes every step of that write with its whole
    // contents (the file's lock, the copy written, parsed back and synced), short of putting the copy
    // in place, so it needs the room the write needs; the file is left as it was. None when the write
    // would land; else the line to log, which names the file or its folder and why.
    std::optional<QString> pairedMacUnwritableLine(const PairedMac &mac);
    // Made at the first read (an upper-case UUID) and kept for good. While it cannot be written, the
    // id made is kept in memory for the run and written again at each read.
    QString deviceID();
    bool didSetLoginItem() const;
    bool setDidSetLoginItem(bool value);
    std::optional<QString> offeredUpdateVersion() const;
    bool setOfferedUpdateVersion(const std::optional<QString> &version);
    std::optional<Shortcut> shortcut(ShortcutAction action) const;
    bool setShortcut(const std::optional<Shortcut> &shortcut, ShortcutAction action);

    // A window's position and size, kept under the window's frame name.
    std::optional<QRect> windowFrame(const QString &name) const;
    void setWindowFrame(const QString &name, const std::optional<QRect> &frame);

    // Wipes a whole settings domain of the app's own and answers whether its file is gone. Refuses
    // (false, nothing changed) a name for which AppInfo::isOwnName is false, and the app's own
    // domain unless runsAsInstalledApp. After a wipe, no store of that domain writes again in this
    // run, so the wiped file cannot come back.
    static bool removeDomain(const QString &name, bool runsAsInstalledApp);

private:
    QVariant read(const char *key) const;
    std::optional<QString> readText(const char *key) const;
    // Stores the value (none removes the key) unless the domain was wiped in this run (which counts
    // as done). False when the file could not be written.
    bool write(const char *key, const std::optional<QVariant> &value);

    QString m_domain;
    mutable QMutex m_mutex;
};

} // namespace kelvandrum
