#pragma once

#include <QString>

namespace kelvandrum {

// The app's own start-at-login switch.
class LoginItemPort
{
public:
    virtual ~LoginItemPort() = default;
    virtual bool isOn() const = 0;
    // Gives whether the change succeeded; failures are logged, never thrown.
    virtual bool setOn(bool on) = 0;
};

// Start at login as an XDG autostart entry: the file "com.ostravelmund.kelvandrum.desktop"
// (AppInfo::loginItemFileName) in the user's autostart folder, whose Exec line starts the installed
// copy. Only the installed copy touches it. The work is a small local file write, done on the calling thread.
class SystemLoginItem final : public LoginItemPort
{
public:
    // `executablePath` is what the entry starts; an empty `autostartFolder` means the user's
    // ($XDG_CONFIG_HOME, else ~/.config, followed by /autostart).
    SystemLoginItem(bool runsFromAppBundle, QString executablePath, QString autostartFolder = {});

    static QString defaultAutostartFolder();
    // The path as one quoted Exec argument of a desktop entry: quoted, with ", `, $ and \ escaped
    // inside the quotes, then % doubled and the string escapes (\\, \n, \t, \r) applied. Empty for a
    // path no desktop entry can hold (other control characters).
    static QString execArgument(const QString &path);

    QString filePath() const;
    // On when the entry is there and not switched off by the desktop (Hidden=true, or GNOME's
    // X-GNOME-Autostart-enabled=false).
    bool isOn() const override;
    bool setOn(bool on) override;

private:
    bool m_runsFromAppBundle;
    QString m_executablePath;
    QString m_folder;
};

} // namespace kelvandrum
