#pragma once

#include <QString>

// The root shell script of the install step. It trusts none of the app's checks: it checks its
// three arguments (package path, SHA-256, version) and the package's size, copies the package into
// a private folder of its own and repeats the digest, signature, notarization and product checks on
// that copy before it runs the system installer on it. Each refusal is one message line on
// standard error and its own exit status; the system installer's output goes to standard output,
// apart from that message. The private folder goes on every exit.
namespace kelvandrum::UpdateInstallScript {

inline constexpr char cleanPath[] = "/usr/bin:/bin:/usr/sbin:/sbin";
inline constexpr char scriptName[] = "kelvandrum-update";
inline constexpr char messagePrefix[] = "kelvandrum-update: ";
inline constexpr const char *refusalReasons[] = {"arguments", "hash", "signature", "notarization", "version"};
inline constexpr char envPath[] = "/usr/bin/env";

// The tools the script runs, each by absolute path, and the template of its private folder. The
// defaults are those of the system the packages are made for; tests put stand-ins in their place.
struct Tools {
    QString stat = QStringLiteral("/usr/bin/stat");
    QString mktemp = QStringLiteral("/usr/bin/mktemp");
    QString rm = QStringLiteral("/bin/rm");
    QString cp = QStringLiteral("/bin/cp");
    QString shasum = QStringLiteral("/usr/bin/shasum");
    QString pkgutil = QStringLiteral("/usr/sbin/pkgutil");
    QString spctl = QStringLiteral("/usr/sbin/spctl");
    QString grep = QStringLiteral("/usr/bin/grep");
    QString installer = QStringLiteral("/usr/sbin/installer");
    QString folderTemplate = QStringLiteral("/private/tmp/kelvandrum-update.XXXXXXXX");
};

// The script for "/bin/sh". Every value written into it (paths, report lines, the package
// identifier) is single-quoted, so none is ever read as shell syntax.
QString text(const Tools &tools = Tools());

// A text as one single-quoted shell word ("'" written as '\'').
QString shellQuoted(const QString &value);

} // namespace kelvandrum::UpdateInstallScript
