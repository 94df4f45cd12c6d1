/*
 * Reads the update feed into an UpdateInfo and names the installer package after it. fromFeed
 * checks the parse, the top-level object, the version text, the digest and the size in that order,
 * and gives none at the first failure, so a partly valid feed yields nothing. installerName builds
 * the package file name from the version's text.
 */
#include "update/UpdateInfo.h"

#include "base/AppInfo.h"
#include "base/Json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace kelvandrum {

namespace {

bool isLowerHexDigest(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // Exactly 64 characters, two hexadecimal digits for each of SHA-256's 32 bytes; an upper-case
    // letter then fails the loop below.
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace

std::optional<UpdateInfo> UpdateInfo::fromFeed(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Malformed JSON gives none, and so does well-formed JSON whose top level is an array or a
    // scalar.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject feed = document.object();

    const QJsonValue versionValue = feed.value(QLatin1String("version"));
    if (!versionValue.isString())
        return std::nullopt;
    std::optional<AppVersion> version = AppVersion::parse(versionValue.toString());
    if (!version)
        return std::nullopt;

    const QJsonValue digest = feed.value(QLatin1String("sha256"));
    if (!isLowerHexDigest(digest))
        return std::nullopt;

    // A whole number, not a Boolean or a string of digits; 2048.0 counts as 2048.
    const std::optional<std::int64_t> size = Json::wholeNumber(feed.value(QLatin1String("size")));
    // A size of 0 fails the lower bound, and one byte over the installer limit fails the upper
    // one.
    if (!size || *size < 1 || *size > AppInfo::updateMaxInstallerBytes)
        return std::nullopt;

    return UpdateInfo{std::move(*version), digest.toString(), *size};
}

QString UpdateInfo::installerName() const
{
    // The feed's own text, not a normalised form: "2.1" names Kelvandrum-2.1.pkg.
    return QStringLiteral("Kelvandrum-") + version.text() + QStringLiteral(".pkg");
}

} // namespace kelvandrum
