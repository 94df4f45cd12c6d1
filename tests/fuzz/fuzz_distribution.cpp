/*
 * Feeds arbitrary bytes to the distribution-file parser. A file that parses and matches version
 * 2.0 must name exactly one product, the installer package, in that version, and at least one
 * bundle id, each equal to the app's own.
 */
#include "base/AppInfo.h"
#include "update/DistributionFacts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kelvandrum;

// Whatever the file holds, a match means exactly one product, ours in the expected version, and
// only our own bundles.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying, so the parser reads the input's own
    // bytes.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<DistributionFacts> facts = DistributionFacts::parse(bytes);
    if (!facts)
        return 0;
    const AppVersion expected = *AppVersion::parse(QStringLiteral("2.0"));
    if (!facts->matches(expected))
        return 0;
    if (facts->products.size() != 1 || facts->products.first().id != QLatin1String(AppInfo::installerPackageID))
        std::abort();
    // A product with no version is parsed as an empty text, so it passes only if that still equals
    // 2.0.
    const std::optional<AppVersion> version = AppVersion::parse(facts->products.first().version.value_or(QString()));
    if (!version || !(*version == expected))
        std::abort();
    if (facts->bundleIDs.isEmpty())
        std::abort();
    for (const std::optional<QString> &id : facts->bundleIDs) {
        if (id != QLatin1String(AppInfo::bundleID))
            std::abort();
    }
    return 0;
}
