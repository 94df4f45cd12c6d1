/*
 * Parses arbitrary bytes as an update feed. An accepted record must have a size from 1 to the
 * app's installer cap, a 64-character SHA-256 in lower-case hex, a version that parses, and an
 * installer name built from that version. It is then written back as JSON and must read back
 * equal.
 */
#include "base/AppInfo.h"
#include "update/UpdateInfo.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvandrum;

// A feed is read only when all three of its values keep their rules, and a record read once reads
// the same when written out again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<UpdateInfo> info = UpdateInfo::fromFeed(bytes);
    if (!info)
        return 0;
    if (info->size < 1 || info->size > AppInfo::updateMaxInstallerBytes)
        std::abort();
    if (info->sha256.size() != 64)
        std::abort();
    for (const QChar c : info->sha256) {
        // Upper-case hex fails here, so the stored digest must be lower case whatever the feed
        // held.
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            std::abort();
    }
    if (!AppVersion::parse(info->version.text()))
        std::abort();
    if (info->installerName() != QStringLiteral("Kelvandrum-") + info->version.text() + QStringLiteral(".pkg"))
        std::abort();
    // Only these three keys are written back, so the reread record can equal the first only if
    // nothing else in the feed shaped it.
    const QJsonObject again{{QStringLiteral("version"), info->version.text()},
                            {QStringLiteral("sha256"), info->sha256},
                            {QStringLiteral("size"), qint64(info->size)}};
    const std::optional<UpdateInfo> reread = UpdateInfo::fromFeed(QJsonDocument(again).toJson());
    if (!reread || !(*reread == *info) || reread->version.text() != info->version.text())
        std::abort();
    return 0;
}
