#pragma once

#include "base/AIService.h"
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

// Typed access to the app's settings domain, a QSettings INI file named after the domain in the
// XDG config folder. No cache: every read goes to the file and every write is synced at once, so all
// holders see each other's changes. Safe to call from any thread (one lock per store). No operation
// throws: a stored value of the wrong type reads as absent or as the default.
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

    AIService aiService() const;
    void setAIService(AIService service);
    QString model(AIService service) const;
    void setModel(const QString &modelID, AIService service);
    std::optional<PairedMac> pairedMac() const;
    void setPairedMac(const std::optional<PairedMac> &mac);
    // Made at the first read (an upper-case UUID) and kept for good.
    QString deviceID();
    bool didSetLoginItem() const;
    void setDidSetLoginItem(bool value);
    std::optional<QString> offeredUpdateVersion() const;
    void setOfferedUpdateVersion(const std::optional<QString> &version);
    std::optional<Shortcut> shortcut(ShortcutAction action) const;
    void setShortcut(const std::optional<Shortcut> &shortcut, ShortcutAction action);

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
    // Stores the value (none removes the key) unless the domain was wiped in this run.
    void write(const char *key, const std::optional<QVariant> &value);

    QString m_domain;
    mutable QMutex m_mutex;
};

} // namespace kelvandrum
