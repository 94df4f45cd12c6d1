// Prepares one side of run-apps.sh through the app's own stores, so that the stored formats are the
// app's: its id and a screenshot shortcut in the settings file and, only when asked, a pairing made
// earlier (the paired computer in the settings file, its key in the Secret Service of the session
// bus it runs on).
//
//   E2E_OWN_ID                               this computer's id
//   E2E_SHORTCUT                             optional: "keyCode,modifiers" for takeScreenshot
//   E2E_PEER_ID, E2E_PEER_NAME, E2E_KEY_HEX  optional, all or none: the paired computer's id and
//                                            name, and the pairing key, 64 hex digits
//
// Reads everything back and exits 1, saying what differs, when a store did not keep it.

#include "base/AppInfo.h"
#include "base/SettingsStore.h"
#include "base/Shortcut.h"
#include "platform/KeychainKeyStore.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>
#include <exception>
#include <optional>

using namespace kelvandrum;

namespace {

QString variable(const char *name)
{
    return qEnvironmentVariable(name);
}

int fail(const char *what)
{
    std::fprintf(stderr, "preset: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString ownID = variable("E2E_OWN_ID");
    const QString peerID = variable("E2E_PEER_ID");
    const QString peerName = variable("E2E_PEER_NAME");
    const QByteArray key = QByteArray::fromHex(variable("E2E_KEY_HEX").toLatin1());
    const bool paired = !peerID.isEmpty();
    if (ownID.isEmpty())
        return fail("E2E_OWN_ID is needed");
    if (paired && (peerName.isEmpty() || key.size() != 32))
        return fail("E2E_PEER_ID needs E2E_PEER_NAME and a 32-byte E2E_KEY_HEX");

    const QString domain = QString::fromLatin1(AppInfo::bundleID);
    {
        // The store makes an id of its own on first use and has no setter: the id goes in as the
        // store keeps it, a text under "deviceID".
        QSettings file(SettingsStore::fileFor(domain), QSettings::IniFormat);
        file.setValue(QStringLiteral("deviceID"), ownID);
        file.sync();
        if (file.status() != QSettings::NoError)
            return fail("the settings file could not be written");
    }
    SettingsStore settings(domain);
    if (paired)
        settings.setPairedMac(PairedMac{peerID, peerName});
    std::optional<Shortcut> shortcut;
    if (const QStringList parts = variable("E2E_SHORTCUT").split(QLatin1Char(','), Qt::SkipEmptyParts);
        parts.size() == 2) {
        shortcut = Shortcut{};
        shortcut->keyCode = static_cast<std::uint16_t>(parts[0].toUInt());
        shortcut->modifiers.rawValue = parts[1].toLongLong();
        if (!shortcut->isValid())
            return fail("E2E_SHORTCUT is not a valid shortcut");
        settings.setShortcut(shortcut, ShortcutAction::takeScreenshot);
    }

    if (paired) {
        KeychainKeyStore keys(QString::fromLatin1(KeychainKeyStore::defaultService));
        try {
            keys.save(key, peerID);
            if (keys.key(peerID) != key)
                return fail("the Secret Service did not give the key back");
        } catch (const std::exception &error) {
            std::fprintf(stderr, "preset: the Secret Service failed: %s\n", error.what());
            return 1;
        }
        const std::optional<PairedMac> kept = settings.pairedMac();
        if (!kept || kept->id != peerID || kept->name != peerName)
            return fail("the settings file did not keep the paired computer");
    }

    if (settings.deviceID() != ownID)
        return fail("the settings file did not keep the id");
    if (shortcut && settings.shortcut(ShortcutAction::takeScreenshot) != shortcut)
        return fail("the settings file did not keep the shortcut");
    return 0;
}
