/*
 * Builds the install step's shell script from a fixed template by filling in its placeholders.
 * Each tool path, report line and the package identifier is passed through shellQuoted before it
 * goes in; the size limit goes in as a plain decimal number.
 */
#include "update/UpdateInstallScript.h"

#include "base/AppInfo.h"
#include "update/InstallerChecker.h"

namespace kelvandrum::UpdateInstallScript {

QString shellQuoted(const QString &value)
{
    QString quoted = value;
    // Each quote becomes close-quote, escaped quote, reopen: it's becomes 'it'\''s', which the
    // shell reads back as the single word it's.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The template depends on its order. The arguments and the size are checked before the private
// folder exists, and the cleanup trap is set right after that folder is made. Every later check
// runs on the copy, so the package at the given path is touched only by the file tests, stat and
// cp.
QString text(const Tools &tools)
{
    // Every command whose failure is a refusal stands in a condition ("if", "||"), where "set -e"
    // does not end the script: a failing tool gives its step's refusal, never its own status. The
    // system installer reports on standard output only, so that standard error ends with the
    // script's own message.
    QString script = QStringLiteral(R"SH(set -eu
umask 077
refuse() {
  printf '%s\n' "kelvandrum-update: $1" >&2
  exit "$2"
}
[ "$#" -eq 3 ] || refuse arguments 70
package=$1
hash=$2
version=$3
ok=1
case "$hash" in *[!0-9a-f]*) ok=0 ;; esac
[ "${#hash}" -eq 64 ] || ok=0
case "$version" in ''|.*|*.|*..*|*[!0-9.]*) ok=0 ;; esac
[ "${#version}" -le 32 ] || ok=0
if [ ! -f "$package" ] || [ -L "$package" ]; then ok=0; fi
if [ "$ok" -eq 1 ]; then
  if size=$(@STAT@ -f %z "$package" 2>/dev/null); then
    case "$size" in
      ''|*[!0-9]*) ok=0 ;;
      *) [ "$size" -le @LIMIT@ ] 2>/dev/null || ok=0 ;;
    esac
  else
    ok=0
  fi
fi
[ "$ok" -eq 1 ] || refuse arguments 70
work=$(@MKTEMP@ -d @TEMPLATE@)
cleanup() {
  @RM@ -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
@CP@ "$package" "$work/update.pkg"
copy="$work/update.pkg"
digest=''
if out=$(@SHASUM@ -a 256 "$copy"); then digest=${out%% *}; fi
[ "$digest" = "$hash" ] || refuse hash 71
if @PKGUTIL@ --check-signature "$copy" >"$work/signature.txt" 2>&1; then :; else refuse signature 72; fi
@GREP@ -qxF -e @STATUS_LINE@ "$work/signature.txt" || refuse signature 72
@GREP@ -qxF -e @NOTARY_LINE@ "$work/signature.txt" || refuse signature 72
@GREP@ -qxF -e @SIGNER_LINE@ "$work/signature.txt" || refuse signature 72
if @SPCTL@ --assess --type install --verbose=4 "$copy" >"$work/assess.txt" 2>&1; then :; else refuse notarization 73; fi
@GREP@ -qxF -e @GATEKEEPER_LINE@ "$work/assess.txt" || refuse notarization 73
if @PKGUTIL@ --expand "$copy" "$work/expanded" >"$work/expand.txt" 2>&1; then :; else refuse version 75; fi
[ -f "$work/expanded/Distribution" ] || refuse version 75
@GREP@ -qF -e '<product id="'@PACKAGE_ID@'" version="'"$version"'"/>' "$work/expanded/Distribution" || refuse version 75
@INSTALLER@ -pkg "$copy" -target / 2>&1 || refuse installer 74
exit 0
)SH");
    // Placeholders are found by plain search, and no name occurs inside another: "@STAT@" is not
    // in "@STATUS_LINE@", because a "U" follows "@STAT" there, not an "@".
    const std::pair<const char *, QString> values[] = {
        {"@STAT@", shellQuoted(tools.stat)},
        {"@MKTEMP@", shellQuoted(tools.mktemp)},
        {"@TEMPLATE@", shellQuoted(tools.folderTemplate)},
        {"@RM@", shellQuoted(tools.rm)},
        {"@CP@", shellQuoted(tools.cp)},
        {"@SHASUM@", shellQuoted(tools.shasum)},
        {"@PKGUTIL@", shellQuoted(tools.pkgutil)},
        {"@SPCTL@", shellQuoted(tools.spctl)},
        {"@GREP@", shellQuoted(tools.grep)},
        {"@INSTALLER@", shellQuoted(tools.installer)},
        {"@LIMIT@", QString::number(AppInfo::updateMaxInstallerBytes)},
        {"@STATUS_LINE@", shellQuoted(QString::fromLatin1(InstallerChecker::signatureStatusLine))},
        {"@NOTARY_LINE@", shellQuoted(QString::fromLatin1(InstallerChecker::notarizationLine))},
        {"@SIGNER_LINE@", shellQuoted(InstallerChecker::signerLine())},
        {"@GATEKEEPER_LINE@", shellQuoted(QString::fromLatin1(InstallerChecker::gatekeeperLine))},
        {"@PACKAGE_ID@", shellQuoted(QString::fromLatin1(AppInfo::installerPackageID))},
    };
    // Some placeholders, such as @GREP@ and @PKGUTIL@, occur several times; replace changes every
    // occurrence.
    for (const auto &[name, value] : values)
        script.replace(QLatin1String(name), value);
    // The exit statuses are 70 for arguments, 71 for hash, 72 for signature, 73 for notarization,
    // 74 for the installer and 75 for version.
    return script;
}

} // namespace kelvandrum::UpdateInstallScript
