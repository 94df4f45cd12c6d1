#pragma once

#include <QString>

#include <cstdint>

// The fixed facts of the application. Every other part reads these instead of repeating them; the
// delegate passes several of them into constructors so that tests can use other values.
namespace kelvandrum::AppInfo {

inline constexpr char appName[] = "Kelvandrum";
inline constexpr char bundleID[] = "com.ostravelmund.kelvandrum";
inline constexpr char logSubsystem[] = "com.ostravelmund.kelvandrum";
inline constexpr char installerPackageID[] = "com.ostravelmund.kelvandrum.pkg";
// The start-at-login entry in the user's autostart folder; the uninstall's texts name it too.
inline constexpr char loginItemFileName[] = "com.ostravelmund.kelvandrum.desktop";
inline constexpr char screenshotServiceType[] = "_kelvandrum._tcp";
inline constexpr char pairingServiceType[] = "_kelvandrum-pair._tcp";

// The three link labels must be byte-identical on both computers of a pair: changing any of them
// cuts every existing pairing off. Widths are fixed (13, 18 and 18 ASCII bytes).
inline constexpr char tlsPSKIdentity[] = "kelvandrum-v1";
inline constexpr char pairingPSKMessage[] = "kelvandrum-pairing";
inline constexpr char pairingKeyInfoPrefix[] = "kelvandrum-link-1|";

inline constexpr std::int64_t maxScreenshotBytes = 52'428'800;
inline constexpr std::int64_t maxFrameBytes = 65'536;
inline constexpr std::int64_t keepDays = 30;
inline constexpr double findTimeout = 3.0;
inline constexpr double connectTimeout = 5.0;
inline constexpr double sendTimeout = 30.0;
inline constexpr double pairingCodeLife = 120.0;
inline constexpr std::int64_t wrongCodesAllowed = 3;
inline constexpr double iconResultSeconds = 2.0;
inline constexpr double captureTimeLimit = 60.0;
inline constexpr char aiKeyService[] = "com.ostravelmund.kelvandrum.ai";
inline constexpr std::int64_t textMaxPNGBytes = 15'728'640;
inline constexpr double textRequestTimeout = 60.0;
inline constexpr std::int64_t textMaxOutputTokens = 4'096;
inline constexpr std::int64_t textPreviewCharacters = 100;
inline constexpr std::int64_t serviceMessageCharacters = 120;
inline constexpr char updateFolderURL[] = "https://downloads.ostravelmund.com/projects/kelvandrum/";
inline constexpr char updateVersionFileName[] = "latest.json";
inline constexpr std::int64_t updateMaxVersionFileBytes = 65'536;
inline constexpr std::int64_t updateMaxInstallerBytes = 104'857'600;
inline constexpr double updateCheckTimeout = 15.0;
inline constexpr double updateDownloadIdleTimeout = 60.0;
inline constexpr double updateDownloadTimeLimit = 900.0;
inline constexpr double updateCheckInterval = 86'400.0;
inline constexpr char installerSigner[] = "Developer ID Installer: Ostravelmund (K7Q2M4X9LP)";
inline constexpr char installedAppPath[] = "/Applications/Kelvandrum.app";

// True for the bundle identifier itself and for "<bundleID>.tests.<letters, digits, hyphens>";
// guards every wipe of settings and every removal of leftovers.
bool isOwnName(const QString &name);

} // namespace kelvandrum::AppInfo
